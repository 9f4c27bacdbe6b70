// The records the UI exchanges with the account server: the user, the login request and reply,
// and the error a reply reports. Readers are strict: a member of the wrong type fails the record.
#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "models/global/peer_values.h"
#include "models/json_read.h"
#include "models/peer_model.h"

namespace kestrine::ui {

enum class UserStatus { kDisabled, kNormal, kUnverified };

struct UserPayload {
  QString name, displayName, avatar, email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  static models::Decoded<UserPayload> fromJson(const QJsonObject& object);
  // Exactly "name", "display_name", "avatar", "status" (0 disabled, -1 unverified, 1 normal).
  QJsonObject toJson() const;
  // The display name unless it is blank, else the name.
  QString displayNameOrName() const;
  // The group cache keeps only "name" and "display_name".
  models::GroupUser toGroupCache() const { return {name, displayName}; }
};

// An accessible device group: only its name.
struct DeviceGroupPayload {
  QString name;
  static models::Decoded<DeviceGroupPayload> fromJson(const QJsonObject& object);
  bool operator==(const DeviceGroupPayload&) const = default;
};

// One accessible device as "/api/peers" describes it.
struct PeerPayload {
  QString id;
  QJsonObject info;  // {} when the server sent no object
  QString userName, deviceGroupName, note;

  static models::Decoded<PeerPayload> fromJson(const QJsonObject& object);
  // The platform name of an info "os" value: "Windows", "Linux", "Mac OS", "Android" or "".
  static QString platformOf(const QJsonValue& os);
  // Offline; the user and group the device belongs to as its login and group names.
  std::shared_ptr<Peer> toPeer() const;
};

struct LoginRequest {
  std::optional<QString> username, password;
  QString id, uuid;
  bool autoLogin = true;
  QString type;  // "account" or "email_code"
  std::optional<QString> verificationCode, tfaCode, secret;
  // The core's description of this device, passed on as it came; {} when it is no object.
  QJsonObject deviceInfo;

  // The JSON text with the keys in the server's order; carries the password: never log it.
  QByteArray toJson() const;
};

struct LoginResponse {
  std::optional<QString> accessToken, type, tfaType, secret;
  std::optional<UserPayload> user;

  static models::Decoded<LoginResponse> fromJson(const QJsonObject& object);
};

// An error the server reported; statusCode 0 when it came in a 200 reply.
class RequestException : public std::runtime_error {
 public:
  RequestException(int statusCode, QString error);
  int statusCode() const { return statusCode_; }
  const QString& error() const { return error_; }
  // "RequestException, statusCode: N, error: E".
  QString toString() const;

 private:
  int statusCode_;
  QString error_;
};

}  // namespace kestrine::ui
