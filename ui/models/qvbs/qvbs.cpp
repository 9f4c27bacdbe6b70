#include "models/qvbs/qvbs.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace kestrine::ui {

namespace {

using models::Decoded;

// A text member: missing or null reads nothing; another type fails the record.
Decoded<std::optional<QString>> nullableText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::optional<QString>();
  if (!v.isString()) return tl::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
  return std::optional<QString>(v.toString());
}

int statusNumber(UserStatus s) { return s == UserStatus::kDisabled ? 0 : s == UserStatus::kUnverified ? -1 : 1; }

}  // namespace

Decoded<UserPayload> UserPayload::fromJson(const QJsonObject& o) {
  UserPayload p;
  struct Field {
    const char* key;
    QString* out;
  };
  QString note, verifier;
  for (const Field& f : {Field{"name", &p.name}, Field{"display_name", &p.displayName}, Field{"avatar", &p.avatar},
                         Field{"email", &p.email}, Field{"note", &note}, Field{"verifier", &verifier}}) {
    auto text = nullableText(o, f.key);
    if (!text) return tl::unexpected(text.error());
    *f.out = text->value_or(QString());
  }
  const QJsonValue status = o.value(QStringLiteral("status"));
  if (!status.isUndefined() && !status.isNull() && !status.isDouble()) {
    return tl::unexpected(QStringLiteral("\"status\" is not a number"));
  }
  if (status.isDouble()) {
    const double n = status.toDouble();
    p.status = n == 0 ? UserStatus::kDisabled : n == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
  }
  const QJsonValue admin = o.value(QStringLiteral("is_admin"));
  if (!admin.isUndefined() && !admin.isNull() && !admin.isBool()) {
    return tl::unexpected(QStringLiteral("\"is_admin\" is not a boolean"));
  }
  p.isAdmin = admin == QJsonValue(true);
  return p;
}

Decoded<DeviceGroupPayload> DeviceGroupPayload::fromJson(const QJsonObject& o) {
  auto name = nullableText(o, "name");
  if (!name) return tl::unexpected(name.error());
  return DeviceGroupPayload{name->value_or(QString())};
}

Decoded<PeerPayload> PeerPayload::fromJson(const QJsonObject& o) {
  PeerPayload p;
  struct Field {
    const char* key;
    QString* out;
  };
  for (const Field& f : {Field{"id", &p.id}, Field{"user_name", &p.userName},
                         Field{"device_group_name", &p.deviceGroupName}, Field{"note", &p.note}}) {
    auto text = nullableText(o, f.key);
    if (!text) return tl::unexpected(text.error());
    *f.out = text->value_or(QString());
  }
  const QJsonValue status = o.value(QStringLiteral("status"));
  if (!status.isUndefined() && !models::json::integer(status)) {
    return tl::unexpected(QStringLiteral("\"status\" is not an integer"));
  }
  const QJsonValue user = o.value(QStringLiteral("user"));
  if (!user.isUndefined() && !user.isString()) return tl::unexpected(QStringLiteral("\"user\" is not a text"));
  const QJsonValue info = o.value(QStringLiteral("info"));
  if (info.isObject()) p.info = info.toObject();
  return p;
}

QString PeerPayload::platformOf(const QJsonValue& os) {
  if (os.isUndefined() || os.isNull()) return {};
  const QString text = os.isString() ? os.toString() : models::json::compact(os);
  const QString first = text.split(QStringLiteral(" / ")).first().toLower();
  if (first == QLatin1String("windows")) return QStringLiteral("Windows");
  if (first == QLatin1String("linux")) return QStringLiteral("Linux");
  if (first == QLatin1String("macos")) return QStringLiteral("Mac OS");
  if (first == QLatin1String("android")) return QStringLiteral("Android");
  if (text.toLower().contains(QLatin1String("linux"))) return QStringLiteral("Linux");
  return {};
}

std::shared_ptr<Peer> PeerPayload::toPeer() const {
  auto p = std::make_shared<Peer>();
  p->id = id;
  p->loginName = userName;
  const QJsonValue username = info.value(QStringLiteral("username"));
  p->username = username.isString() ? username.toString() : QString();
  p->platform = platformOf(info.value(QStringLiteral("os")));
  const QJsonValue host = info.value(QStringLiteral("device_name"));
  p->hostname = host.isString() ? host.toString() : QString();
  p->deviceGroupName = deviceGroupName;
  p->note = note;
  return p;
}

QJsonObject UserPayload::toJson() const {
  return {{QStringLiteral("name"), name},
          {QStringLiteral("display_name"), displayName},
          {QStringLiteral("avatar"), avatar},
          {QStringLiteral("status"), statusNumber(status)}};
}

QString UserPayload::displayNameOrName() const { return displayName.trimmed().isEmpty() ? name : displayName; }

QByteArray LoginRequest::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  const auto put = [&j](const char* key, const std::optional<QString>& v) {
    if (v) j[key] = v->toStdString();
  };
  put("username", username);
  put("password", password);
  j["id"] = id.toStdString();
  j["uuid"] = uuid.toStdString();
  j["autoLogin"] = autoLogin;
  j["type"] = type.toStdString();
  put("verificationCode", verificationCode);
  put("tfaCode", tfaCode);
  put("secret", secret);
  j["deviceInfo"] = nlohmann::ordered_json::parse(QJsonDocument(deviceInfo).toJson(QJsonDocument::Compact).toStdString());
  return QByteArray::fromStdString(j.dump());
}

Decoded<LoginResponse> LoginResponse::fromJson(const QJsonObject& o) {
  LoginResponse r;
  struct Field {
    const char* key;
    std::optional<QString>* out;
  };
  for (const Field& f : {Field{"access_token", &r.accessToken}, Field{"type", &r.type}, Field{"tfa_type", &r.tfaType},
                         Field{"secret", &r.secret}}) {
    auto text = nullableText(o, f.key);
    if (!text) return tl::unexpected(text.error());
    *f.out = *text;
  }
  const QJsonValue user = o.value(QStringLiteral("user"));
  if (!user.isUndefined() && !user.isNull()) {
    if (!user.isObject()) return tl::unexpected(QStringLiteral("\"user\" is not an object"));
    auto payload = UserPayload::fromJson(user.toObject());
    if (!payload) return tl::unexpected(payload.error());
    r.user = *payload;
  }
  return r;
}

RequestException::RequestException(int statusCode, QString error)
    : std::runtime_error(QStringLiteral("RequestException, statusCode: %1, error: %2").arg(statusCode).arg(error).toStdString()),
      statusCode_(statusCode),
      error_(std::move(error)) {}

QString RequestException::toString() const { return QString::fromStdString(what()); }

}  // namespace kestrine::ui
