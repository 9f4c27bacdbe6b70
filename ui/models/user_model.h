// The logged-in account as a window's start needs it: the stored user shown at once, and the
// re-validation of the stored token with the account server.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/option_helpers.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/native_model.h"

namespace kestrine::ui {

enum class UserStatus { kDisabled, kNormal, kUnverified };

// The account server's user record.
struct UserPayload {
  QString name, displayName, avatar, email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // nullopt (with `error`) when a member has the wrong type.
  static std::optional<UserPayload> fromJson(const QJsonObject& o, QString* error = nullptr);
  // "name", "display_name", "avatar", "status" (0 disabled, -1 unverified, 1 normal).
  QJsonObject toJson() const;
};

class UserModel : public QObject {
  Q_OBJECT

 public:
  // `bundle` is the model bundle that owns the model, when one does.
  UserModel(PlatformFFI& ffi, OptionHelpers& options, AbModel& ab, GroupModel& groups, model::FFI* bundle = nullptr,
            QObject* parent = nullptr);

  QCoro::Task<void> refreshCurrentUser();
  // Forgets the login; with `resetOther` also the address books and groups.
  QCoro::Task<void> reset(bool resetOther);

  const QString& userName() const { return userName_; }
  const QString& displayName() const { return displayName_; }
  const QString& avatar() const { return avatar_; }
  bool isAdmin() const { return isAdmin_; }
  bool isLogin() const { return !userName_.isEmpty(); }
  model::FFI* bundle() const;
  const QString& networkError() const { return networkError_; }
  bool errorFromServer() const { return errorFromServer_; }

  // The pulls of the account's books and groups after a refresh; none until those pulls exist.
  std::function<QCoro::Task<void>()> updateOtherModels;

 signals:
  void changed();

 private:
  void setUser(const QString& name, const QString& displayName, const QString& avatar);
  void updateLocalUserInfo();
  QCoro::Task<void> parseAndUpdateUser(UserPayload user);
  QCoro::Task<void> runUpdateOtherModels();

  PlatformFFI& ffi_;
  OptionHelpers& options_;
  AbModel& ab_;
  GroupModel& groups_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  QString userName_, displayName_, avatar_, networkError_;
  bool isAdmin_ = false;
  bool errorFromServer_ = false;
  bool refreshing_ = false;
};

}  // namespace kestrine::ui
