#include "common/widgets/login/login_flow.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <exception>

#include "utils/text_helpers.h"
#include "models/global/global_values.h"
#include "utils/native_model.h"
#include "models/user_model.h"

namespace kestrine::ui::login {

Q_LOGGING_CATEGORY(lcLogin, "kestrine.ui.login")

namespace {

const QString kAccessToken = QStringLiteral("access_token");

// This device, as every login request names it.
QCoro::Task<LoginRequest> deviceRequest(PlatformFFI& ffi) {
  LoginRequest r;
  auto idCall = ffi.bind().mainGetMyId();
  r.id = co_await std::move(idCall);
  auto uuidCall = ffi.bind().mainGetUuid();
  r.uuid = co_await std::move(uuidCall);
  r.deviceInfo = models::loginDeviceInfo(ffi.bind().mainGetLoginDeviceInfo());
  r.autoLogin = true;
  co_return r;
}

bool hasToken(const LoginResponse& r) { return r.accessToken && !r.accessToken->isEmpty(); }

}  // namespace

QString loginErrorText(PlatformFFI& ffi, const std::exception& error) {
  if (const auto* request = dynamic_cast<const RequestException*>(&error)) return translate(ffi, request->error());
  return QStringLiteral("Unknown Error: ") + QString::fromUtf8(error.what());
}

LoginFlow::LoginFlow(PlatformFFI& ffi, UserModel& user, QObject* parent) : QObject(parent), ffi_(ffi), user_(&user) {}

QString LoginFlow::tr(const QString& key) const { return translate(ffi_, key); }

void LoginFlow::prefill() {
  const auto stored = getLocalUserInfo(ffi_);
  userName_ = stored ? stored->value(QStringLiteral("name")).toString() : QString();
  emit changed();
}

void LoginFlow::setUserName(const QString& text) {
  userName_ = text;
  userNameError_.clear();
  emit changed();
}

void LoginFlow::setPassword(const QString& text) {
  password_ = text;
  passwordError_.clear();
  emit changed();
}

void LoginFlow::setActiveLogin(const QString& name) {
  if (name == activeLogin_) return;
  activeLogin_ = name;
  if (!name.isEmpty()) providerError_.clear();
  emit changed();
}

void LoginFlow::close(std::optional<bool> result) {
  if (closed_) return;
  closed_ = true;
  result_ = result;
  emit closedWith(result);
}

void LoginFlow::onDialogCancel() {
  loginInProgress_ = false;
  emit changed();
  close(false);
}

QCoro::Task<void> LoginFlow::onLogin() {
  if (closed_ || !canLogin()) co_return;
  if (userName_.isEmpty()) {
    userNameError_ = tr(QStringLiteral("Username missed"));
    emit changed();
    co_return;
  }
  if (password_.isEmpty()) {
    passwordError_ = tr(QStringLiteral("Password missed"));
    emit changed();
    co_return;
  }
  QPointer<LoginFlow> self(this);
  activeLogin_ = QString::fromLatin1(kPasswordLogin);
  loginInProgress_ = true;
  emit changed();
  try {
    auto device = deviceRequest(ffi_);
    LoginRequest request = co_await std::move(device);
    if (!self || !user_) co_return;  // the dialog went meanwhile
    request.username = userName_;
    request.password = password_;
    request.type = QStringLiteral("account");
    auto call = user_->login(std::move(request));
    LoginResponse response = co_await std::move(call);
    if (!self) co_return;
    auto handle = handleLoginResponse(std::move(response), true);
    co_await std::move(handle);
  } catch (const std::exception& e) {
    if (!self) co_return;
    passwordError_ = loginErrorText(ffi_, e);
  }
  if (!self) co_return;
  activeLogin_.clear();
  loginInProgress_ = false;
  emit changed();
}

QCoro::Task<void> LoginFlow::handleLoginResponse(LoginResponse response, bool store) {
  QPointer<LoginFlow> self(this);
  const QString type = response.type.value_or(QString());
  if (type == QLatin1String("access_token")) {
    if (!hasToken(response)) {
      // A provider login that ends without a token did not log in.
      if (!store) providerError_ = tr(QStringLiteral("Failed"));
      emit changed();
      co_return;
    }
    if (store) {
      const QJsonObject user = response.user ? response.user->toJson() : QJsonObject();
      // The dialog may go while the token is stored (Escape): the server logged in, so the login
      // is stored whole, with nothing of the dialog touched after the first wait.
      QPointer<PlatformFFI> ffi(&ffi_);
      auto setToken = ffi->bind().mainSetLocalOption(kAccessToken, *response.accessToken);
      co_await std::move(setToken);
      if (!ffi) co_return;
      auto setUser = ffi->bind().mainSetLocalOption(
          QStringLiteral("user_info"), QString::fromUtf8(QJsonDocument(user).toJson(QJsonDocument::Compact)));
      co_await std::move(setUser);
    }
    if (self) close(true);
    co_return;
  }
  if (type == QLatin1String("email_check")) {
    VerificationRequest step;
    if (!response.tfaType || *response.tfaType == QLatin1String("email_check")) {
      step.codeByEmail = true;
    } else if (*response.tfaType == QLatin1String("tfa_check")) {
      step.codeByEmail = false;
    } else {
      passwordError_ = QStringLiteral("Failed, bad tfa type from server");
      emit changed();
      co_return;
    }
    step.user = response.user;
    step.secret = response.secret.value_or(QString());
    loginInProgress_ = false;
    emit changed();
    if (!openVerification_) co_return;
    auto open = openVerification_(std::move(step));
    const std::optional<bool> verified = co_await std::move(open);
    // A login finished in the second step is a login: the caller is told true.
    if (self && verified.value_or(false)) close(true);
    co_return;
  }
  passwordError_ = QStringLiteral("Failed, bad response from server");
  emit changed();
}

QCoro::Task<void> LoginFlow::onAuthBody(QJsonObject body) {
  if (closed_ || !user_) co_return;
  LoginResponse response;
  try {
    response = user_->getLoginResponseFromAuthBody(body);
  } catch (const std::exception&) {
    qCWarning(lcLogin) << "Failed to parse oidc login body";
    providerError_ = tr(QStringLiteral("Failed"));
    emit changed();
    co_return;
  }
  auto handle = handleLoginResponse(std::move(response), false);
  co_await std::move(handle);
}

VerificationFlow::VerificationFlow(PlatformFFI& ffi, UserModel& user, VerificationRequest request, QObject* parent)
    : QObject(parent), ffi_(ffi), user_(&user), request_(std::move(request)) {}

bool VerificationFlow::setCode(const QString& text) {
  // Kept whole: a longer or non-digit code is not complete, and the field says why.
  code_ = text;
  error_.clear();
  emit changed();
  return isComplete();
}

bool VerificationFlow::isComplete() const {
  if (code_.size() != 6) return false;
  if (request_.codeByEmail) return true;
  return std::all_of(code_.begin(), code_.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QCoro::Task<bool> VerificationFlow::onVerify() {
  if (inProgress_ || !isComplete() || !user_) co_return false;
  QPointer<VerificationFlow> self(this);
  inProgress_ = true;
  emit changed();
  bool stored = false;
  try {
    auto device = deviceRequest(ffi_);
    LoginRequest request = co_await std::move(device);
    if (!self || !user_) co_return false;  // the dialog went meanwhile
    if (request_.user) request.username = request_.user->name;
    request.type = QStringLiteral("email_code");
    request.verificationCode = code_;
    if (!request_.codeByEmail) request.tfaCode = code_;
    request.secret = request_.secret;
    auto call = user_->login(std::move(request));
    const LoginResponse response = co_await std::move(call);
    if (!self) co_return false;
    if (response.type == QStringLiteral("access_token")) {
      if (hasToken(response)) {
        QPointer<PlatformFFI> ffi(&ffi_);
        auto set = ffi->bind().mainSetLocalOption(kAccessToken, *response.accessToken);
        co_await std::move(set);
        stored = true;
        if (!self) co_return stored;
      }
    } else {
      error_ = QStringLiteral("Failed, bad response from server");
    }
  } catch (const std::exception& e) {
    if (!self) co_return false;
    error_ = loginErrorText(ffi_, e);
  }
  if (!self) co_return stored;
  inProgress_ = false;
  emit changed();
  if (stored) emit verified();
  co_return stored;
}

}  // namespace kestrine::ui::login
