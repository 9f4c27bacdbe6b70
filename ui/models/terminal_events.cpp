#include "models/terminal_events.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

#include "models/model/model_log.h"
#include "models/terminal_model.h"

namespace kestrine::ui::model {

namespace {

void eventsLogLine(const QString& line) { qCDebug(lcSession).noquote() << QStringLiteral("[TerminalModel] ") + line; }

int terminalIntField(const QJsonObject& event, const char* key) {
  const QString name = QLatin1String(key);
  if (!event.contains(name)) {
    eventsLogLine(QStringLiteral("Event does not contain ") + name);
    return 0;
  }
  const QJsonValue v = event.value(name);
  if (const auto i = terminalInteger(v)) return *i;
  if (v.isString()) {
    bool ok = false;
    const int parsed = v.toString().trimmed().toInt(&ok);
    if (ok) return parsed;
    eventsLogLine(QStringLiteral("Failed to parse %1 as integer: %2. Expected a numeric string.").arg(name, v.toString()));
    return 0;
  }
  eventsLogLine(QStringLiteral("Unexpected %1 type: %2, value: %3. Expected int or String.").arg(name, terminalValueTypeName(v), terminalValueText(v)));
  return 0;
}

}  // namespace

QString terminalValueTypeName(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("double");
    case QJsonValue::String: return QStringLiteral("String");
    case QJsonValue::Array: return QStringLiteral("List");
    case QJsonValue::Object: return QStringLiteral("Map");
    case QJsonValue::Null: return QStringLiteral("Null");
    default: return QStringLiteral("undefined");
  }
}

// A value as a log line or a message shows it.
QString terminalValueText(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const double d = v.toDouble();
      if (d == std::floor(d) && std::abs(d) < 1e15) return QString::number(static_cast<qint64>(d));
      return QString::number(d);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return QStringLiteral("null");
  }
}

std::optional<int> terminalInteger(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(d);
}

// ---- reading events ----

int TerminalModel::getTerminalIdFromEvt(const QJsonObject& event) { return terminalIntField(event, "terminal_id"); }

int TerminalModel::getExitCodeFromEvt(const QJsonObject& event) { return terminalIntField(event, "exit_code"); }

bool TerminalModel::getSuccessFromEvt(const QJsonObject& event) {
  if (!event.contains(QLatin1String("success"))) {
    eventsLogLine(QStringLiteral("Event does not contain success"));
    return false;
  }
  const QJsonValue v = event.value(QLatin1String("success"));
  if (v.isBool()) return v.toBool();
  if (v.isString()) return v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
  eventsLogLine(QStringLiteral("Unexpected success type: %1, value: %2. Expected bool or String.").arg(terminalValueTypeName(v), terminalValueText(v)));
  return false;
}

}  // namespace kestrine::ui::model
