#include "common/widgets/custom_password/validation_rules.h"

#include <QChar>

namespace kestrine::ui::custom_password {

namespace {

QString tr0(const Translator& tr, const QString& key) { return tr ? tr(key) : key; }

// Each code point of the value, surrogate pairs joined.
template <typename Test>
bool anyCodePoint(const QString& value, Test test) {
  for (const char32_t c : value.toUcs4()) {
    if (test(c)) return true;
  }
  return false;
}

}  // namespace

RegexValidationRule::RegexValidationRule(const Translator& tr, const QString& label, const QString& pattern)
    : ValidationRule(tr0(tr, label)), regex_(pattern) {}

bool RegexValidationRule::validate(const QString& value) const {
  return !value.isEmpty() && regex_.match(value).hasMatch();
}

LengthRangeValidationRule::LengthRangeValidationRule(const Translator& tr, int min, int max)
    : ValidationRule(tr0(tr, QStringLiteral("length %min% to %max%"))
                         .replace(QStringLiteral("%min%"), QString::number(min))
                         .replace(QStringLiteral("%max%"), QString::number(max))),
      min_(min),
      max_(max) {}

bool LengthRangeValidationRule::validate(const QString& value) const {
  return value.size() >= min_ && value.size() <= max_;
}

MinCharactersValidationRule::MinCharactersValidationRule(const Translator& tr, int min)
    : ValidationRule(tr0(tr, QStringLiteral("length>=") + QString::number(min))), min_(min) {}

bool MinCharactersValidationRule::validate(const QString& value) const { return value.size() >= min_; }

DigitValidationRule::DigitValidationRule(const Translator& tr) : ValidationRule(tr0(tr, QStringLiteral("digit"))) {}

bool DigitValidationRule::validate(const QString& value) const {
  for (const QChar c : value) {
    if (c >= u'0' && c <= u'9') return true;
  }
  return false;
}

UppercaseValidationRule::UppercaseValidationRule(const Translator& tr)
    : ValidationRule(tr0(tr, QStringLiteral("uppercase"))) {}

bool UppercaseValidationRule::validate(const QString& value) const {
  return anyCodePoint(value, [](char32_t c) { return QChar::toUpper(c) == c && QChar::toLower(c) != c; });
}

LowercaseValidationRule::LowercaseValidationRule(const Translator& tr)
    : ValidationRule(tr0(tr, QStringLiteral("lowercase"))) {}

bool LowercaseValidationRule::validate(const QString& value) const {
  return anyCodePoint(value, [](char32_t c) { return QChar::toLower(c) == c && QChar::toUpper(c) != c; });
}

ValidationRules permanentPasswordRules(const Translator& tr) {
  ValidationRules rules;
  rules.push_back(std::make_unique<DigitValidationRule>(tr));
  rules.push_back(std::make_unique<UppercaseValidationRule>(tr));
  rules.push_back(std::make_unique<LowercaseValidationRule>(tr));
  rules.push_back(std::make_unique<MinCharactersValidationRule>(tr, 8));
  return rules;
}

ValidationRules changeIdRules(const Translator& tr) {
  ValidationRules rules;
  rules.push_back(std::make_unique<RegexValidationRule>(tr, QStringLiteral("starts with a letter"),
                                                        QStringLiteral("^[a-zA-Z]")));
  rules.push_back(std::make_unique<LengthRangeValidationRule>(tr, 6, 16));
  rules.push_back(std::make_unique<RegexValidationRule>(tr, QStringLiteral("allowed characters"),
                                                        QStringLiteral("^[\\w-]*$")));
  return rules;
}

}  // namespace kestrine::ui::custom_password
