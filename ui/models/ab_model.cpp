// The address-book model: its books, which one is current, what it tells the user, and the
// helpers its other files share (ab_model_legacy, _server, _pull, _changes, _cache).
#include "models/ab_model.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>

#include "models/ab_model_internal.h"
#include "utils/text_helpers.h"
#include "models/model/ffi.h"
#include "models/model/store_refusal.h"
#include "models/user_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcAbModel, "kestrine.ui.ab_model")

QString abFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AbRequestError& e) {
    return e.text();
  } catch (const utils::HttpError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

std::optional<int> abFailureStatus(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AbRequestError& e) {
    return e.status();
  } catch (...) {
    return std::nullopt;
  }
}

QString abMemberText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  return models::json::compact(v);
}

// ---- records and decoders -----------------------------------------------------------------

QString ShareRule::desc(int rule, const std::function<QString(const QString&)>& translate) {
  switch (rule) {
    case read:
      return translate(QStringLiteral("Read-only"));
    case readWrite:
      return translate(QStringLiteral("Read/Write"));
    case fullControl:
      return translate(QStringLiteral("Full Control"));
    default:
      return QString::number(rule);
  }
}

void _setEmptyBody(utils::HttpHeaders& headers) { headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0")); }

bool shouldSortTags(PlatformFFI& ffi) {
  return ffi.bind().mainGetLocalOption(QStringLiteral("sync-ab-tags")) == QStringLiteral("Y");
}

bool shouldSyncAb(PlatformFFI& ffi) {
  return ffi.bind().mainGetLocalOption(QStringLiteral("sync-ab-with-recent-sessions")) == QLatin1String("Y");
}

bool filterAbTagByIntersection(PlatformFFI& ffi) {
  return ffi.bind().mainGetLocalOption(QStringLiteral("filter-ab-by-intersection")) == QStringLiteral("Y");
}

// ---- BaseAb -------------------------------------------------------------------------------

BaseAb::BaseAb(AbModel& model) : model_(model), modelAlive_(&model) {}

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  pulling = true;
  if (!quiet) {
    abLoading = true;
    pullError.clear();
  }
  initialized = false;
  emit changed();
  qCDebug(lcAbModel).noquote() << "pull ab " + name();
  try {
    auto impl = pullAbImpl(quiet);
    const bool ok = co_await std::move(impl);
    if (modelGone()) co_return;
    initialized = ok;
    if (initialized) fromCache = false;
  } catch (...) {
    if (modelGone()) co_return;
    qCWarning(lcAbModel).noquote() << "Error occurred while pulling address book: " +
                                          abFailureText(std::current_exception());
    initialized = false;
  }
  abLoading = false;
  pulling = false;
  emit changed();
}

void BaseAb::removeNonExistentTags(QJsonObject& peer) const {
  const QJsonValue value = peer.take(QStringLiteral("tags"));
  if (!value.isArray()) return;
  QJsonArray kept;
  for (const QJsonValue& tag : value.toArray()) {
    if (!tag.isString()) {
      qCWarning(lcAbModel) << "removeNonExistentTags: a tag is not a text";
      return;
    }
    if (tags.contains(tag.toString())) kept.append(tag);
  }
  peer.insert(QStringLiteral("tags"), kept);
}

// ---- AbModel ------------------------------------------------------------------------------

AbModel::AbModel(PlatformFFI& ffi, OptionHelpers& options, model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), options_(options), bundle_(bundle), dummyAb_(std::make_unique<DummyAb>(*this)) {
  peersModel_ = std::make_unique<Peers>(
      ffi_, [this] { return currentAbPeers(); }, QStringLiteral("load_address_book_peers"),
      QStringLiteral("address book peer"));
  if (ffi_.isBound()) {
    sortTags = shouldSortTags(ffi_);
    filterByIntersection = filterAbTagByIntersection(ffi_);
  }
}

AbModel::~AbModel() = default;

namespace {
class UserModelAccount final : public AbAccount {
 public:
  explicit UserModelAccount(UserModel& user) : user_(&user) {}
  bool isLogin() const override { return user_ && user_->isLogin(); }
  QString networkError() const override { return user_ ? user_->networkError() : QString(); }
  QString userName() const override { return user_ ? user_->userName() : QString(); }
  QCoro::Task<void> resetLogin() override {
    if (!user_) co_return;
    auto reset = user_->reset(true);
    co_await std::move(reset);
  }

 private:
  QPointer<UserModel> user_;
};
}  // namespace

std::unique_ptr<AbAccount> accountOf(UserModel& user) { return std::make_unique<UserModelAccount>(user); }

void AbModel::setUserModel(UserModel& user) {
  userAccount_ = accountOf(user);
  account_ = userAccount_.get();
}

model::FFI* AbModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

QString AbModel::tr(const QString& text) { return ffi_.isBound() ? translate(ffi_, text) : text; }

void AbModel::infoToast(const QString& text) {
  if (notices_) {
    notices_->showInfoToast(text);
  } else if (model::FFI* b = bundle(); b && b->dialogs().showToast(text)) {
  } else {
    qCInfo(lcAbModel).noquote() << "toast: " + text;
  }
}

void AbModel::errorToast(const QString& text) {
  if (notices_) {
    notices_->showErrorToast(text);
  } else if (model::FFI* b = bundle(); b && b->dialogs().showToast(text, ToastKind::error)) {
  } else {
    qCWarning(lcAbModel).noquote() << "toast: " + text;
  }
}

