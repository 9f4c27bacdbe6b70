// The books' cache (restored at start, written after each pull and change) and the sync of the
// current book from the recent sessions on the model's timer.
#include "models/ab_model.h"

#include <QPointer>
#include <QTimer>

#include <exception>

#include "utils/option_helpers.h"
#include "models/ab_model_internal.h"
#include "models/flows/peer_flows.h"
#include "models/model/ffi.h"
#include "models/model/store_refusal.h"

namespace kestrine::ui {

QCoro::Task<void> AbModel::loadCache() {
  if (cacheLoaded) co_return;
  // A pull under way brings fresher books; a later call may still restore.
  if (current().abLoading || pullRunning) co_return;
  cacheLoaded = true;
  if (!ffi_.isBound()) co_return;
  QPointer<AbModel> self(this);
  auto load = models::loadAbCache(ffi_.bind());
  const auto cache = co_await std::move(load);
  if (!self || !cache || current().abLoading || pullRunning) co_return;
  _deserializeCache(*cache);
  legacyMode = book(kLegacyAbName) != nullptr;
  trySetCurrentToLast();
  emit booksChanged();
  emit changed();
}

QList<models::AbEntry> AbModel::_serializeCache() {
  QList<models::AbEntry> entries;
  for (const auto& [key, ab] : books_) {
    if (!ab->isPersonal() && key != currentName) continue;
    // A book whose last pull failed is never written over the cache.
    if (!ab->initialized && !ab->fromCache) continue;
    models::AbEntry entry;
    if (const auto* server = dynamic_cast<const Ab*>(ab.get())) entry.guid = server->profile().guid;
    entry.name = key;
    entry.tags = ab->tags;
    for (const auto& p : *ab->peers) entry.peers.append(*p);
    entry.tagColors = ab->tagColors;
    entries.append(std::move(entry));
  }
  return entries;
}

void AbModel::_deserializeCache(const models::AbCache& cache) {
  auto clear = reset();  // not waited for: the books are emptied at once
  Q_UNUSED(clear);
  for (const models::AbEntry& entry : cache.entries) {
    std::shared_ptr<BaseAb> ab;
    if (entry.name == kLegacyAbName) {
      ab = std::make_shared<LegacyAb>(*this);
    } else {
      AbProfile profile;
      profile.guid = entry.guid;
      profile.name = entry.name;
      profile.rule = ShareRule::read;  // until the next list pull hands the real profile
      // The cache keys the user's own book by this name only; a shared book of that name is
      // written under a name of its own.
      const bool personal = entry.name == kPersonalAbName;
      ab = std::make_shared<Ab>(*this, profile, personal, entry.name);
    }
    ab->tags = entry.tags;
    for (const models::Peer& p : entry.peers) {
      auto peer = std::make_shared<Peer>();
      static_cast<models::Peer&>(*peer) = p;
      ab->peers->append(std::move(peer));
    }
    ab->tagColors = entry.tagColors;
    ab->fromCache = true;
    std::erase_if(books_, [&](const auto& held) { return held.first == entry.name; });
    books_.emplace_back(entry.name, std::move(ab));
  }
  if (!cache.entries.isEmpty()) _callbackPeerUpdate();
}

void AbModel::_saveCache() {
  if (!ffi_.isBound()) return;
  try {
    const QString token = ffi_.bind().mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) return;  // no login to bind the cache to
    auto save = ffi_.bind().mainSaveAb(models::encodeAbCache(models::AbCache{_serializeCache()}, token));
    // Not waited for; a cache the core does not keep is said, as the next start would lack it.
    [](QCoro::Task<void> saving, QPointer<AbModel> self) -> QCoro::Task<void> {
      try {
        co_await std::move(saving);
      } catch (const std::exception& e) {
        model::FFI* b = self ? self->bundle() : nullptr;
        if (!self || !reportStoreRefusal(b ? &b->dialogs() : nullptr, e, [&](const QString& t) { self->errorToast(t); }))
          qCWarning(lcAbModel).noquote() << "ab save:" << e.what();
      }
    }(std::move(save), QPointer<AbModel>(this));
  } catch (const std::exception& e) {
    qCWarning(lcAbModel).noquote() << "ab save:" << e.what();
  }
}

bool AbModel::writable(const BaseAb& ab) const {
  if (dynamic_cast<const LegacyAb*>(&ab)) return true;
  const auto* server = dynamic_cast<const Ab*>(&ab);
  if (!server) return false;
  return server->isPersonal() || server->profile().rule == ShareRule::readWrite ||
         server->profile().rule == ShareRule::fullControl;
}

void AbModel::tick() {
  const int n = tickCount++;
  if (n % 6 != 0) return;
  if (!account_ || !account_->isLogin() || !listLoaded) return;
  BaseAb& cur = current();
  if (&cur == dummyAb_.get() || !cur.initialized || !writable(cur)) return;
  auto sync = _syncFromRecent();
  Q_UNUSED(sync);  // runs on; a tick during it does nothing
}

void AbModel::startSyncTimer() {
  auto* timer = new QTimer(this);
  timer->setInterval(models::kAbTimerInterval);
  connect(timer, &QTimer::timeout, this, &AbModel::tick);
  timer->start();
}

QCoro::Task<void> AbModel::_syncFromRecent() {
  if (syncingFromRecent) co_return;
  QPointer<AbModel> self(this);
  syncingFromRecent = true;
  auto sync = _syncFromRecentWithoutLock();
  co_await std::move(sync);
  if (self) syncingFromRecent = false;
}

QCoro::Task<void> AbModel::_syncFromRecentWithoutLock() {
  QPointer<AbModel> self(this);
  try {
    if (!shouldSyncAb(ffi_)) co_return;
    auto get = models::getRecentPeers(ffi_.bind(), syncAllFromRecent);
    const QList<models::Peer> recent = co_await std::move(get);
    if (!self || recent.isEmpty()) co_return;
    qCInfo(lcAbModel).noquote() << "sync from recent, len: " + QString::number(recent.size());
    std::shared_ptr<BaseAb> cur;
    for (const auto& [key, ab] : books_) {
      if (key == currentName) cur = ab;
    }
    if (!cur) co_return;  // the placeholder
    if (const auto* server = dynamic_cast<const Ab*>(cur.get()); server && !server->isPersonal() && !writable(*server)) {
      co_return;
    }
    if (!cur->initialized) co_return;
    PeerList peers;
    for (const models::Peer& p : recent) {
      auto peer = std::make_shared<Peer>();
      static_cast<models::Peer&>(*peer) = p;
      peers.append(std::move(peer));
    }
    auto sync = cur->syncFromRecent(std::move(peers));
    co_await std::move(sync);
  } catch (const std::exception& e) {
    qCWarning(lcAbModel).noquote() << "_syncFromRecentWithoutLock: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> AbModel::setShouldAsync(bool on) {
  const QString value = on ? QStringLiteral("Y") : options_.isCustomClient() ? QStringLiteral("N") : QString();
  QPointer<AbModel> self(this);
  auto store = ffi_.bind().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
  co_await std::move(store);
  if (!self) co_return;
  syncAllFromRecent = true;
  tickCount = 0;
}

}  // namespace kestrine::ui
