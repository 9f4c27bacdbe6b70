// The rules a value typed into a dialog is checked against, each shown as a chip with its name.
// Rules hold only their parameters; the dialog that uses them makes its list once when it opens.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kestrine::ui::custom_password {

using Translator = std::function<QString(const QString&)>;

class ValidationRule {
 public:
  virtual ~ValidationRule() = default;
  // The chip's text, already translated.
  const QString& name() const { return name_; }
  virtual bool validate(const QString& value) const = 0;

 protected:
  explicit ValidationRule(QString name) : name_(std::move(name)) {}

 private:
  QString name_;
};

using ValidationRules = std::vector<std::unique_ptr<ValidationRule>>;

// Met when the value is not empty and the pattern finds a match in it. The pattern is matched
// case-sensitively and without Unicode properties (`\w` is ASCII letters, digits and "_").
class RegexValidationRule : public ValidationRule {
 public:
  RegexValidationRule(const Translator& tr, const QString& label, const QString& pattern);
  bool validate(const QString& value) const override;

 private:
  QRegularExpression regex_;
};

// Lengths count UTF-16 code units; both bounds are included.
class LengthRangeValidationRule : public ValidationRule {
 public:
  LengthRangeValidationRule(const Translator& tr, int min, int max);
  bool validate(const QString& value) const override;
  int min() const { return min_; }
  int max() const { return max_; }

 private:
  int min_, max_;
};

class MinCharactersValidationRule : public ValidationRule {
 public:
  MinCharactersValidationRule(const Translator& tr, int min);
  bool validate(const QString& value) const override;

 private:
  int min_;
};

class DigitValidationRule : public ValidationRule {
 public:
  explicit DigitValidationRule(const Translator& tr);
  bool validate(const QString& value) const override;
};

// Some code point c of the value has upper(c) = c and lower(c) != c.
class UppercaseValidationRule : public ValidationRule {
 public:
  explicit UppercaseValidationRule(const Translator& tr);
  bool validate(const QString& value) const override;
};

// Some code point c of the value has lower(c) = c and upper(c) != c.
class LowercaseValidationRule : public ValidationRule {
 public:
  explicit LowercaseValidationRule(const Translator& tr);
  bool validate(const QString& value) const override;
};

// The two lists in use, in their order: the permanent password's and the id's.
ValidationRules permanentPasswordRules(const Translator& tr);
ValidationRules changeIdRules(const Translator& tr);

}  // namespace kestrine::ui::custom_password
