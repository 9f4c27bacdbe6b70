// Reading the values of a terminal session's "terminal_response" events, with Qt Core alone so
// that anything reading them needs no widgets.
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrine::ui::model {

// "bool", "double", "String", "List", "Map", "Null" or "undefined", as the log names a value's type.
QString terminalValueTypeName(const QJsonValue& v);
// A value as a log line or a message shows it.
QString terminalValueText(const QJsonValue& v);
// A JSON number that is a whole number within int.
std::optional<int> terminalInteger(const QJsonValue& v);

}  // namespace kestrine::ui::model
