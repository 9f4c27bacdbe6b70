// The rules of the password and id dialogs: when each is met, their chip names and colours.
#include <gtest/gtest.h>

#include "common/widgets/custom_password/rule_chips.h"
#include "common/widgets/custom_password/validation_rules.h"

namespace kestrine::ui::custom_password::testing {
namespace {

const Translator identity = [](const QString& k) { return k; };

TEST(ValidationRules, EachRuleMeetsExactlyItsValues) {
  const LengthRangeValidationRule range(identity, 6, 16);
  const MinCharactersValidationRule min8(identity, 8);
  const DigitValidationRule digit(identity);
  const UppercaseValidationRule upper(identity);
  const LowercaseValidationRule lower(identity);
  const ValidationRules id = changeIdRules(identity);
  const ValidationRule& startsWithLetter = *id[0];
  const ValidationRule& allowed = *id[2];
  const RegexValidationRule lowerStart(identity, QStringLiteral("x"), QStringLiteral("^[a-z]"));
  struct Row {
    const char* what;
    const ValidationRule& rule;
    QString value;
    bool met;
  };
  const Row rows[] = {
      {"range: empty", range, "", false},
      {"range: 5", range, "abcde", false},
      {"range: 6", range, "abcdef", true},
      {"range: 16", range, QString(16, u'a'), true},
      {"range: 17", range, QString(17, u'a'), false},
      // An emoji is two UTF-16 units.
      {"range: 4 letters and an emoji are 6 units", range, QStringLiteral("abcd\U0001F600"), true},
      {"min 8: empty", min8, "", false},
      {"min 8: 7", min8, "abcdefg", false},
      {"min 8: 8", min8, "abcdefgh", true},
      {"min 8: 4 emoji are 8 units", min8, QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600"), true},
      {"digit: empty", digit, "", false},
      {"digit: letters", digit, "abcDEF", false},
      {"digit: one digit", digit, "abc4", true},
      {"digit: Arabic-Indic digit is not 0-9", digit, QStringLiteral("\u0663"), false},
      {"upper: empty", upper, "", false},
      {"upper: upper only", upper, "ABC", true},
      {"lower: upper only", lower, "ABC", false},
      {"upper: digits only", upper, "123", false},
      {"lower: digits only", lower, "123", false},
      {"upper: letters without case", upper, QStringLiteral("\u4E2D\u6587"), false},
      {"lower: letters without case", lower, QStringLiteral("\u4E2D\u6587"), false},
      {"lower: accented lower", lower, QStringLiteral("\u00E9"), true},
      // A capital outside the basic plane: tested per code point, not per UTF-16 unit.
      {"upper: Deseret capital", upper, QStringLiteral("\U00010400"), true},
      {"lower: Deseret small", lower, QStringLiteral("\U00010428"), true},
      {"starts with a letter: empty", startsWithLetter, "", false},
      {"starts with a letter: leading blank", startsWithLetter, " abc", false},
      {"starts with a letter: digit first", startsWithLetter, "1abc", false},
      {"starts with a letter: accented first is no ASCII letter", startsWithLetter, QStringLiteral("\u00E9abc"), false},
      {"starts with a letter: letter", startsWithLetter, "abc", true},
      {"allowed: empty", allowed, "", false},
      {"allowed: letters digits _ -", allowed, "ab_1-C", true},
      {"allowed: dot", allowed, "ab.c", false},
      {"allowed: blank", allowed, "ab c", false},
      {"allowed: \\w is not Unicode-aware", allowed, QStringLiteral("ab\u00E9"), false},
      {"regex: case-sensitive", lowerStart, "Abc", false},
      {"regex: case-sensitive match", lowerStart, "abc", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.rule.validate(row.value), row.met) << row.what;
  }
}

TEST(ValidationRules, TheEmptyValueMeetsNoRuleOfEitherList) {
  for (const auto& list : {permanentPasswordRules(identity), changeIdRules(identity)}) {
    for (const auto& rule : list) EXPECT_FALSE(rule->validate(QString())) << rule->name().toStdString();
  }
}

TEST(ValidationRules, NamesAreTranslatedKeys) {
  const Translator german = [](const QString& k) {
    if (k == QLatin1String("length %min% to %max%")) return QStringLiteral("Länge %min% bis %max% (%min%)");
    return QStringLiteral("<%1>").arg(k);
  };
  QStringList names;
  for (const auto& r : changeIdRules(german)) names << r->name();
  for (const auto& r : permanentPasswordRules(german)) names << r->name();
  EXPECT_EQ(names, (QStringList{"<starts with a letter>", "Länge 6 bis 16 (6)", "<allowed characters>", "<digit>",
                                "<uppercase>", "<lowercase>", "<length>=8>"}));
}

TEST(RuleChips, OneChipPerRuleColouredByWhetherItIsMet) {
  const ValidationRules rules = permanentPasswordRules(identity);
  RuleChips chips(rules);
  ASSERT_EQ(chips.chips().size(), 4);
  chips.check(QStringLiteral("abc1"));  // digit and lower met; upper and length not
  const QList<bool> expected{true, false, true, false};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chips.isMet(i), expected[i]);
    EXPECT_EQ(chips.chips()[i]->text(), rules[static_cast<size_t>(i)]->name());
    const ChipColors c = chipColors(expected[i]);
    EXPECT_TRUE(chips.chips()[i]->styleSheet().contains(c.text.name()));
    EXPECT_TRUE(chips.chips()[i]->styleSheet().contains(c.background.name()));
  }
  EXPECT_EQ(chipColors(true).text, QColor(0x0A9471));
  EXPECT_EQ(chipColors(true).background, QColor(0xD0F7ED));
  EXPECT_EQ(chipColors(false).text, QColor(0xC6569D));
  EXPECT_EQ(chipColors(false).background, QColor(0xF7CDE8));
  // Narrow: the chips wrap onto more lines instead of being cut.
  EXPECT_GT(chips.heightForWidth(chips.minimumSizeHint().width()), chips.heightForWidth(2000));
}

}  // namespace
}  // namespace kestrine::ui::custom_password::testing
