#include "models/global/global_values.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kestrine::models {

Q_LOGGING_CATEGORY(lcGlobalValues, "kestrine.models.global")

// ---- connect status -----------------------------------------------------------------------

ConnectStatus decodeConnectStatus(const QString& text, qint64 previousVideoConnCount) {
  ConnectStatus out;
  out.videoConnCount = previousVideoConnCount;
  const auto object = json::parseObject(text);
  if (!object) return out;
  out.statusNum = json::integer(object->value(QStringLiteral("status_num")));
  if (out.statusNum == 1) out.status = SvcStatus::ready;
  if (out.statusNum == 0) out.status = SvcStatus::connecting;
  if (auto count = json::integer(object->value(QStringLiteral("video_conn_count")))) out.videoConnCount = *count;
  return out;
}

// ---- trusted devices ----------------------------------------------------------------------

namespace {

Decoded<TrustedDevice> decodeTrustedDevice(const QJsonValue& value) {
  if (!value.isObject()) return tl::unexpected(QStringLiteral("a device is not an object"));
  const QJsonObject o = value.toObject();
  TrustedDevice d;
  const QJsonValue record = o.value(QStringLiteral("record_id"));
  if (!record.isArray()) return tl::unexpected(QStringLiteral("\"record_id\" is not a list"));
  for (const QJsonValue& b : record.toArray()) {
    const auto byte = json::integer(b);
    if (!byte || *byte < 0 || *byte > 255) return tl::unexpected(QStringLiteral("\"record_id\" holds a non-byte"));
    d.recordId.append(static_cast<char>(*byte));
  }
  const auto time = json::integer(o.value(QStringLiteral("time")));
  const auto expires = json::integer(o.value(QStringLiteral("expires_at")));
  if (!time) return tl::unexpected(QStringLiteral("\"time\" is not an integer"));
  if (!expires) return tl::unexpected(QStringLiteral("\"expires_at\" is not an integer"));
  d.time = *time;
  d.expiresAt = *expires;
  for (auto [key, field] : {std::pair{"id", &d.id}, {"name", &d.name}, {"platform", &d.platform}}) {
    auto text = json::requiredText(o, QLatin1String(key));
    if (!text) return tl::unexpected(text.error());
    *field = *text;
  }
  return d;
}

}  // namespace

Decoded<QList<TrustedDevice>> decodeTrustedDevices(const QString& text) {
  const auto object = json::parseObject(text);
  if (!object) return tl::unexpected(object.error());
  const QJsonValue devices = object->value(QStringLiteral("devices"));
  if (!devices.isArray()) return tl::unexpected(QStringLiteral("\"devices\" is not a list"));
  QList<TrustedDevice> out;
  for (const QJsonValue& v : devices.toArray()) {
    auto device = decodeTrustedDevice(v);
    if (!device) return tl::unexpected(device.error());
    out.append(*device);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
  return out;
}

QString trustedDeviceDaysLeft(const TrustedDevice& device, qint64 nowMs, const QString& foreverText) {
  if (device.expiresAt == 0) return foreverText;
  const qint64 left = device.expiresAt - nowMs;
  if (left < 0) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::round(static_cast<double>(left) / 86400000.0)));
}

QString encodeRecordIds(const QList<QByteArray>& recordIds) {
  QJsonArray list;
  for (const QByteArray& id : recordIds) {
    QJsonArray bytes;
    for (char c : id) bytes.append(static_cast<int>(static_cast<unsigned char>(c)));
    list.append(bytes);
  }
  return json::compact(list);
}

// ---- languages ----------------------------------------------------------------------------

LanguageList decodeLanguages(const QString& text, bool customClient, const QString& defaultName) {
  LanguageList out{{customClient ? QStringLiteral("default") : QString(), defaultName}};
  const auto list = json::parseArray(text);
  if (!list) {
    qCWarning(lcGlobalValues) << "language list:" << list.error();
    return out;
  }
  for (const QJsonValue& item : *list) {
    const QJsonArray pair = item.toArray();
    if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) continue;
    const QString code = pair[0].toString();
    auto same = std::find_if(out.begin() + 1, out.end(), [&](const auto& e) { return e.first == code; });
    if (same != out.end()) {
      same->second = pair[1].toString();
    } else {
      out.append({code, pair[1].toString()});
    }
  }
  return out;
}

// ---- two-factor ---------------------------------------------------------------------------

QString twoFactorSecret(const QString& enrolmentText) {
  static const QRegularExpression secret(QStringLiteral("secret=([^&]+)"));
  const auto match = secret.match(enrolmentText);
  return match.hasMatch() ? match.captured(1) : QString();
}

// ---- small answers ------------------------------------------------------------------------

QJsonObject loginDeviceInfo(const QString& text) {
  const auto object = json::parseObject(text);
  if (!object) {
    qCWarning(lcGlobalValues).noquote() << "Failed to decode get device info: " + object.error();
    return {};
  }
  return *object;
}

Decoded<QString> decodeResolvedApiServer(const QString& text) {
  const QString prefix = QStringLiteral("Failed to resolve API server: ");
  const auto object = json::parseObject(text);
  if (!object) return tl::unexpected(prefix + object.error());
  const QJsonValue error = object->value(QStringLiteral("error"));
  if (error.isString()) return tl::unexpected(prefix + error.toString());
  const QJsonValue url = object->value(QStringLiteral("url"));
  if (!url.isString()) return tl::unexpected(prefix + QStringLiteral("no \"url\" in the answer"));
  return url.toString();
}

}  // namespace kestrine::models
