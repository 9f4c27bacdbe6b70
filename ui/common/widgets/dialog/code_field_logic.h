// What the code fields decide on each change of their trimmed text, as pure functions of the
// text and the field's own error, so the dialogs and their tests share one set of rules.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>

namespace kestrine::ui::dialog {

inline const QString k2FaCodeMessage = QStringLiteral("2FA code must be 6 digits.");
inline const QString kEmailCodeMessage = QStringLiteral("Email verification code must be 6 characters.");
inline constexpr int kCodeLength = 6;

// Every UTF-16 unit is "0".."9"; true for the empty text.
bool isAllDigits(const QString& text);
// Exactly six units, all digits; the text is not trimmed.
bool is2FaReady(const QString& text);

// The field's next own error, whether it must be redrawn and whether the code is complete.
struct CodeFieldStep {
  std::optional<QString> error;
  bool rebuild = false;
  bool ready = false;
  bool operator==(const CodeFieldStep&) const = default;
};

// `message` is the field's own message, translated once when it is made.
CodeFieldStep twoFaStep(const QString& text, const std::optional<QString>& ownError, const QString& message);
CodeFieldStep emailCodeStep(const QString& text, const std::optional<QString>& ownError, const QString& message);

// The handler runs only when the trimmed text differs from the last trimmed text seen.
bool trimmedTextChanged(const QString& text, const QString& lastSeenTrimmed);

// A filter applied to every edit the user makes, typed or pasted; the program's own texts pass.
using InputFilter = std::function<QString(const QString& edited)>;
// Keeps what the pattern matches, one match after the other, and drops the rest.
InputFilter allowFilter(const QRegularExpression& pattern);
InputFilter digitsOnlyFilter();

}  // namespace kestrine::ui::dialog
