#include "file_values.h"

#include <QJsonArray>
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

std::optional<FolderListing> decodeFolderListing(const QJsonObject& o) {
  const auto id = intField(o, QStringLiteral("id"));
  if (!id || !o.value(QStringLiteral("path")).isString() || !o.value(QStringLiteral("entries")).isArray()) {
    return std::nullopt;
  }
  FolderListing listing{*id, o.value(QStringLiteral("path")).toString(), {}};
  for (const QJsonValue& e : o.value(QStringLiteral("entries")).toArray()) {
    const QJsonObject entry = e.toObject();
    const auto type = intField(entry, QStringLiteral("entry_type"));
    if (!e.isObject() || !type || !entry.value(QStringLiteral("name")).isString()) return std::nullopt;
    listing.entries.append({static_cast<int>(*type), intField(entry, QStringLiteral("modified_time")).value_or(0),
                            entry.value(QStringLiteral("name")).toString(),
                            intField(entry, QStringLiteral("size")).value_or(0)});
  }
  return listing;
}

std::optional<FolderListing> decodeFolderListing(const QString& json) {
  const auto o = decodeSessionEvent(json);
  return o ? decodeFolderListing(*o) : std::nullopt;
}

namespace {
std::optional<QList<FolderListing>> listingsOf(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  QList<FolderListing> out;
  for (const QJsonValue& item : v.toArray()) {
    if (!item.isObject()) return std::nullopt;
    auto listing = decodeFolderListing(item.toObject());
    if (!listing) return std::nullopt;
    out.append(std::move(*listing));
  }
  return out;
}
}  // namespace

std::optional<EmptyDirs> decodeEmptyDirs(const QJsonObject& value) {
  if (!value.value(QStringLiteral("path")).isString()) return std::nullopt;
  auto dirs = listingsOf(value.value(QStringLiteral("empty_dirs")));
  if (!dirs) return std::nullopt;
  return EmptyDirs{value.value(QStringLiteral("path")).toString(), std::move(*dirs)};
}

std::optional<QList<FolderListing>> decodeFolderListings(const QString& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  return listingsOf(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue());
}

QString joinPath(const QString& folder, const QString& name, bool windows) {
  if (folder.isEmpty()) return name;
  const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
  const bool ends = folder.endsWith(sep) || (windows && folder.endsWith(QLatin1Char('/')));
  return ends ? folder + name : folder + sep + name;
}

bool validEntryName(const QString& name, bool windows) {
  // "." and ".." name the folder itself and its parent, never an entry.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  static const QString windowsForbidden = QStringLiteral("<>:\"/\\|?*");
  for (const QChar c : name) {
    if (windows ? windowsForbidden.contains(c) : (c == QLatin1Char('/') || c == QChar(0))) return false;
  }
  return true;
}

std::optional<LastJob> decodeLastJob(const QString& value, const std::function<int32_t()>& freshId) {
  const auto o = decodeSessionEvent(value);
  if (!o) return std::nullopt;
  auto flag = [&](const char* key) { return o->value(QLatin1String(key)).toBool(false); };
  LastJob job;
  job.isRemote = flag("is_remote");
  job.includeHidden = flag("show_hidden");
  const QString remote = o->value(QStringLiteral("remote")).toString();
  const QString to = o->value(QStringLiteral("to")).toString();
  job.path = job.isRemote ? remote : to;
  job.to = job.isRemote ? to : remote;
  job.fileNum = static_cast<int32_t>(intField(*o, QStringLiteral("file_num")).value_or(0));
  const auto id = intField(*o, QStringLiteral("id"));
  job.autoStart = flag("auto_start") && id && *id >= 0 && *id <= INT32_MAX;
  job.actId = job.autoStart ? static_cast<int32_t>(*id) : freshId();
  return job;
}

std::optional<OverrideQuestion> decodeOverrideQuestion(const QJsonObject& event) {
  const auto id = intField(event, QStringLiteral("id"));
  const auto fileNum = intField(event, QStringLiteral("file_num"));
  if (!id || !fileNum) return std::nullopt;
  auto isTrue = [&](const char* key) {
    const QJsonValue v = event.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : v.toString() == QLatin1String("true");
  };
  return OverrideQuestion{static_cast<int32_t>(*id), static_cast<int32_t>(*fileNum),
                          event.value(QStringLiteral("read_path")).toString(), isTrue("is_identical"),
                          isTrue("is_upload")};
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
