/*
 * Reads a terminal id out of a session event, taking a JSON number or a numeric text. A missing,
 * fractional, out-of-range or unparsable value gives 0 and a debug line, so a caller cannot tell a
 * failure from an id that really is 0.
 */
#include "models/model/terminal_model.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

int32_t TerminalModel::getTerminalIdFromEvt(const QJsonObject& event) {
  if (!event.contains(QLatin1String("terminal_id"))) {
    qCDebug(lcSession) << "[TerminalModel] Event does not contain terminal_id";
    return 0;
  }
  const QJsonValue v = event.value(QLatin1String("terminal_id"));
  if (v.isDouble()) {
    const double d = v.toDouble();
    // The range is checked before the cast, because converting a double that int32_t cannot hold
    // is undefined. 3.0 gives 3, while 3.5 and 3e9 fall through to the last log line.
    if (d == std::floor(d) && d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(d);
  } else if (v.isString()) {
    bool ok = false;
    const int32_t id = v.toString().toInt(&ok);
    if (ok) return id;
    qCDebug(lcSession).noquote() << QStringLiteral(
                                        "[TerminalModel] Failed to parse terminal_id as integer: %1. Expected a numeric string.")
                                        .arg(v.toString());
    return 0;
  }
  qCDebug(lcSession).noquote()
      << QStringLiteral("[TerminalModel] Unexpected terminal_id type: %1, value: %2. Expected int or String.")
             .arg(v.isDouble() ? QStringLiteral("double") : QStringLiteral("other"),
                  QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), v}}).toJson(QJsonDocument::Compact)));
  return 0;
}

}  // namespace kestrine::ui::model
