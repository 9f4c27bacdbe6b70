// The server settings as one line of text, and as the options they are stored in: no core calls,
// no widgets, so what reads a pasted text can be checked on its own.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "models/server_config.h"

namespace kestrine::ui::utils {

namespace {

std::optional<QJsonObject> jsonObject(const QString& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

}  // namespace

ServerConfig makeServerConfig(const QString& idServer, const QString& relayServer, const QString& apiServer,
                              const QString& key) {
  return ServerConfig{idServer.trimmed(), relayServer.trimmed(), apiServer.trimmed(), key.trimmed()};
}

ServerConfig serverConfigFromOptions(const QMap<QString, QString>& options) {
  return ServerConfig{options.value(QLatin1String(kOptionIdServer)), options.value(QLatin1String(kOptionRelayServer)),
                      options.value(QLatin1String(kOptionApiServer)), options.value(QLatin1String(kOptionKey))};
}

QString encodeServerConfig(const ServerConfig& config) {
  // Built by hand: the export keeps the keys in this order.
  const auto quoted = [](const QString& s) {
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
  };
  const QString json = QStringLiteral("{\"host\":%1,\"relay\":%2,\"api\":%3,\"key\":%4}")
                           .arg(quoted(config.idServer.trimmed()), quoted(config.relayServer.trimmed()),
                                quoted(config.apiServer.trimmed()), quoted(config.key.trimmed()));
  QByteArray bytes;
  bytes.reserve(json.size());
  for (const QChar c : json) bytes.append(char(c.unicode() % 256));
  QString text = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
  std::reverse(text.begin(), text.end());
  return text;
}

std::optional<ServerConfig> decodeServerConfigText(const QString& text) {
  std::optional<QJsonObject> object = jsonObject(text);
  if (!object) {
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    QByteArray base64 = reversed.toLatin1();
    base64.replace('-', '+').replace('_', '/');
    while (base64.size() % 4 != 0) base64.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    object = jsonObject(QString::fromUtf8(*decoded));
    if (!object) return std::nullopt;
  }
  const auto field = [&](const char* key) { return object->value(QLatin1String(key)).toString(); };
  return ServerConfig{field("host"), field("relay"), field("api"), field("key")};
}

}  // namespace kestrine::ui::utils
