#include "models/user_model.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>

#include <exception>

#include "models/model/ffi.h"
#include "utils/http_service.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcUserModel, "kestrine.ui.user_model")

namespace {
const QString kAccessToken = QStringLiteral("access_token");
const QString kUserInfo = QStringLiteral("user_info");

// A text member: missing or null reads ""; another type fails.
bool readText(const QJsonObject& o, const char* key, QString& out, QString* error) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString()) {
    if (error) *error = QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key));
    return false;
  }
  out = v.toString();
  return true;
}
}  // namespace

std::optional<UserPayload> UserPayload::fromJson(const QJsonObject& o, QString* error) {
  UserPayload p;
  QString note, verifier;
  if (!readText(o, "name", p.name, error) || !readText(o, "display_name", p.displayName, error) ||
      !readText(o, "avatar", p.avatar, error) || !readText(o, "email", p.email, error) ||
      !readText(o, "note", note, error) || !readText(o, "verifier", verifier, error)) {
    return std::nullopt;
  }
  const QJsonValue status = o.value(QStringLiteral("status"));
  if (status.isDouble()) {
    p.status = status.toDouble() == 0 ? UserStatus::kDisabled : status.toDouble() == -1 ? UserStatus::kUnverified
                                                                                          : UserStatus::kNormal;
  }
  p.isAdmin = o.value(QStringLiteral("is_admin")) == QJsonValue(true);
  return p;
}

QJsonObject UserPayload::toJson() const {
  return {{QStringLiteral("name"), name},
          {QStringLiteral("display_name"), displayName},
          {QStringLiteral("avatar"), avatar},
          {QStringLiteral("status"), status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1}};
}

UserModel::UserModel(PlatformFFI& ffi, OptionHelpers& options, AbModel& ab, GroupModel& groups,
                     model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), options_(options), ab_(ab), groups_(groups), bundle_(bundle) {}

model::FFI* UserModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

void UserModel::setUser(const QString& name, const QString& displayName, const QString& avatar) {
  // A changed user name clears the last refresh error.
  if (name != userName_) networkError_.clear();
  userName_ = name;
  displayName_ = displayName;
  avatar_ = avatar;
  emit changed();
}

void UserModel::updateLocalUserInfo() {
  const QString text = ffi_.bind().mainGetLocalOption(kUserInfo);
  if (text.isEmpty()) return;
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (!doc.isObject()) {
    qCWarning(lcUserModel).noquote() << QStringLiteral("Failed to get local user info \"%1\": %2")
                                            .arg(text, parse.errorString());
    return;
  }
  const QJsonObject o = doc.object();
  const auto text_of = [&o](const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : v.isDouble() ? QString::number(v.toDouble()) : QString();
  };
  setUser(text_of("name"), text_of("display_name"), text_of("avatar"));
}

QCoro::Task<void> UserModel::parseAndUpdateUser(UserPayload user) {
  setUser(user.name, user.displayName, user.avatar);
  isAdmin_ = user.isAdmin;
  auto store = ffi_.bind().mainSetLocalOption(
      kUserInfo, QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact)));
  co_await std::move(store);
}

QCoro::Task<void> UserModel::runUpdateOtherModels() {
  if (!updateOtherModels) co_return;
  auto update = updateOtherModels();
  co_await std::move(update);
}

QCoro::Task<void> UserModel::refreshCurrentUser() {
  if (!ffi_.isBound() || ffi_.bind().isDisableAccount()) co_return;
  networkError_.clear();
  errorFromServer_ = false;
  const QString token = ffi_.bind().mainGetLocalOption(kAccessToken);
  if (token.isEmpty()) {
    auto update = runUpdateOtherModels();
    co_await std::move(update);
    co_return;
  }
  updateLocalUserInfo();
  QString failure;
  bool ownsRefresh = false;
  try {
    auto apiCall = ffi_.bind().mainGetApiServer();
    const QString api = co_await std::move(apiCall);
    auto idCall = ffi_.bind().mainGetMyId();
    const QString id = co_await std::move(idCall);
    auto uuidCall = ffi_.bind().mainGetUuid();
    const QString uuid = co_await std::move(uuidCall);
    if (refreshing_) co_return;  // another refresh is under way
    refreshing_ = ownsRefresh = true;
    const QString body = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}}).toJson(QJsonDocument::Compact));
    utils::HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                               {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
    utils::HttpResponse response;
    try {
      auto post = utils::httpPost(ffi_, options_, QUrl(api + QStringLiteral("/api/currentUser")), headers, body);
      response = co_await std::move(post);
    } catch (const utils::HttpError& e) {
      networkError_ = e.text();
      throw;
    }
    if (response.statusCode == 401 || response.statusCode == 400) {
      reset(response.statusCode == 401);  // started, not waited for
    } else {
      QJsonParseError parse;
      const QJsonDocument doc = QJsonDocument::fromJson(utils::decodeHttpResponse(response).toUtf8(), &parse);
      if (!doc.isObject()) throw std::runtime_error(parse.errorString().toStdString());
      const QJsonValue error = doc.object().value(QStringLiteral("error"));
      if (!error.isUndefined() && !error.isNull()) {
        errorFromServer_ = true;
        throw std::runtime_error(error.toVariant().toString().toStdString());
      }
      QString why;
      const auto user = UserPayload::fromJson(doc.object(), &why);
      if (!user) throw std::runtime_error(why.toStdString());
      auto update = parseAndUpdateUser(*user);
      co_await std::move(update);
    }
  } catch (const utils::HttpError& e) {
    failure = e.text();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!failure.isEmpty()) {
    qCWarning(lcUserModel).noquote() << QStringLiteral("Failed to refreshCurrentUser: ") + failure;
    if (networkError_.isEmpty()) networkError_ = failure;
    emit changed();
  }
  if (ownsRefresh) refreshing_ = false;
  auto update = runUpdateOtherModels();
  co_await std::move(update);
}

QCoro::Task<void> UserModel::reset(bool resetOther) {
  try {
    auto token = ffi_.bind().mainSetLocalOption(kAccessToken, QString());
    co_await std::move(token);
    auto info = ffi_.bind().mainSetLocalOption(kUserInfo, QString());
    co_await std::move(info);
  } catch (const std::exception& e) {
    qCWarning(lcUserModel) << "reset login:" << e.what();
  }
  if (resetOther) {
    auto ab = ab_.reset();
    co_await std::move(ab);
    auto groups = groups_.reset();
    co_await std::move(groups);
  }
  setUser({}, {}, {});
}

}  // namespace kestrine::ui
