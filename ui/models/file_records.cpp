// The listings a session's core sends ("file_dir" values), read with Qt Core alone so that
// anything reading them needs no widgets.
#include <QJsonArray>
#include <QJsonDocument>

#include <climits>

#include "models/file_model.h"

namespace kestrine::ui {

namespace {

int64_t integerField(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  constexpr qint64 kNone = LLONG_MIN;
  const qint64 i = v.isDouble() ? v.toInteger(kNone) : kNone;
  if (i == kNone) throw FileReadError(QStringLiteral("\"%1\" is missing or not an integer").arg(QLatin1String(key)).toStdString());
  return i;
}

QString textField(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) throw FileReadError(QStringLiteral("\"%1\" is missing or not a text").arg(QLatin1String(key)).toStdString());
  return v.toString();
}

}  // namespace

Entry Entry::fromJson(const QJsonObject& o) {
  Entry e;
  e.entryType = static_cast<int>(integerField(o, "entry_type"));
  e.modifiedTime = integerField(o, "modified_time");
  e.name = textField(o, "name");
  e.size = integerField(o, "size");
  return e;
}

FileDirectory FileDirectory::fromJson(const QJsonObject& o) {
  FileDirectory d;
  d.id = integerField(o, "id");
  d.path = textField(o, "path");
  const QJsonValue entries = o.value(QLatin1String("entries"));
  if (!entries.isArray()) throw FileReadError("\"entries\" is missing or not a list");
  const QJsonArray list = entries.toArray();
  d.entries.reserve(list.size());
  for (const QJsonValue& v : list) {
    if (!v.isObject()) throw FileReadError("an entry is not an object");
    d.entries.append(std::make_shared<Entry>(Entry::fromJson(v.toObject())));
  }
  return d;
}

DecodedDirectory decodeDirectory(const QString& jsonText) {
  DecodedDirectory out;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(jsonText.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    out.error = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("listing is not an object");
    return out;
  }
  const QJsonObject o = doc.object();
  try {
    out.id = integerField(o, "id");
    out.path = textField(o, "path");
    out.identified = true;
    out.directory = FileDirectory::fromJson(o);
  } catch (const FileReadError& e) {
    out.error = QString::fromUtf8(e.what());
  }
  return out;
}

}  // namespace kestrine::ui
