// The state of a file job and the record of an incoming transfer in the connection manager's
// file log; shared by the file-transfer job list and that log.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>

namespace kestrine::ui {

enum class JobState { none, inProgress, done, error, paused };

struct JobStateDisplay {
  // The translation key shown for a state ("" for paused).
  static QString display(JobState state) {
    switch (state) {
      case JobState::none: return QStringLiteral("Waiting");
      case JobState::inProgress: return QStringLiteral("Transfer file");
      case JobState::done: return QStringLiteral("Finished");
      case JobState::error: return QStringLiteral("Error");
      case JobState::paused: return QString();
    }
    return QString();
  }
};

struct TransferJobSerdeData {
  int64_t connId = 0;
  int64_t id = 0;
  QString dataSource;
  bool isRemote = false;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;

  // Missing or null keys take their defaults; a present value of another type fails the record,
  // except "id", which also takes a decimal text (anything else there reads 0).
  static std::optional<TransferJobSerdeData> fromJson(const QJsonObject& o) {
    TransferJobSerdeData d;
    bool ok = true;
    auto integer = [&](const char* key, int64_t& out) {
      const QJsonValue v = o.value(QLatin1String(key));
      if (v.isUndefined() || v.isNull()) return;
      const double x = v.toDouble();
      if (!v.isDouble() || x != std::floor(x)) {
        ok = false;
        return;
      }
      out = v.toInteger();
    };
    auto boolean = [&](const char* key, bool& out) {
      const QJsonValue v = o.value(QLatin1String(key));
      if (v.isUndefined() || v.isNull()) return;
      if (!v.isBool()) ok = false;
      else out = v.toBool();
    };
    auto text = [&](const char* key, QString& out) {
      const QJsonValue v = o.value(QLatin1String(key));
      if (v.isUndefined() || v.isNull()) return;
      if (!v.isString()) ok = false;
      else out = v.toString();
    };
    integer("connId", d.connId);
    const QJsonValue id = o.value(QLatin1String("id"));
    if (id.isDouble()) {
      d.id = id.toInteger();
    } else if (id.isString()) {
      bool parsed = false;
      const qlonglong n = id.toString().toLongLong(&parsed);
      d.id = parsed ? n : 0;
    }
    text("dataSource", d.dataSource);
    boolean("isRemote", d.isRemote);
    integer("totalSize", d.totalSize);
    integer("finishedSize", d.finishedSize);
    integer("transferred", d.transferred);
    boolean("done", d.done);
    boolean("cancel", d.cancel);
    text("error", d.error);
    if (!ok) return std::nullopt;
    return d;
  }
};

}  // namespace kestrine::ui