QCoro::Task<void> AbModel::endLogin() {
  if (!account_) co_return;
  auto end = account_->resetLogin();
  co_await std::move(end);
}

BaseAb& AbModel::current() {
  BaseAb* b = book(currentName);
  return b ? *b : *dummyAb_;
}

BaseAb* AbModel::book(const QString& name) const {
  for (const auto& [key, ab] : books_) {
    if (key == name) return ab.get();
  }
  return nullptr;
}

QString AbModel::abPullError() { return listPullError.isEmpty() ? current().pullError : listPullError; }

std::shared_ptr<Peer> AbModel::find(const QString& id) {
  for (const auto& p : *current().peers) {
    if (p->id == id) return p;
  }
  return nullptr;
}

QString AbModel::getPeerNote(const QString& id) {
  const auto p = find(id);
  return p ? p->note : QString();
}

QStringList AbModel::getPeerTags(const QString& id) {
  const auto p = find(id);
  return p ? p->tags : QStringList();
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    if (std::any_of(ab->peers->begin(), ab->peers->end(), [&](const auto& p) { return p->id == id; })) names << key;
  }
  return names;
}

QStringList AbModel::addressBookNames() const {
  QStringList names;
  for (const auto& [key, ab] : books_) names << key;
  return names;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    const auto* server = dynamic_cast<const Ab*>(ab.get());
    const bool writable = !server || server->isPersonal() || server->profile().rule == ShareRule::readWrite ||
                          server->profile().rule == ShareRule::fullControl;
    if (writable) names << key;
  }
  return names;
}

PeerList AbModel::allPeers() const {
  PeerList all;
  for (const auto& [key, ab] : books_) {
    for (const auto& p : *ab->peers) all.append(Peer::copy(*p));
  }
  return all;
}

QString AbModel::translatedName(const QString& name) {
  if (name == kPersonalAbName || name == kLegacyAbName) return tr(name);
  return name;
}

std::optional<QString> AbModel::getdefaultSharedPassword() {
  const auto* server = dynamic_cast<const Ab*>(&current());
  if (!server || server->isPersonal() || !server->profile().info || !server->profile().info->isObject()) {
    return std::nullopt;
  }
  const QJsonValue password = server->profile().info->toObject().value(QStringLiteral("password"));
  if (!password.isString() || password.toString().isEmpty()) return std::nullopt;
  return password.toString();
}

quint32 AbModel::getCurrentAbTagColor(const QString& tag) {
  if (tag == kUntagged) return kUntaggedColor;
  const BaseAb& ab = current();
  if (ab.tagColors.contains(tag)) return ab.tagColors.value(tag);
  QList<QRgb> used;
  for (quint32 c : ab.tagColors) used.append(QRgb(c));
  return quint32(str2color2(tag, used).rgba());
}

bool AbModel::isCurrentAbFull() {
  const bool full = current().isFull();
  if (full) errorToast(tr(QStringLiteral("exceed_max_devices")));
  return full;
}

void AbModel::clearPullErrors() {
  listPullError.clear();
  current().pullError.clear();
  emit changed();
}

void AbModel::_refreshTab() {
  if (!ffi_.isBound()) return;
  auto handled = ffi_.tryHandle(QJsonObject{{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}});
  Q_UNUSED(handled);
}

void AbModel::_callbackPeerUpdate() {
  const auto listeners = peerUpdateListeners_;
  for (const auto& callback : listeners) callback();
}

QCoro::Task<void> AbModel::setCurrentName(QString name) {
  const QString old = currentName;
  if (book(name)) {
    currentName = name;
  } else if (book(kPersonalAbName)) {
    currentName = kPersonalAbName;
  } else if (book(kLegacyAbName)) {
    currentName = kLegacyAbName;
  } else {
    currentName.clear();
  }
  emit changed();
  std::shared_ptr<BaseAb> cur;
  for (const auto& [key, ab] : books_) {
    if (key == currentName) cur = ab;
  }
  if (cur && !cur->initialized) {
    QPointer<AbModel> self(this);
    auto pull = cur->pullAb(false);
    co_await std::move(pull);
    if (!self) co_return;
  }
  _refreshTab();
  if (currentName != old) {
    syncAllFromRecent = true;
    _saveCache();
  }
}

void AbModel::trySetCurrentToLast() {
  const QString last = ffi_.bind().getLocalOvrinOption(QStringLiteral("current-ab-name"));
  if (book(last)) {
    currentName = last;
    emit changed();
  }
}

QCoro::Task<void> AbModel::reset() {
  qCInfo(lcAbModel) << "reset ab model";
  books_.clear();
  currentName.clear();
  listPullError.clear();
  pulledOnce = false;
  emit booksChanged();
  emit changed();
  QPointer<AbModel> self(this);
  try {
    auto clear = ffi_.bind().mainClearAb();
    co_await std::move(clear);
  } catch (const std::exception& e) {
    // The books are gone from the window all the same: they belong to the account logged out.
    model::FFI* b = self ? bundle() : nullptr;
    if (!self || !reportStoreRefusal(b ? &b->dialogs() : nullptr, e, [this](const QString& t) { errorToast(t); }))
      qCWarning(lcAbModel) << "clear ab:" << e.what();
  }
  if (self) listLoaded = false;
}

}  // namespace kestrine::ui
