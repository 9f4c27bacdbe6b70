#include "models/group_model.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

#include "utils/text_helpers.h"
#include "models/ab_model.h"
#include "models/account_pages.h"
#include "models/flows/peer_flows.h"
#include "models/json_read.h"
#include "models/model/ffi.h"
#include "models/model/store_refusal.h"
#include "utils/native_model.h"
#include "utils/account_paging.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcGroupModel, "kestrine.ui.group_model")

namespace {

// An error of one list fetch, as the tab shows it (before translation).
struct FetchError {
  QString text;
  bool fromServer = false;  // the server's own "error"
};

// One page of a list: its fault raised, its first total kept, its records put into `into` once by
// their key, a later record in the first one's place.
template <class Record, class Key>
AccountPageHead groupTakePage(DecodedAccountPage<Record> page, qint64& total, QList<Record>& into,
                              QHash<QString, qsizetype>& positions, Key keyOf) {
  if (!page) throw FetchError{page.error().text, page.error().fromServer};
  if (page->hasTotal && total == 0) {
    if (!page->total) throw FetchError{QStringLiteral("\"total\" is not an integer")};
    total = *page->total;
  }
  for (Record& record : page->records) {
    const QString key = keyOf(record);
    if (const auto at = positions.constFind(key); at != positions.constEnd()) {
      into[*at] = std::move(record);
    } else {
      positions.insert(key, into.size());
      into.append(std::move(record));
    }
  }
  return static_cast<const AccountPageHead&>(*page);
}

}  // namespace

GroupModel::GroupModel(PlatformFFI& ffi, OptionHelpers& options, model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), options_(options), bundle_(bundle) {
  peersModel_ = std::make_unique<Peers>(
      ffi_, [this] { return peers; }, QStringLiteral("load_group_peers"), QStringLiteral("group peer"));
}

GroupModel::~GroupModel() = default;

void GroupModel::setUserModel(UserModel& user) {
  userAccount_ = accountOf(user);
  account_ = userAccount_.get();
}

model::FFI* GroupModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

