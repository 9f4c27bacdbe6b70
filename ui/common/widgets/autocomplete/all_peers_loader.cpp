/*
 * Gathers peers from the address book, group, LAN and recent lists into one list for
 * autocompletion and keeps their online flags current. After init(), changes in the sources lead
 * to mergeAllPeers(), which rebuilds the list from scratch. queryOnlines() sends a delayed query
 * for the suggestions on view; the answer comes separately as an event and reaches
 * updateOnlineState(). A generation counter drops queries that a newer one or clear() has
 * overtaken, and state changes go through the rebuild callback if one is set.
 */
#include "common/widgets/autocomplete/all_peers_loader.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariant>

#include <exception>
#include <memory>

#include "models/shared_state.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcAutocomplete, "kestrine.autocomplete")

namespace kestrine::ui::autocomplete {

PeerList mergeAutocompletePeers(const PeerList& abPeers, const PeerList& groupPeers, const PeerList& lanPeers,
                                const PeerList& recentPeers, const QStringList& recentIds) {
  PeerList out;
  // Maps an ID to its index in out. Entries are only appended, so the indexes stay valid.
  QHash<QString, qsizetype> at;
  const qsizetype expected = abPeers.size() + groupPeers.size() + lanPeers.size() + recentPeers.size() + recentIds.size();
  out.reserve(expected);
  at.reserve(expected);
  // The order is the priority: the first list that knows an ID supplies its details. A later
  // duplicate can only switch the online flag on, so a peer offline in the address book but online
  // in the LAN list ends up as one online entry with the address book's details.
  for (const PeerList* list : {&abPeers, &groupPeers, &lanPeers, &recentPeers}) {
    for (const auto& peer : *list) {
      if (!peer || peer->id.isEmpty()) continue;
      const auto found = at.constFind(peer->id);
      if (found == at.cend()) {
        at.insert(peer->id, out.size());
        out.append(Peer::copy(*peer));
      } else if (peer->online) {
        out[*found]->online = true;
      }
    }
  }
  // Recent IDs that no list has details for still become suggestions, with nothing but the ID
  // filled in.
  for (const QString& id : recentIds) {
    if (id.isEmpty() || at.contains(id)) continue;
    auto bare = Peer::empty();
    bare->id = id;
    at.insert(id, out.size());
    out.append(std::move(bare));
  }
  return out;
}

QStringList autocompleteOnlineQueryIds(const PeerList& peers) {
  QStringList ids;
  QSet<QString> seen;
  for (const auto& peer : peers) {
    // Skipped and repeated peers do not count towards the limit, and the IDs keep the order of the
    // suggestions.
    if (ids.size() >= kMaxQueryIds) break;
    if (!peer || peer->id.isEmpty() || seen.contains(peer->id)) continue;
    seen.insert(peer->id);
    ids.append(peer->id);
  }
  return ids;
}

bool updateAutocompletePeerOnlineStates(const PeerList& peers, const QSet<QString>& offlineIds,
                                        const QSet<QString>& onlineIds) {
  bool changed = false;
  for (const auto& peer : peers) {
    if (!peer) continue;
    // An ID in both sets counts as online, and a peer in neither keeps its flag. The result tells
    // whether any flag really flipped, which spares the caller a needless rebuild.
    if (onlineIds.contains(peer->id)) {
      if (!peer->online) peer->online = true, changed = true;
    } else if (offlineIds.contains(peer->id)) {
      if (peer->online) peer->online = false, changed = true;
    }
  }
  return changed;
}

QSet<QString> splitPeerIds(const QJsonValue& value) {
  QSet<QString> ids;
  if (!value.isString()) return ids;
  // Empty parts are dropped, so "1,,2" gives two IDs and an empty string gives none.
  for (const QString& part : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) ids.insert(part);
  return ids;
}

// Spaces are taken out only when the rest is a number: "123 456" becomes "123456" to match a
// stored ID, while "My PC" becomes "my pc" and keeps its space.
QString autocompleteNeedle(const QString& text) {
  QString compact = text;
  compact.remove(QLatin1Char(' '));
  bool number = false;
  // Any length of digits counts: an ID longer than 64 bits is still typed as digits.
  number = !compact.isEmpty();
  for (qsizetype i = 0; i < compact.size() && number; ++i) {
    const QChar c = compact.at(i);
    number = c.isDigit() || (i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+')) && compact.size() > 1);
  }
  return (number ? compact : text).toLower();
}

// The needle must already be in lower case, as autocompleteNeedle() returns it, because just the
// peers' fields are lowered here. An empty needle matches every non-null peer.
PeerList filterAutocompletePeers(const PeerList& peers, const QString& needle) {
  PeerList out;
  for (const auto& peer : peers) {
    if (!peer) continue;
    if (peer->id.toLower().contains(needle) || peer->username.toLower().contains(needle) ||
        peer->hostname.toLower().contains(needle) || peer->alias.toLower().contains(needle)) {
      out.append(peer);
    }
  }
  return out;
}

int autocompleteListHeight(int n) {
  // Two rows give 100, while one, three and four rows have fixed heights of their own. Five rows
  // would be 250 and are held at 200.
  int h = 50 * n;
  if (n == 1) h = 52;
  else if (n == 3) h = 146;
  else if (n == 4) h = 193;
  return std::clamp(h, 0, 200);
}

AllPeersSources AllPeersSources::fromBundle(model::FFI& bundle, PlatformFFI& ffi) {
  AllPeersSources s;
  // The functions below keep these bare pointers, so the bundle and the FFI must outlive the
  // sources. The lists are read at the time of each call, not here.
  model::FFI* b = &bundle;
  PlatformFFI* f = &ffi;
  s.abPeers = [b] { return b->abModel().allPeers(); };
  s.groupPeers = [b] { return *b->groupModel().peers; };
  s.lanPeers = [b] { return *b->lanPeersModel().peers(); };
  s.recentPeers = [b] { return *b->recentPeersModel().peers(); };
  s.recentIds = [b] { return b->recentPeersModel().ids(); };
  auto send = [f](auto call) {
    if (!f->isBound()) return;
    // This lambda captures nothing and takes the task as a parameter, because a coroutine's
    // parameters live in its frame while the lambda object is gone after the first suspension.
    // Failures are logged here, as nobody awaits the result.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (const std::exception& e) {
        qCWarning(lcAutocomplete) << "loading peers failed:" << e.what();
      }
    }(call(f->bind()));
  };
  s.loadRecent = [b, send] {
    if (b->recentPeersModel().peers()->isEmpty()) send([](auto& core) { return core.mainLoadRecentPeers(); });
  };
  s.loadLan = [b, send] {
    if (b->lanPeersModel().peers()->isEmpty()) send([](auto& core) { return core.mainLoadLanPeers(); });
  };
  // Shared because listen and unlisten are separate functions, and one must find the connections
  // the other made.
  auto connections = std::make_shared<QList<QMetaObject::Connection>>();
  // The keyed registrations ("AllPeersLoader") are one slot per bundle. A rebuilt window's page
  // takes them over before the old page is cleared, so a loader removes them only while they are
  // still its own.
  // The owner is named by the address of a token these sources hold: it stays unique while they live.
  auto token = std::make_shared<const int>(0);
  const QVariant me = QVariant::fromValue(reinterpret_cast<quintptr>(token.get()));
  SharedStateRegistry* states = &bundle.states();
  auto own = [states, token, me] {
    auto owner = std::make_unique<QObject>();
    owner->setProperty("owner", me);
    states->put<QObject>(kLoaderName, std::move(owner));
  };
  auto owned = [states, token, me] {
    const QObject* owner = states->find<QObject>(kLoaderName);
    return owner && owner->property("owner") == me;
  };
  s.listen = [b, connections, own](std::function<void()> changed) {
    connections->append(QObject::connect(&b->recentPeersModel(), &Peers::changed, changed));
    connections->append(QObject::connect(&b->lanPeersModel(), &Peers::changed, changed));
    own();
    b->abModel().addPeerUpdateListener(changed);
    b->groupModel().addPeerUpdateListener(changed);
  };
  s.unlisten = [b, connections, owned] {
    // Signal connections belong to this loader alone and always go. The keyed listeners below may
    // already be a newer loader's, hence the ownership test between the two.
    for (const auto& c : *connections) QObject::disconnect(c);
    connections->clear();
    if (!owned()) return;
    b->abModel().removePeerUpdateListener();
    b->groupModel().removePeerUpdateListener();
  };
  s.onOnlineAnswer = [f, own](std::function<void(const QJsonObject&)> handler) {
    own();
    // Replaces what an earlier page of this window left under the tag: that page is on its way out.
    f->registerEventHandler(
        QStringLiteral("callback_query_onlines"), kLoaderName,
        [handler](const QJsonObject& event) -> QCoro::Task<void> {
          handler(event);
          co_return;
        },
        true);
  };
  s.offOnlineAnswer = [f, owned, states] {
    if (!owned()) return;
    f->unregisterEventHandler(QStringLiteral("callback_query_onlines"), kLoaderName);
    states->remove<QObject>(kLoaderName);
  };
  s.query = [f](QStringList ids) -> QCoro::Task<void> {
    // Thrown inside a coroutine, so it surfaces where runQuery() awaits the task and is logged
    // there.
    if (!f->isBound()) throw std::runtime_error("the core is not bound");
    auto query = f->bind().queryOnlines(ids);
    co_await std::move(query);
  };
  return s;
}

