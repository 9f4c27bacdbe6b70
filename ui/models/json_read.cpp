#include "models/json_read.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrine::models::json {

namespace {

Decoded<QJsonDocument> parse(const QString& text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return tl::unexpected(error.errorString());
  return doc;
}

QString typeError(const QString& key, const char* wanted) {
  return QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(wanted));
}

}  // namespace

Decoded<QJsonObject> parseObject(const QString& text) {
  auto doc = parse(text);
  if (!doc) return tl::unexpected(doc.error());
  if (!doc->isObject()) return tl::unexpected(QStringLiteral("not a JSON object"));
  return doc->object();
}

Decoded<QJsonArray> parseArray(const QString& text) {
  auto doc = parse(text);
  if (!doc) return tl::unexpected(doc.error());
  if (!doc->isArray()) return tl::unexpected(QStringLiteral("not a JSON array"));
  return doc->array();
}

std::optional<qint64> integer(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // toInteger answers its default for anything that is not a whole qint64: two defaults tell.
  const qint64 a = value.toInteger(0);
  const qint64 b = value.toInteger(1);
  if (a != b) return std::nullopt;
  return a;
}

Decoded<QString> optionalText(const QJsonObject& object, const QString& key) {
  const QJsonValue v = object.value(key);
  if (v.isUndefined()) return QString();
  if (!v.isString()) return tl::unexpected(typeError(key, "a text"));
  return v.toString();
}

Decoded<QString> requiredText(const QJsonObject& object, const QString& key) {
  if (!object.contains(key)) return tl::unexpected(QStringLiteral("\"%1\" is missing").arg(key));
  return optionalText(object, key);
}

QStringList itemsAsText(const QJsonArray& array) {
  QStringList out;
  for (const QJsonValue& v : array) out << (v.isString() ? v.toString() : v.isNull() ? QString() : compact(v));
  return out;
}

QString compact(const QJsonValue& value) {
  if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  // A scalar: wrap it so the document writer spells it, then strip the brackets.
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

}  // namespace kestrine::models::json
