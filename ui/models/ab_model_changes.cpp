// The changes the user makes to a book: each goes to the book, then the book is pulled again and
// the cache written.
#include "models/ab_model.h"

#include <QPointer>
#include <QTimer>

#include <exception>

#include "models/ab_model_internal.h"

namespace kestrine::ui {

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  const QString target = name.value_or(currentName);
  if (target == kLegacyAbName) co_return;
  std::shared_ptr<BaseAb> ab;
  for (const auto& [key, held] : books_) {
    if (key == target) ab = held;
  }
  if (!ab) co_return;
  auto pull = ab->pullAb(true);
  co_await std::move(pull);
}

namespace {
// Keeps the book alive while a change to it is under way.
std::shared_ptr<BaseAb> holdCurrent(const std::vector<std::pair<QString, std::shared_ptr<BaseAb>>>& books,
                                    const QString& name) {
  for (const auto& [key, ab] : books) {
    if (key == name) return ab;
  }
  return nullptr;
}
}  // namespace

QCoro::Task<bool> AbModel::_changeCurrent(std::function<QCoro::Task<bool>(BaseAb&)> change, bool peersChanged) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto made = change(*ab);
    ok = co_await std::move(made);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  if (peersChanged) current().notifyPeers();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::addTags(QStringList list) {
  list.removeAll(kUntagged);
  return _changeCurrent([list](BaseAb& ab) { return ab.addTags(list, {}); }, false);
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList list) {
  return _changeCurrent([ids, list](BaseAb& ab) { return ab.changeTagForPeers(ids, list); }, true);
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias) {
  return _changeCurrent([id, alias](BaseAb& ab) { return ab.changeAlias(id, alias); }, true);
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->changeNote(id, note);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  current().notifyPeers();
  co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  return _changeCurrent([tag](BaseAb& ab) { return ab.deleteTag(tag); }, false);
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, quint32 color) {
  return _changeCurrent([tag, color](BaseAb& ab) { return ab.setTagColor(tag, color); }, false);
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->renameTag(oldName, newName);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  for (QString& t : current().selectedTags) {
    if (t == oldName) t = newName;
  }
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->deletePeers(ids);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  current().notifyPeers();
  _refreshTab();
  _saveCache();
  if (legacyMode && current().isPersonal()) _readdNotice(ids);  // not waited for
  _callbackPeerUpdate();
  co_return ok;
}

void AbModel::_readdNotice(QStringList ids) {
  if (!clock_) {
    // A timer of the model: a model that goes first takes the pending notice with it.
    QTimer::singleShot(kReaddNoticeDelay, this, [this, ids] {
      auto ask = askReadded(ids);
      Q_UNUSED(ask);
    });
    return;
  }
  [](QPointer<AbModel> self, models::FlowClock* clock, QStringList ids) -> QCoro::Task<void> {
    auto wait = clock->sleep(kReaddNoticeDelay);
    co_await std::move(wait);
    if (!self) co_return;
    auto ask = self->askReadded(ids);
    co_await std::move(ask);
  }(this, clock_, ids);
}

QCoro::Task<void> AbModel::askReadded(QStringList ids) {
  QPointer<AbModel> self(this);
  if (!ffi_.isBound() || !shouldSyncAb(ffi_)) co_return;
  try {
    for (const QString& id : ids) {
      auto ask = ffi_.bind().mainPeerExists(id);
      const bool known = co_await std::move(ask);
      if (!self) co_return;
      if (!known) continue;
      infoToast(tr(QStringLiteral("synced_peer_readded_tip")));
      syncAllFromRecent = true;
      co_return;
    }
  } catch (const std::exception& e) {
    if (self) qCWarning(lcAbModel).noquote() << "re-add notice: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, abName);
  if (!ab) co_return false;
  auto change = ab->changeSharedPassword(id, password);
  const bool ok = co_await std::move(change);
  if (!self) co_return false;
  auto pull = ab->pullAb(true);
  co_await std::move(pull);
  if (!self) co_return false;
  co_return ok;
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  QPointer<AbModel> self(this);
  // The personal book by how it was made, never by name: a shared book cannot take the hash.
  std::shared_ptr<BaseAb> ab;
  for (const auto& [key, held] : books_) {
    if (held->isPersonal() && dynamic_cast<Ab*>(held.get())) ab = held;
  }
  const bool server = ab != nullptr;
  if (!ab) ab = holdCurrent(books_, kLegacyAbName);
  if (!ab) co_return false;
  auto change = ab->changePersonalHashPassword(id, hash);
  const bool ok = co_await std::move(change);
  if (!self) co_return false;
  if (server) {
    auto pull = ab->pullAb(true);
    co_await std::move(pull);
    if (!self) co_return false;
  }
  _saveCache();
  co_return ok;
}

void AbModel::onSyncPeerHashPassword(const QString& id, const QString& hash) {
  // The hash is a secret of the peer: only its presence is logged.
  qCInfo(lcAbModel).noquote() << QStringLiteral("AbModel.changePersonalHashPassword: ") + id +
                                     (hash.isEmpty() ? QStringLiteral(" (no hash)") : QStringLiteral(" (hash)"));
  auto change = changePersonalHashPassword(id, hash);
  Q_UNUSED(change);  // runs on
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(QList<QJsonObject> list, QString abName) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, abName);
  if (!ab) co_return QStringLiteral("no such addressbook: ") + abName;
  for (QJsonObject& peer : list) ab->removeNonExistentTags(peer);
  auto add = ab->addPeers(list);
  const std::optional<QString> answer = co_await std::move(add);
  if (!self) co_return std::nullopt;
  auto pull = pullNonLegacyAfterChange(abName);
  co_await std::move(pull);
  if (!self) co_return std::nullopt;
  if (abName == currentName) _refreshTab();
  syncAllFromRecent = true;
  _saveCache();
  co_return answer;
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList list, QString note) {
  QPointer<AbModel> self(this);
  if (find(id)) co_return id + QStringLiteral(" already exists in address book ") + currentName;
  QJsonObject peer{{QStringLiteral("id"), id},
                   {QStringLiteral("alias"), alias},
                   {QStringLiteral("tags"), QJsonArray::fromStringList(list)}};
  if (!password.isEmpty()) peer.insert(QStringLiteral("password"), password);
  if (!note.isEmpty()) peer.insert(QStringLiteral("note"), note);
  auto add = addPeersTo({peer}, currentName);
  const std::optional<QString> answer = co_await std::move(add);
  if (!self) co_return std::nullopt;
  syncAllFromRecent = true;
  co_return answer;
}

}  // namespace kestrine::ui
