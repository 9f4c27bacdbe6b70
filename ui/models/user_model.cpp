#include "models/user_model.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <memory>

#include "models/global/global_values.h"
#include "models/model/ffi.h"
#include "models/model/store_refusal.h"
#include "utils/http_service.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcUserModel, "kestrine.ui.user_model")

namespace {
const QString kAccessToken = QStringLiteral("access_token");
const QString kUserInfo = QStringLiteral("user_info");
const QString kJson = QStringLiteral("application/json");

QString compactText(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Parses a reply body as one JSON object; the parser's reason otherwise.
models::Decoded<QJsonObject> bodyObject(const utils::HttpResponse& response) {
  return models::json::parseObject(utils::decodeHttpResponse(response));
}

// The error member of a reply as text ("" when missing or null).
QString errorText(const QJsonValue& error) {
  if (error.isString()) return error.toString();
  if (error.isUndefined() || error.isNull()) return {};
  return QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QString userFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const utils::HttpError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QCoro::Task<void> sendLogout(std::shared_ptr<utils::HttpService> service, QUrl url, utils::HttpHeaders headers,
                             QString body) {
  try {
    auto post = service->sendRequest(std::move(url), utils::HttpMethod::post, std::move(headers), std::move(body));
    co_await std::move(post);
  } catch (...) {
    qCWarning(lcUserModel).noquote() << "request /api/logout failed: err=" + userFailureText(std::current_exception());
  }
}

}  // namespace

UserModel::UserModel(PlatformFFI& ffi, OptionHelpers& options, AccountDataModel& books, AccountDataModel& groups,
                     model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), options_(options), books_(books), groups_(groups), bundle_(bundle) {}

model::FFI* UserModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

QString UserModel::displayNameOrUserName() const {
  return displayName_.trimmed().isEmpty() ? userName_ : displayName_;
}

QString UserModel::accountLabelWithHandle() const {
  const QString user = userName_.trimmed();
  if (user.isEmpty()) return {};
  const QString display = displayName_.trimmed();
  if (!display.isEmpty() && display != user) return display + QStringLiteral(" (@") + user + QLatin1Char(')');
  return user;
}

void UserModel::setUser(const QString& name, const QString& displayName, const QString& avatar) {
  // A changed user name clears the last refresh error.
  if (name != userName_) networkError_.clear();
  userName_ = name;
  displayName_ = displayName;
  avatar_ = avatar;
  emit changed();
}

void UserModel::setNetworkError(const QString& text) {
  networkError_ = text;
  emit changed();
}

void UserModel::showErrorToast(const QString& text) {
  if (notices_) {
    notices_->showErrorToast(text);
  } else if (model::FFI* b = bundle(); b && b->dialogs().showToast(text, ToastKind::error)) {
  } else {
    qCWarning(lcUserModel).noquote() << "toast: " + text;
  }
}

std::optional<QJsonObject> getLocalUserInfo(PlatformFFI& ffi) {
  const QString text = ffi.bind().mainGetLocalOption(kUserInfo);
  if (text.isEmpty()) return std::nullopt;
  auto object = models::json::parseObject(text);
  if (!object) {
    qCWarning(lcUserModel).noquote() << QStringLiteral("Failed to get local user info \"%1\" %2").arg(text, object.error());
    return std::nullopt;
  }
  return *object;
}

void UserModel::updateLocalUserInfo() {
  const auto info = getLocalUserInfo(ffi_);
  if (!info) return;
  const auto textOf = [&info](const char* key) {
    const QJsonValue v = info->value(QLatin1String(key));
    if (v.isString()) return v.toString();
    if (v.isUndefined() || v.isNull()) return QString();
    return errorText(v);  // a number or flag in its JSON spelling
  };
  setUser(textOf("name"), textOf("display_name"), textOf("avatar"));
}

QCoro::Task<void> UserModel::parseAndUpdateUser(UserPayload user) {
  setUser(user.name, user.displayName, user.avatar);
  isAdmin_ = user.isAdmin;
  emit changed();
  auto store = ffi_.bind().mainSetLocalOption(kUserInfo, compactText(user.toJson()));
  co_await std::move(store);
}

QCoro::Task<void> updateOtherModels(AccountDataModel& books, AccountDataModel& groups) {
  auto pullBooks = books.pullAccountData();
  auto pullGroups = groups.pullAccountData();
  co_await std::move(pullBooks);
  co_await std::move(pullGroups);
}

QCoro::Task<void> UserModel::updateOtherModels() {
  auto pulls = ui::updateOtherModels(books_, groups_);
  co_await std::move(pulls);
}

QCoro::Task<void> UserModel::refreshCurrentUser() {
  if (!ffi_.isBound() || ffi_.bind().isDisableAccount()) co_return;
  networkError_.clear();
  errorFromServer_ = false;
  emit changed();
  const QString token = ffi_.bind().mainGetLocalOption(kAccessToken);
  if (token.isEmpty()) {
    auto update = updateOtherModels();
    co_await std::move(update);
    co_return;
  }
  updateLocalUserInfo();
  // The window may go while a call is under way: whatever resumes after that ends at once.
  QPointer<UserModel> self(this);
  std::exception_ptr failure;
  bool ownsRefresh = false;
  try {
    auto apiCall = ffi_.bind().mainGetApiServer();
    const QString api = co_await std::move(apiCall);
    if (!self) co_return;
    auto idCall = ffi_.bind().mainGetMyId();
    const QString id = co_await std::move(idCall);
    if (!self) co_return;
    auto uuidCall = ffi_.bind().mainGetUuid();
    const QString uuid = co_await std::move(uuidCall);
    if (!self) co_return;
    if (refreshing_) co_return;  // another refresh is under way
    refreshing_ = ownsRefresh = true;
    const QString body = compactText({{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}});
    utils::HttpHeaders headers{{QStringLiteral("Content-Type"), kJson},
                               {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
    utils::HttpResponse response;
    try {
      auto post = utils::httpPost(ffi_, options_, QUrl(api + QStringLiteral("/api/currentUser")), headers, body);
      response = co_await std::move(post);
    } catch (const utils::HttpError& e) {
      if (!self) co_return;
      networkError_ = e.text();
      throw;
    }
    if (!self) co_return;
    if (ffi_.bind().mainGetLocalOption(kAccessToken) != token) {
      // The login changed while the server was asked (a log-out, another login): this answer is
      // about a token no longer held and must not log the model in again.
      qCInfo(lcUserModel) << "currentUser: the login changed meanwhile, the answer is dropped";
    } else if (response.statusCode == 401 || response.statusCode == 400) {
      // Waited for: the pulls below must see the login gone. Started beside them, they would go
      // out with the emptied token, and the server's 401 would clear the books a 400 keeps.
      auto forget = reset(response.statusCode == 401);
      co_await std::move(forget);
      if (!self) co_return;
    } else {
      const auto object = bodyObject(response);
      if (!object) throw std::runtime_error(object.error().toStdString());
      const QJsonValue error = object->value(QStringLiteral("error"));
      if (!error.isUndefined() && !error.isNull()) {
        errorFromServer_ = true;
        throw std::runtime_error(errorText(error).toStdString());
      }
      const auto user = UserPayload::fromJson(*object);
      if (!user) throw std::runtime_error(user.error().toStdString());
      auto update = parseAndUpdateUser(*user);
      co_await std::move(update);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    const QString text = userFailureText(failure);
    qCWarning(lcUserModel).noquote() << QStringLiteral("Failed to refreshCurrentUser: ") + text;
    setNetworkError(networkError_.isEmpty() ? text : networkError_);
  }
  if (ownsRefresh) refreshing_ = false;
  auto update = updateOtherModels();
  co_await std::move(update);
}

QCoro::Task<LoginResponse> UserModel::login(LoginRequest request) {
  QPointer<UserModel> self(this);
  auto apiCall = ffi_.bind().mainGetApiServer();
  const QString api = co_await std::move(apiCall);
  if (!self) throw std::runtime_error("the login went with its window");
  utils::HttpService service(ffi_, options_);
  auto post = service.sendRequest(QUrl(api + QStringLiteral("/api/login")), utils::HttpMethod::post, std::nullopt,
                                  QString::fromUtf8(request.toJson()));
  const utils::HttpResponse response = co_await std::move(post);
  if (!self) throw std::runtime_error("the login went with its window");
  const auto object = bodyObject(response);
  if (!object) {
    qCWarning(lcUserModel).noquote() << "login: jsonDecode resp body failed: " + object.error();
    if (response.statusCode != 200) showErrorToast(QStringLiteral("HTTP %1").arg(response.statusCode));
    throw std::runtime_error(object.error().toStdString());
  }
  const QJsonValue error = object->value(QStringLiteral("error"));
  if (response.statusCode != 200) throw RequestException(response.statusCode, errorText(error));
  if (!error.isUndefined() && !error.isNull()) throw RequestException(0, errorText(error));
  co_return getLoginResponseFromAuthBody(*object);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const QJsonObject& body) {
  auto response = LoginResponse::fromJson(body);
  if (!response) {
    qCWarning(lcUserModel).noquote() << "login: jsonDecode LoginResponse failed: " + response.error();
    throw std::runtime_error(response.error().toStdString());
  }
  if (response->type == QStringLiteral("access_token") && response->accessToken && response->user) {
    // The store of "user_info" runs on; the caller does not wait for it.
    parseAndUpdateUser(*response->user);
  }
  return *response;
}

QCoro::Task<> UserModel::logOut(QString apiServer) {
  QString loading;
  if (notices_) {
    loading = notices_->showLoading(QStringLiteral("Waiting"));
  } else if (model::FFI* b = bundle()) {
    loading = b->dialogs().showLoading(QStringLiteral("Waiting"));
  }
  QPointer<UserModel> self(this);
  try {
    QString api = apiServer;
    if (api.isEmpty()) {
      auto apiCall = ffi_.bind().mainGetApiServer();
      api = co_await std::move(apiCall);
      if (!self) co_return;
    }
    auto idCall = ffi_.bind().mainGetMyId();
    const QString id = co_await std::move(idCall);
    if (!self) co_return;
    auto uuidCall = ffi_.bind().mainGetUuid();
    const QString uuid = co_await std::move(uuidCall);
    if (!self) co_return;
    utils::HttpHeaders headers = utils::getHttpHeaders(ffi_);
    headers.insert(QStringLiteral("Content-Type"), kJson);
    auto service = std::make_shared<utils::HttpService>(ffi_, options_);
    service->setDirectTimeout(kLogoutLimit);
    // The request is not cancelled at the limit: it finishes on its own later.
    auto sent = utils::withTimeout(*clock_,
                                   sendLogout(service, QUrl(api + QStringLiteral("/api/logout")), std::move(headers),
                                              compactText({{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}})),
                                   kLogoutLimit);
    if (!co_await std::move(sent)) qCWarning(lcUserModel).noquote() << "request /api/logout failed: err=timed out";
  } catch (...) {
    qCWarning(lcUserModel).noquote() << "request /api/logout failed: err=" + userFailureText(std::current_exception());
  }
  if (!self) co_return;
  auto forget = reset(true);
  co_await std::move(forget);
  if (!self) co_return;
  if (notices_) {
    notices_->closeLoading(loading);
  } else if (model::FFI* b = bundle(); b && !loading.isEmpty()) {
    b->dialogs().dismissByTag(loading);
  }
}

QCoro::Task<void> UserModel::reset(bool resetOther) {
  QPointer<UserModel> self(this);
  try {
    auto token = ffi_.bind().mainSetLocalOption(kAccessToken, QString());
    co_await std::move(token);
    if (!self) co_return;
    auto info = ffi_.bind().mainSetLocalOption(kUserInfo, QString());
    co_await std::move(info);
  } catch (const std::exception& e) {
    // Logged out all the same, as the server no longer takes the token; the user hears that the
    // stored login stays.
    model::FFI* b = self ? bundle() : nullptr;
    if (!self || !reportStoreRefusal(b ? &b->dialogs() : nullptr, e, [this](const QString& t) { showErrorToast(t); }))
      qCWarning(lcUserModel) << "reset login:" << e.what();
  }
  if (!self) co_return;
  if (resetOther) {
    auto books = books_.reset();
    co_await std::move(books);
    if (!self) co_return;
    auto groups = groups_.reset();
    co_await std::move(groups);
    if (!self) co_return;
  }
  setUser({}, {}, {});
}

QCoro::Task<QJsonArray> queryOidcLoginOptions(PlatformFFI& ffi, OptionHelpers& options) {
  auto apiCall = ffi.bind().mainGetApiServer();
  const QString api = co_await std::move(apiCall);
  if (api.trimmed().isEmpty()) co_return QJsonArray();
  utils::HttpService service(ffi, options);
  auto get = service.sendRequest(QUrl(api + QStringLiteral("/api/login-options")), utils::HttpMethod::get);
  const utils::HttpResponse response = co_await std::move(get);
  if (response.statusCode < 200 || response.statusCode >= 300) {
    throw RequestException(response.statusCode,
                           response.reasonPhrase.isEmpty() ? QStringLiteral("Request failed") : response.reasonPhrase);
  }
  auto list = models::json::parseArray(utils::decodeHttpResponse(response));
  if (!list) throw std::runtime_error(list.error().toStdString());
  co_return oidcOptionsFromList(*list);
}

}  // namespace kestrine::ui
