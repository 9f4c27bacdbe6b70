#include "models/login_options.h"

#include <QJsonObject>
#include <QString>

#include <stdexcept>

#include "models/json_read.h"

namespace kestrine::ui {

QJsonArray oidcOptionsFromList(const QJsonArray& list) {
  for (const QJsonValue& v : list) {
    if (!v.isString()) throw std::runtime_error("a login option is not a text");
  }
  const QString common = QStringLiteral("common-oidc/");
  const QString single = QStringLiteral("oidc/");
  for (const QJsonValue& v : list) {
    const QString entry = v.toString();
    if (!entry.startsWith(common)) continue;
    auto options = models::json::parseArray(entry.mid(common.size()));
    if (!options) throw std::runtime_error(options.error().toStdString());
    return *options;
  }
  QJsonArray out;
  for (const QJsonValue& v : list) {
    const QString entry = v.toString();
    if (entry.startsWith(single)) out.append(QJsonObject{{QStringLiteral("name"), entry.mid(single.size())}});
  }
  return out;
}

}  // namespace kestrine::ui
