#include "common/widgets/dialog/code_field_logic.h"

namespace kestrine::ui::dialog {

bool isAllDigits(const QString& text) {
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

bool is2FaReady(const QString& text) { return text.size() == kCodeLength && isAllDigits(text); }

CodeFieldStep twoFaStep(const QString& text, const std::optional<QString>& ownError, const QString& message) {
  if (text.size() > kCodeLength) return {message, true, false};
  if (isAllDigits(text)) {
    if (is2FaReady(text)) return {ownError, false, true};
    if (ownError) return {std::nullopt, true, false};
    return {ownError, false, false};
  }
  return {message, true, false};
}

CodeFieldStep emailCodeStep(const QString& text, const std::optional<QString>& ownError, const QString& message) {
  if (text.size() > kCodeLength) return {message, true, false};
  if (text.size() == kCodeLength) return {ownError, false, true};
  if (ownError) return {std::nullopt, true, false};
  return {ownError, false, false};
}

bool trimmedTextChanged(const QString& text, const QString& lastSeenTrimmed) {
  return text.trimmed() != lastSeenTrimmed;
}

InputFilter allowFilter(const QRegularExpression& pattern) {
  return [pattern](const QString& edited) {
    QString kept;
    auto it = pattern.globalMatch(edited);
    while (it.hasNext()) kept += it.next().captured(0);
    return kept;
  };
}

InputFilter digitsOnlyFilter() { return allowFilter(QRegularExpression(QStringLiteral("[0-9]"))); }

}  // namespace kestrine::ui::dialog
