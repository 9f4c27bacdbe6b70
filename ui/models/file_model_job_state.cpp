#include "models/file_model_job_state.h"

namespace kestrine::ui {

QString JobStateDisplay::display(JobState state) {
  switch (state) {
    case JobState::none: return QStringLiteral("Waiting");
    case JobState::inProgress: return QStringLiteral("Transfer file");
    case JobState::done: return QStringLiteral("Finished");
    case JobState::error: return QStringLiteral("Error");
    case JobState::paused: break;
  }
  return QString();
}

namespace {

template <typename T>
bool readInteger(const QJsonObject& o, const char* key, T& out, QString& err) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  const auto n = models::json::integer(v);
  if (!n) {
    err = QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key));
    return false;
  }
  out = static_cast<T>(*n);
  return true;
}

bool readBool(const QJsonObject& o, const char* key, bool& out, QString& err) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isBool()) {
    err = QStringLiteral("\"%1\" is not a bool").arg(QLatin1String(key));
    return false;
  }
  out = v.toBool();
  return true;
}

bool readText(const QJsonObject& o, const char* key, QString& out, QString& err) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString()) {
    err = QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key));
    return false;
  }
  out = v.toString();
  return true;
}

}  // namespace

models::Decoded<TransferJobSerdeData> TransferJobSerdeData::fromJson(const QJsonObject& map) {
  TransferJobSerdeData d;
  QString err;
  const QJsonValue id = map.value(QLatin1String("id"));
  if (id.isString()) {
    bool ok = false;
    const int n = id.toString().toInt(&ok);
    d.id = ok ? n : 0;
  } else if (const auto n = models::json::integer(id)) {
    d.id = static_cast<int>(*n);
  }
  if (!readInteger(map, "connId", d.connId, err) || !readText(map, "dataSource", d.dataSource, err) ||
      !readBool(map, "isRemote", d.isRemote, err) || !readInteger(map, "totalSize", d.totalSize, err) ||
      !readInteger(map, "finishedSize", d.finishedSize, err) ||
      !readInteger(map, "transferred", d.transferred, err) || !readBool(map, "done", d.done, err) ||
      !readBool(map, "cancel", d.cancel, err) || !readText(map, "error", d.error, err)) {
    return tl::unexpected(err);
  }
  return d;
}

}  // namespace kestrine::ui
