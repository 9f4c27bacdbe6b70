// Reading the JSON texts that core answers carry. Every reader answers "nothing" instead of
// throwing: a text that does not decode is the caller's default, never a crash.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

#include <tl/expected.hpp>

namespace kestrine::models {

template <typename T>
using Decoded = tl::expected<T, QString>;

namespace json {

Decoded<QJsonObject> parseObject(const QString& text);
Decoded<QJsonArray> parseArray(const QString& text);

// A JSON number that is a whole number representable as qint64.
std::optional<qint64> integer(const QJsonValue& value);

// The member as text: missing reads as "", any other type is a decoding error naming the key.
Decoded<QString> optionalText(const QJsonObject& object, const QString& key);
// The member as text, required.
Decoded<QString> requiredText(const QJsonObject& object, const QString& key);

// Items of an array taken as text (numbers and booleans in their JSON spelling, null as "").
QStringList itemsAsText(const QJsonArray& array);

QString compact(const QJsonValue& value);

}  // namespace json
}  // namespace kestrine::models
