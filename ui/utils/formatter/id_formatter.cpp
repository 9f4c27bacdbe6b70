#include "utils/formatter/id_formatter.h"

#include <QRegularExpression>

#include <algorithm>

namespace kestrine::ui {

namespace {

// An optional sign, then decimal digits or "0x" and hexadecimal digits.
bool isInteger(const QString& text) {
  static const QRegularExpression integer(QStringLiteral("^[+-]?(?:[0-9]+|0[xX][0-9a-fA-F]+)$"));
  return integer.match(text).hasMatch();
}

}  // namespace

QString trimID(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    // The white space of regular expressions: Unicode spaces and the byte-order mark.
    if (!c.isSpace() && c != QChar(0xFEFF)) out.append(c);
  }
  return out;
}

QString formatID(const QString& id) {
  QString digits = trimID(id);
  QString suffix;
  if (digits.endsWith(QStringLiteral("\\r")) || digits.endsWith(QStringLiteral("/r"))) {
    suffix = digits.right(2);
    digits.chop(2);
  }
  if (!isInteger(digits)) return id;
  if (digits.size() <= 3) return digits + suffix;
  QStringList groups;
  qsizetype first = digits.size() % 3;
  if (first == 0) first = 3;
  groups << digits.left(first);
  for (qsizetype i = first; i < digits.size(); i += 3) groups << digits.mid(i, 3);
  return groups.join(QLatin1Char(' ')) + suffix;
}

IdEdit formatIdEdit(const QString& oldText, const QString& newText, int newCursor) {
  if (newText.isEmpty()) return {QString(), 0};
  if (newText == oldText) return {newText, newCursor};
  const QString text = formatID(newText);
  const int cursor = static_cast<int>(text.size()) + newCursor - static_cast<int>(newText.size());
  return {text, std::clamp(cursor, 0, static_cast<int>(text.size()))};
}

}  // namespace kestrine::ui
