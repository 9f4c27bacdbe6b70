#include "common/widgets/dialog/whitelist_logic.h"

#include <arpa/inet.h>

#include <QRegularExpression>
#include <QStringList>

namespace kestrine::ui::dialog {

namespace {

bool isEmptyList(const QString& value, const QString& emptyValue) {
  return value.trimmed().isEmpty() || value == emptyValue || value == QLatin1String(",");
}

}  // namespace

bool validIpEntry(const QString& entry) {
  static const QRegularExpression ipv4(QStringLiteral(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.)"
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0))"
      R"((\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)"));
  if (ipv4.match(entry).hasMatch()) return true;
  static const QRegularExpression ipv6Prefix(QStringLiteral(R"(^([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])$)"));
  const qsizetype slash = entry.indexOf(u'/');
  const QString address = slash < 0 ? entry : entry.left(slash);
  if (slash >= 0 && !ipv6Prefix.match(entry.mid(slash + 1)).hasMatch()) return false;
  // A zone ("%eth0") names an interface of one machine, not an address a peer comes from.
  if (!address.contains(u':') || address.contains(u'%') || address.contains(QChar(u'\0'))) return false;
  // The system's strict parser: at most eight groups of at most four digits, one "::".
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.toUtf8().constData(), &parsed) == 1;
}

bool validIdEntry(const QString& entry) {
  for (const char32_t c : entry.toUcs4()) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

WhitelistParse parseWhitelist(WhitelistKind kind, const QString& typed, const QString& emptyValue,
                              const QString& translatedInvalid) {
  const QString text = typed.trimmed();
  QString value;
  if (!text.isEmpty()) {
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    QStringList pieces = text.split(separators);
    if (kind == WhitelistKind::id) pieces.removeAll(QString());
    for (const QString& piece : pieces) {
      const bool ok = kind == WhitelistKind::ip ? validIpEntry(piece) : validIdEntry(piece);
      if (!ok) return {std::nullopt, translatedInvalid + u' ' + piece};
    }
    value = pieces.join(u',');
  }
  if (value.trimmed().isEmpty()) value = emptyValue;
  return {value, {}};
}

QString whitelistFieldText(const QString& stored, const QString& emptyValue) {
  if (stored == emptyValue) return {};
  return stored.split(u',').join(u'\n');
}

bool whitelistEmptied(const QString& stored, const QString& next, const QString& emptyValue) {
  return isEmptyList(next, emptyValue) && !isEmptyList(stored, emptyValue);
}

}  // namespace kestrine::ui::dialog
