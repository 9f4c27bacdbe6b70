// Log categories of the session models.
#pragma once

#include <QLoggingCategory>

namespace kestrine::ui::model {

Q_DECLARE_LOGGING_CATEGORY(lcSession)
// Models whose behaviour belongs to other parts of the window and is not built yet: they only log
// what reaches them, one line per call, "<Model>.<operation>: <what it got>".
Q_DECLARE_LOGGING_CATEGORY(lcStandin)

}  // namespace kestrine::ui::model

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "utils/launch.h"

namespace kestrine::ui::model {

// An event as a log line shows it: "password" and "key" members redacted, and so are the
// password and key of a link under "url".
inline QString eventText(QJsonObject event) {
  if (event.value(QLatin1String("url")).isString())
    event.insert(QStringLiteral("url"), redactLink(event.value(QLatin1String("url")).toString()));
  return redactJsonArgs(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}
// One line per call that reaches a model not built yet.
inline void standinCall(const char* what, const QString& got = {}) {
  qCInfo(lcStandin).noquote() << QLatin1String(what) + QStringLiteral(": ") + got;
}

}  // namespace kestrine::ui::model
