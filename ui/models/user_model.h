// The logged-in account of one UI instance: who is logged in, the last refresh error, and the
// requests that log in, re-validate and forget the login. Runs on the instance's event loop; the
// address-book and group models it resets and pulls are owned by the same bundle and outlive it.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

#include "utils/option_helpers.h"
#include "models/qvbs/qvbs.h"
#include "models/account_data_model.h"
#include "models/login_options.h"
#include "utils/native_model.h"
#include "models/server_config.h"
#include "utils/ui_clock.h"

namespace kestrine::ui {

namespace model {
class FFI;
}

// What the account requests show the user; the window fills it, tests record it.
class AccountNotices {
 public:
  virtual ~AccountNotices() = default;
  virtual void showErrorToast(const QString& text) = 0;  // red background
  // The loading dialog with the translated text of `textKey`; its tag.
  virtual QString showLoading(const QString& textKey) = 0;
  virtual void closeLoading(const QString& tag) = 0;
};

inline constexpr std::chrono::milliseconds kLogoutLimit{2000};

class UserModel : public QObject, public utils::AccountSession {
  Q_OBJECT

 public:
  // `bundle` is the model bundle that owns the model, when one does; without `notices` the
  // bundle's dialogs are used, and without either the notices are only logged.
  UserModel(PlatformFFI& ffi, OptionHelpers& options, AccountDataModel& books, AccountDataModel& groups,
            model::FFI* bundle = nullptr, QObject* parent = nullptr);

  void setNotices(AccountNotices* notices) { notices_ = notices; }
  void setClock(utils::UiClock& clock) { clock_ = &clock; }

  QCoro::Task<void> refreshCurrentUser();
  // Raises RequestException for an error the server reported, another error otherwise.
  QCoro::Task<LoginResponse> login(LoginRequest request);
  // Reads the reply and fills the model when it carries a logged-in user; never stores the token.
  LoginResponse getLoginResponseFromAuthBody(const QJsonObject& body);
  // Tells the server (at most kLogoutLimit) and then forgets the login in every case. An empty
  // `apiServer` means the one configured now.
  QCoro::Task<> logOut(QString apiServer = QString()) override;
  // Forgets the login; with `resetOther` also the address books and groups.
  QCoro::Task<void> reset(bool resetOther);
  QCoro::Task<void> updateOtherModels();

  QString userName() const override { return userName_; }
  const QString& displayName() const { return displayName_; }
  const QString& avatar() const { return avatar_; }
  bool isAdmin() const { return isAdmin_; }
  bool isLogin() const { return !userName_.isEmpty(); }
  QString displayNameOrUserName() const;
  QString accountLabelWithHandle() const;
  const QString& networkError() const { return networkError_; }
  bool errorFromServer() const { return errorFromServer_; }
  model::FFI* bundle() const;

 signals:
  void changed();

 private:
  void setUser(const QString& name, const QString& displayName, const QString& avatar);
  void setNetworkError(const QString& text);
  void updateLocalUserInfo();
  QCoro::Task<void> parseAndUpdateUser(UserPayload user);
  void showErrorToast(const QString& text);

  PlatformFFI& ffi_;
  OptionHelpers& options_;
  AccountDataModel& books_;
  AccountDataModel& groups_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  AccountNotices* notices_ = nullptr;
  utils::UiClock* clock_ = &utils::UiClock::system();
  QString userName_, displayName_, avatar_, networkError_;
  bool isAdmin_ = false;
  bool errorFromServer_ = false;
  bool refreshing_ = false;
};

// The stored "user_info" object, or nothing when unset or unreadable.
std::optional<QJsonObject> getLocalUserInfo(PlatformFFI& ffi);
// Pulls both models side by side and waits for both.
QCoro::Task<void> updateOtherModels(AccountDataModel& books, AccountDataModel& groups);
// The single-sign-on providers the server offers: objects with "name" and maybe "icon".
// Raises RequestException for a status outside 200..299.
QCoro::Task<QJsonArray> queryOidcLoginOptions(PlatformFFI& ffi, OptionHelpers& options);

}  // namespace kestrine::ui