QCoro::Task<void> GroupModel::pull(bool force) {
  if (!ffi_.isBound() || ffi_.bind().isDisableGroupPanel()) co_return;
  if (!account_ || !account_->isLogin() || isPulling || !account_->networkError().isEmpty()) co_return;
  if (!force && initialized) co_return;
  QPointer<GroupModel> self(this);
  isPulling = true;
  pullError.clear();
  emit changed();
  try {
    auto run = _pull();
    co_await std::move(run);
    if (!self) co_return;
    _tryHandlePullError();
  } catch (const std::exception& e) {
    qCDebug(lcGroupModel).noquote() << "pull accessibles error: " + QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  isPulling = false;
  initialized = true;
  emit changed();
  auto handled = ffi_.tryHandle(QJsonObject{{QStringLiteral("name"), QStringLiteral("load_group_peers")}});
  Q_UNUSED(handled);
  if (lastStatusCode == 401) {
    if (account_) {
      auto end = account_->resetLogin();
      co_await std::move(end);
    }
  } else {
    _saveCache();
  }
}

QCoro::Task<void> GroupModel::_pull() {
  QPointer<GroupModel> self(this);
  Fetched fetched;
  auto groupsFetch = _fetchAll(List::deviceGroups, fetched);
  co_await std::move(groupsFetch);  // a failed group list is only logged
  if (!self) co_return;
  auto usersFetch = _fetchAll(List::users, fetched);
  if (!co_await std::move(usersFetch) || !self) co_return;
  auto peersFetch = _fetchAll(List::peers, fetched);
  if (!co_await std::move(peersFetch) || !self) co_return;

  QList<DeviceGroupPayload> newGroups = std::move(fetched.deviceGroups);
  std::stable_sort(newGroups.begin(), newGroups.end(),
                   [](const DeviceGroupPayload& a, const DeviceGroupPayload& b) { return a.name < b.name; });
  QList<UserPayload> newUsers = std::move(fetched.users);
  const QString me = account_ ? account_->userName() : QString();
  auto mine = std::find_if(newUsers.begin(), newUsers.end(), [&](const UserPayload& u) { return u.name == me; });
  if (mine != newUsers.end() && mine != newUsers.begin()) {
    const UserPayload user = *mine;
    newUsers.erase(mine);
    newUsers.prepend(user);
  }
  deviceGroups = std::move(newGroups);
  users = std::move(newUsers);
  const bool named = std::any_of(users.begin(), users.end(), [&](const UserPayload& u) { return u.name == selectedAccessibleItemName; }) ||
                     std::any_of(deviceGroups.begin(), deviceGroups.end(),
                                 [&](const DeviceGroupPayload& g) { return g.name == selectedAccessibleItemName; });
  if (!named) selectedAccessibleItemName.clear();
  QSet<QString> online;
  for (const auto& p : *peers) {
    if (p->online) online.insert(p->id);
  }
  auto newPeers = std::make_shared<PeerList>();
  for (const PeerPayload& device : fetched.peers) {
    auto peer = device.toPeer();
    peer->online = online.contains(peer->id);
    newPeers->append(std::move(peer));
  }
  peers = std::move(newPeers);
  pullError.clear();
  emit changed();
  tellPeerUpdateListeners();
}

QCoro::Task<bool> GroupModel::_fetchAll(List list, Fetched& into) {
  QPointer<GroupModel> self(this);
  const QString path = list == List::deviceGroups ? QStringLiteral("/api/device-group/accessible")
                       : list == List::users      ? QStringLiteral("/api/users")
                                                  : QStringLiteral("/api/peers");
  const char* what = list == List::deviceGroups ? "get accessible device groups: "
                     : list == List::users      ? "get accessible users: "
                                                : "get accessible peers: ";
  QHash<QString, qsizetype> positions;
  try {
    qint64 total = 0;
    for (int current = 1;; ++current) {
      auto apiCall = ffi_.bind().mainGetApiServer();
      const QString api = co_await std::move(apiCall);
      if (!self) co_return false;
      QUrl url(api + path);
      // Only the parameters of the list are sent, whatever the configured address carries.
      url.setFragment(QString());
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("current"), QString::number(current));
      query.addQueryItem(QStringLiteral("pageSize"), QString::number(kGroupPageSize));
      if (list != List::deviceGroups) {
        query.addQueryItem(QStringLiteral("accessible"), QString());
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("1"));
      }
      url.setQuery(query);
      utils::HttpHeaders headers = utils::getHttpHeaders(ffi_);
      // A login that ended meanwhile: a bare "Bearer " would only earn a 401 that ends it again.
      if (headers.value(QStringLiteral("Authorization")).trimmed() == QLatin1String("Bearer")) {
        qCInfo(lcGroupModel).noquote() << "no request without a login: " + path;
        throw FetchError{QStringLiteral("Not logged in")};
      }
      utils::HttpService service(ffi_, options_);
      service.setDirectTimeout(directTimeout_);
      auto get = service.sendRequest(std::move(url), utils::HttpMethod::get, std::move(headers));
      const utils::HttpResponse r = co_await std::move(get);
      if (!self) co_return false;
      lastStatusCode = r.statusCode;
      const QString body = utils::decodeHttpResponse(r);
      const AccountPageHead head = list == List::deviceGroups
                                       ? groupTakePage(decodeDeviceGroupPage(body, r.statusCode), total, into.deviceGroups,
                                                       positions, [](const DeviceGroupPayload& g) { return g.name; })
                                   : list == List::users
                                       ? groupTakePage(decodeAccessibleUserPage(body, r.statusCode), total, into.users,
                                                       positions, [](const UserPayload& u) { return u.name; })
                                       : groupTakePage(decodeAccessiblePeerPage(body, r.statusCode), total, into.peers,
                                                       positions, [](const PeerPayload& p) { return p.id; });
      const utils::PageEnd end = utils::pagingEnds(current, total, head.entries, kGroupPageSize, pageLimit_);
      if (!end.why.isEmpty()) qCWarning(lcGroupModel).noquote() << path + ": " + end.why;
      if (end.stop) co_return true;
    }
  } catch (...) {
    QString error;
    try {
      throw;
    } catch (const FetchError& e) {
      error = e.text;
      // Too old a server for the user list: tell the user what to upgrade.
      if (e.fromServer && list == List::users &&
          (error == QLatin1String("Admin required!") || error.contains(QLatin1String("ambiguous column name: status")))) {
        error = translate(ffi_, QStringLiteral("upgrade_kestrine_vantile_to_{1.1.10}_tip"));
      }
    } catch (const utils::HttpError& e) {
      error = e.text();
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (!self) co_return false;
    qCDebug(lcGroupModel).noquote() << QLatin1String(what) + error;
    if (list != List::deviceGroups) {
      pullError = translate(ffi_, QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") + translate(ffi_, error);
      emit changed();
    }
  }
  co_return false;
}

void GroupModel::_tryHandlePullError() {
  if (!pullError.toLower().contains(QLatin1String("disabled"))) return;
  users.clear();
  peers = std::make_shared<PeerList>();
  deviceGroups.clear();
  emit changed();
}

void GroupModel::_saveCache() {
  try {
    const QString token = ffi_.bind().mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) return;  // no login to bind the cache to
    models::GroupCache cache;
    for (const DeviceGroupPayload& g : deviceGroups) cache.deviceGroups.append(g.name);
    for (const UserPayload& u : users) cache.users.append(u.toGroupCache());
    for (const auto& p : *peers) cache.peers.append(*p);
    auto save = ffi_.bind().mainSaveGroup(models::encodeGroupCache(cache, token));
    // Not waited for; a cache the core does not keep is said, as the next start would lack it.
    [](QCoro::Task<void> saving, QPointer<GroupModel> self) -> QCoro::Task<void> {
      try {
        co_await std::move(saving);
      } catch (const std::exception& e) {
        model::FFI* b = self ? self->bundle() : nullptr;
        if (!reportStoreRefusal(b ? &b->dialogs() : nullptr, e)) qCDebug(lcGroupModel).noquote() << "group save:" << e.what();
      }
    }(std::move(save), QPointer<GroupModel>(this));
  } catch (const std::exception& e) {
    qCDebug(lcGroupModel).noquote() << "group save:" << e.what();
  }
}

