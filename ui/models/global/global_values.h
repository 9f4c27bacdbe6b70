// Typed values of the global calls about options, identity, security and the service: each core
// answer is decoded here once, with its defaults, so no page reads the raw text.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "models/json_read.h"

namespace kestrine::models {

// ---- connect status -----------------------------------------------------------------------

enum class SvcStatus { ready, connecting, notReady };

struct ConnectStatus {
  std::optional<qint64> statusNum;  // none when the answer did not decode
  SvcStatus status = SvcStatus::notReady;
  qint64 videoConnCount = 0;
};

// `previousVideoConnCount` is kept when the answer has no whole "video_conn_count".
ConnectStatus decodeConnectStatus(const QString& text, qint64 previousVideoConnCount);

// ---- trusted devices ----------------------------------------------------------------------

struct TrustedDevice {
  QByteArray recordId;
  qint64 time = 0;
  qint64 expiresAt = 0;  // ms since the epoch; 0 never expires
  QString id;
  QString name;
  QString platform;

  bool canRenew() const { return expiresAt != 0; }
  bool operator==(const TrustedDevice&) const = default;
};

// Every field of every entry is required; sorted newest ("time") first.
Decoded<QList<TrustedDevice>> decodeTrustedDevices(const QString& text);
// `foreverText` is the translated "Forever"; negative remainders read "0".
QString trustedDeviceDaysLeft(const TrustedDevice& device, qint64 nowMs, const QString& foreverText);
// The argument of the renew and remove calls: the record ids as arrays of byte values.
QString encodeRecordIds(const QList<QByteArray>& recordIds);

// ---- languages ----------------------------------------------------------------------------

using LanguageList = QList<QPair<QString, QString>>;  // code -> name, in list order

// First the default entry (code "" or, in a custom client, "default"); a repeated code keeps its
// first place and takes the later name. An answer that does not decode gives the default alone.
LanguageList decodeLanguages(const QString& text, bool customClient, const QString& defaultName);

// ---- server configuration and proxy -------------------------------------------------------

struct ServerConfig {
  QString idServer;
  QString relayServer;
  QString apiServer;
  QString key;
  bool operator==(const ServerConfig&) const = default;
};

// ---- two-factor ---------------------------------------------------------------------------

// The secret shown beside the enrolment QR code; empty when the text carries none.
QString twoFactorSecret(const QString& enrolmentText);

// ---- small answers ------------------------------------------------------------------------

// The login device information, sent unchanged as "deviceInfo"; {} when it does not decode.
QJsonObject loginDeviceInfo(const QString& text);

// The answer of "resolve-api-server:[api, id]": the address in use, or
// "Failed to resolve API server: " and the core's error.
Decoded<QString> decodeResolvedApiServer(const QString& text);

}  // namespace kestrine::models
