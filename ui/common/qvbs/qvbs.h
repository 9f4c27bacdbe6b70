// The records the UI exchanges with the account server: the user, the login request and reply,
// and the error a reply reports. Readers are strict: a member of the wrong type fails the record.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

#include "models/json_read.h"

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
