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

namespace kestrine::ui::model {

inline QString eventText(const QJsonObject& event) {
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}
// One line per call that reaches a model not built yet.
inline void standinCall(const char* what, const QString& got = {}) {
  qCInfo(lcStandin).noquote() << QLatin1String(what) + QStringLiteral(": ") + got;
}

}  // namespace kestrine::ui::model