AllPeersLoader::AllPeersLoader(AllPeersSources sources, utils::UiClock& clock, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), clock_(clock) {}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(Rebuild rebuild) {
  rebuild_ = std::move(rebuild);
  disposed_ = false;
  // A second init() without clear() just swaps the rebuild callback; registering again would
  // double the signal connections.
  if (!listening_) {
    listening_ = true;
    QPointer<AllPeersLoader> self(this);
    if (sources_.listen) sources_.listen([self] {
        if (self) self->mergeAllPeers();
      });
    if (sources_.onOnlineAnswer) sources_.onOnlineAnswer([self](const QJsonObject& event) {
        if (self) self->updateOnlineState(event);
      });
  }
}

QCoro::Task<void> AllPeersLoader::getAllPeers() {
  if (disposed_ || loaded_ || loading_) co_return;
  loading_ = true;
  if (sources_.loadRecent) sources_.loadRecent();
  if (sources_.loadLan) sources_.loadLan();
  // Shows what the models hold already, without waiting for the loads requested above; later
  // changes come in through the listener.
  mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers() {
  if (disposed_) return;
  auto read = [](const std::function<PeerList()>& f) { return f ? f() : PeerList{}; };
  peers_ = mergeAutocompletePeers(read(sources_.abPeers), read(sources_.groupPeers), read(sources_.lanPeers),
                                  read(sources_.recentPeers), sources_.recentIds ? sources_.recentIds() : QStringList{});
  // The list was just rebuilt from the sources, so the last online answer has to be applied again
  // or it would be lost with each merge.
  updateAutocompletePeerOnlineStates(peers_, offlineIds_, onlineIds_);
  scheduleSetState([this] {
    loading_ = false;
    loaded_ = true;
  });
}

void AllPeersLoader::queryOnlines(const PeerList& suggestions) {
  if (disposed_) return;
  lastSuggestions_ = suggestions;
  const QStringList ids = autocompleteOnlineQueryIds(suggestions);
  // Done before the early returns on purpose: clearing the text, or going back to a set queried a
  // moment ago, must also cancel a query still waiting.
  ++queryGeneration_;  // cancels the pending one
  if (ids.isEmpty()) return;
  const QSet<QString> idSet(ids.begin(), ids.end());
  // Sets are compared, so the same peers in another order do not cause a new query within
  // kQueryRepeatMs.
  if (idSet == lastQueriedIds_ && clock_.nowMs() - lastQueryMs_ < kQueryRepeatMs) return;
  auto run = runQuery(queryGeneration_, ids);
  Q_UNUSED(run);  // runs on; a later keystroke or clear() makes it stop at its check
}

QCoro::Task<void> AllPeersLoader::runQuery(quint64 generation, QStringList ids) {
  QPointer<AllPeersLoader> self(this);
  auto wait = clock_.sleep(kQueryDebounce);
  co_await std::move(wait);
  // self comes first because the loader may be gone after the sleep. The generation matters
  // besides disposed_, since clear() followed by init() makes disposed_ false again while an old
  // query is still waiting.
  if (!self || disposed_ || generation != queryGeneration_ || !sources_.query) co_return;
  try {
    auto sent = sources_.query(ids);
    co_await std::move(sent);
  } catch (const std::exception& e) {
    if (self) qCWarning(lcAutocomplete).noquote() << "query autocomplete online state failed: " + QString::fromUtf8(e.what());
    co_return;
  }
  if (!self || disposed_) co_return;
  // Recorded after a successful send, so a failed query can be repeated at once.
  lastQueriedIds_ = QSet<QString>(ids.begin(), ids.end());
  lastQueryMs_ = clock_.nowMs();
}

void AllPeersLoader::updateOnlineState(const QJsonObject& event) {
  if (disposed_) return;
  onlineIds_ = splitPeerIds(event.value(QLatin1String("onlines")));
  offlineIds_ = splitPeerIds(event.value(QLatin1String("offlines")));
  // Both lists are updated before the results are combined. After a merge the suggestions can
  // still hold older peer objects than peers_, and a short-circuit test would leave them stale.
  const bool a = updateAutocompletePeerOnlineStates(peers_, offlineIds_, onlineIds_);
  const bool b = updateAutocompletePeerOnlineStates(lastSuggestions_, offlineIds_, onlineIds_);
  if (a || b) scheduleSetState([] {});
}

void AllPeersLoader::scheduleSetState(const std::function<void()>& change) {
  if (disposed_) return;
  // The callback receives the change and has to run it: mergeAllPeers() sets its loading flags in
  // there.
  if (rebuild_) rebuild_(change);
  else change();
}

void AllPeersLoader::clear() {
  if (listening_) {
    listening_ = false;
    // Must come before offOnlineAnswer, which removes the ownership mark; without that mark
    // unlisten would leave the keyed listeners in place.
    if (sources_.unlisten) sources_.unlisten();
    if (sources_.offOnlineAnswer) sources_.offOnlineAnswer();
  }
  // Stops a query still in its delay. Calling clear() again is harmless, so the destructor can do
  // it after the owner already has.
  ++queryGeneration_;
  lastSuggestions_.clear();
  rebuild_ = nullptr;
  disposed_ = true;
}

}  // namespace kestrine::ui::autocomplete
