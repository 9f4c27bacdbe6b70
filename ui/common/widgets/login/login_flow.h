// What the login dialog and its verification-code step do, without a screen: the fields and their
// errors, the password login, the reply's second step and the provider login's end. The dialogs
// show these objects; tests drive them against an account server on 127.0.0.1.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "models/qvbs/qvbs.h"

namespace kestrine::ui {
class PlatformFFI;
class UserModel;
}  // namespace kestrine::ui

namespace kestrine::ui::login {

// `activeLogin` while the password login runs.
inline constexpr const char* kPasswordLogin = "kestrine";

// What the second step needs from the first reply.
struct VerificationRequest {
  std::optional<UserPayload> user;
  QString secret;
  bool codeByEmail = true;
};

// One open login dialog.
class LoginFlow : public QObject {
  Q_OBJECT

 public:
  // Opens the verification-code step; yields true when the code was accepted and the token stored.
  using OpenVerification = std::function<QCoro::Task<std::optional<bool>>(VerificationRequest)>;

  LoginFlow(PlatformFFI& ffi, UserModel& user, QObject* parent = nullptr);

  // Prefills the user name with the stored user's name.
  void prefill();
  void setUserName(const QString& text);
  void setPassword(const QString& text);
  void setActiveLogin(const QString& name);
  void setOpenVerification(OpenVerification open) { openVerification_ = std::move(open); }

  const QString& userName() const { return userName_; }
  const QString& password() const { return password_; }
  const QString& userNameError() const { return userNameError_; }
  const QString& passwordError() const { return passwordError_; }
  const QString& providerError() const { return providerError_; }
  bool loginInProgress() const { return loginInProgress_; }
  const QString& activeLogin() const { return activeLogin_; }
  bool canLogin() const { return activeLogin_.isEmpty() && !loginInProgress_; }

  // The result once the dialog ended: true logged in, false cancelled.
  bool isClosed() const { return closed_; }
  std::optional<bool> result() const { return result_; }

  // Enter or the "Login" button.
  QCoro::Task<void> onLogin();
  // A provider login ended with this body; the core already keeps its token.
  QCoro::Task<void> onAuthBody(QJsonObject body);
  // The cross or Escape.
  void onDialogCancel();

 signals:
  void changed();
  void closedWith(std::optional<bool> result);

 private:
  QCoro::Task<void> handleLoginResponse(LoginResponse response, bool store);
  void close(std::optional<bool> result);
  QString tr(const QString& key) const;

  PlatformFFI& ffi_;
  QPointer<UserModel> user_;
  OpenVerification openVerification_;
  QString userName_, password_, userNameError_, passwordError_, providerError_, activeLogin_;
  bool loginInProgress_ = false;
  bool closed_ = false;
  std::optional<bool> result_;
};

// One verification-code step.
class VerificationFlow : public QObject {
  Q_OBJECT

 public:
  VerificationFlow(PlatformFFI& ffi, UserModel& user, VerificationRequest request, QObject* parent = nullptr);

  const VerificationRequest& request() const { return request_; }
  bool codeByEmail() const { return request_.codeByEmail; }
  // The e-mail field shows the user's address, for an e-mail code with a user only.
  bool showsEmail() const { return request_.codeByEmail && request_.user.has_value(); }
  // Takes the code field's text; returns true when the code became complete.
  bool setCode(const QString& text);
  const QString& code() const { return code_; }
  const QString& error() const { return error_; }
  bool inProgress() const { return inProgress_; }
  // Six characters; for an authenticator code six digits.
  bool isComplete() const;

  // Sends the code; yields true when the token was stored.
  QCoro::Task<bool> onVerify();

 signals:
  void changed();
  void verified();

 private:
  PlatformFFI& ffi_;
  QPointer<UserModel> user_;
  VerificationRequest request_;
  QString code_, error_;
  bool inProgress_ = false;
};

// "Unknown Error: …" unless the server said what went wrong.
QString loginErrorText(PlatformFFI& ffi, const std::exception& error);

}  // namespace kestrine::ui::login
