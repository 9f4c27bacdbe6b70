#include "file_values.h"

#include <QJsonDocument>
#include <QUrl>

#include <cmath>

namespace kestrine::session {

std::optional<QJsonObject> decodeSessionEvent(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

std::optional<int64_t> intField(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (v.isDouble()) {
    const double d = v.toDouble();
    // Outside [-2^63, 2^63) the conversion itself is undefined, so the range is checked first.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.isString()) {
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::chrono::milliseconds recursiveReadLimit(const QString& path) {
  using namespace std::chrono_literals;
  return path.startsWith(QLatin1String("/@kestrine/")) ? 30s : 2s;
}

std::variant<PortForwardRule, QString> checkPortForward(const QString& localPort, const QString& remoteHost,
                                                        const QString& remotePort) {
  bool localOk = false, remoteOk = false;
  const int local = localPort.trimmed().toInt(&localOk);
  const int remote = remotePort.trimmed().toInt(&remoteOk);
  if (!localOk || !remoteOk) return QStringLiteral("Ports must be integers");
  if (!remoteHost.isEmpty() && remoteHost.trimmed().isEmpty()) return QStringLiteral("The host is blank");
  const QString host = remoteHost.trimmed();
  return PortForwardRule{local, host.isEmpty() ? QStringLiteral("localhost") : host, remote};
}

int auditConnType(SessionKind kind, bool isRdp) {
  switch (kind) {
    case SessionKind::RemoteDesktop: return isRdp ? 2 : 0;
    case SessionKind::FileTransfer: return 1;
    case SessionKind::PortForward: return 2;
    case SessionKind::ViewCamera: return 3;
    case SessionKind::Terminal: return 4;
  }
  return 0;
}

QString auditQueryUrl(const QString& endpoint, const QString& peerId, const QString& connSessionId, int connType) {
  auto enc = [](const QString& v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); };
  return endpoint + QStringLiteral("?id=") + enc(peerId) + QStringLiteral("&session_id=") + enc(connSessionId) +
         QStringLiteral("&conn_type=") + QString::number(connType);
}

}  // namespace kestrine::session