QCoro::Task<void> GroupModel::loadCache() {
  if (cacheLoadStarted || isPulling || initialized || !ffi_.isBound()) co_return;
  cacheLoadStarted = true;
  QPointer<GroupModel> self(this);
  auto load = models::loadGroupCache(ffi_.bind());
  const auto cache = co_await std::move(load);
  // A pull that started meanwhile brings fresher lists.
  if (!self || !cache || isPulling) co_return;
  deviceGroups.clear();
  users.clear();
  peers = std::make_shared<PeerList>();
  for (const QString& g : cache->deviceGroups) deviceGroups.append(DeviceGroupPayload{g});
  for (const models::GroupUser& u : cache->users) {
    UserPayload user;
    user.name = u.name;
    user.displayName = u.displayName;
    users.append(user);
  }
  for (const models::Peer& p : cache->peers) {
    auto peer = std::make_shared<Peer>();
    static_cast<models::Peer&>(*peer) = p;
    peers->append(std::move(peer));
  }
  emit changed();
  if (!cache->peers.isEmpty()) tellPeerUpdateListeners();
}

QCoro::Task<void> GroupModel::reset() {
  initialized = false;
  pullError.clear();
  deviceGroups.clear();
  users.clear();
  peers = std::make_shared<PeerList>();
  selectedAccessibleItemName.clear();
  emit changed();
  if (!ffi_.isBound()) co_return;
  try {
    auto clear = ffi_.bind().mainClearGroup();
    co_await std::move(clear);
  } catch (const std::exception& e) {
    model::FFI* b = bundle();
    if (!reportStoreRefusal(b ? &b->dialogs() : nullptr, e)) qCWarning(lcGroupModel) << "clear group:" << e.what();
  }
}

void GroupModel::tellPeerUpdateListeners() {
  const auto listeners = peerUpdateListeners_;
  for (const auto& callback : listeners) callback();
}

}  // namespace kestrine::ui
