// The dialog fields: the code fields' change rules as pure steps and as the user types, the caller's
// error over the field's own, the password field's hiding, and that nothing typed reaches a log.
#include <QApplication>
#include <QTest>
#include <QToolTip>

#include "common/widgets/dialog/code_field_logic.h"
#include "common/widgets/dialog/info_tooltip_icon.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "dialog_test_support.h"

namespace kestrine::ui::dialog::testing {
namespace {

using kestrine::ui::testing::LogCapture;
using kestrine::ui::testing::settle;

const QString kMsg = k2FaCodeMessage;
const QString kEmailMsg = kEmailCodeMessage;

TEST(CodeFieldSteps, TwoFactorAndEmailDecisions) {
  using Own = std::optional<QString>;
  struct Row {
    const char* what;
    bool email;
    QString text;
    Own own;
    CodeFieldStep step;
  };
  const Row rows[] = {
      {"2fa: five digits, no error", false, "12345", {}, {{}, false, false}},
      {"2fa: five digits clear the error", false, "12345", kMsg, {{}, true, false}},
      {"2fa: six digits are ready, error kept", false, "123456", kMsg, {kMsg, false, true}},
      {"2fa: six digits are ready", false, "123456", {}, {{}, false, true}},
      {"2fa: seven digits", false, "1234567", {}, {kMsg, true, false}},
      {"2fa: a letter", false, "12a", {}, {kMsg, true, false}},
      {"2fa: blanks count for the length", false, " 123456", {}, {kMsg, true, false}},
      {"2fa: empty is all digits", false, "", kMsg, {{}, true, false}},
      {"email: six of any kind are ready", true, "a1-B2!", {}, {{}, false, true}},
      {"email: seven", true, "abcdefg", {}, {kEmailMsg, true, false}},
      {"email: five clear the error", true, "abcde", kEmailMsg, {{}, true, false}},
      {"email: five, no error", true, "abcde", {}, {{}, false, false}},
  };
  for (const Row& r : rows) {
    const CodeFieldStep got = r.email ? emailCodeStep(r.text, r.own, kEmailMsg) : twoFaStep(r.text, r.own, kMsg);
    EXPECT_EQ(got, r.step) << r.what;
  }
  EXPECT_TRUE(isAllDigits(QString()));
  EXPECT_FALSE(isAllDigits(QStringLiteral("12\u0663")));  // a digit, but not 0-9
  EXPECT_TRUE(is2FaReady(QStringLiteral("000000")));
  EXPECT_FALSE(is2FaReady(QStringLiteral("00000 ")));
  EXPECT_EQ(digitsOnlyFilter()(QStringLiteral("1a2 b3\u0663")), QStringLiteral("123"));
}

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(480, 360);
    window_.show();
  }
  void TearDown() override { settle(); }
  // A key typed into the field, as the user would.
  static void type(QLineEdit* input, const QString& keys) { QTest::keyClicks(input, keys); }
  static void backspace(QLineEdit* input) { QTest::keyClick(input, Qt::Key_Backspace); }

  QWidget window_;
};

// Typing into a two-factor field: its message, its ready callback and its change callback.
TEST_F(FieldTest, TwoFactorFieldSequence) {
  TextController code;
  int changed = 0, ready = 0;
  auto* field = new Dialog2FaField(code, [&] { ++changed; }, {std::nullopt, std::nullopt, [&] { ++ready; }}, {},
                                   nullptr, &window_);
  field->show();
  QLineEdit* input = field->input();
  QLabel* error = field->codeField()->field()->errorLabel();
  struct Step {
    const char* what;
    std::function<void()> act;
    QString text;
    int ready;
    std::optional<QString> error;
  };
  const Step steps[] = {
      {"five digits", [&] { type(input, "12345"); }, "12345", 0, {}},
      {"the sixth is ready once", [&] { type(input, "6"); }, "123456", 1, {}},
      {"a seventh shows the message", [&] { type(input, "7"); }, "1234567", 1, kMsg},
      {"back to six is ready again, the message stays", [&] { backspace(input); }, "123456", 2, kMsg},
      {"five clear the message", [&] { backspace(input); }, "12345", 2, {}},
      {"the sixth again", [&] { type(input, "6"); }, "123456", 3, {}},
      {"a pasted text loses its letters", [&] {
         input->selectAll();
         input->insert(QStringLiteral("9a8b7c"));
       }, "987", 3, {}},
      {"a text set by the program with a letter shows the message",
       [&] { code.setText(QStringLiteral("98x")); }, "98x", 3, kMsg},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(code.text(), s.text);
    EXPECT_EQ(input->text(), s.text);
    EXPECT_EQ(ready, s.ready);
    EXPECT_EQ(field->codeField()->ownError(), s.error);
    EXPECT_EQ(error->isVisibleTo(field), s.error.has_value());
    if (s.error) {
      EXPECT_EQ(error->text(), *s.error);
    }
  }
  EXPECT_EQ(changed, 12);  // every change of the trimmed text ran it first (typing "12345" is five)
  EXPECT_EQ(field->codeField()->field()->options().keyboardType, InputKind::number);
  EXPECT_EQ(field->codeField()->field()->titleLabel()->text(), QStringLiteral("2FA code"));
  EXPECT_EQ(field->codeField()->focusTimer().interval(), 50);
}

TEST_F(FieldTest, OnlyAChangeOfTheTrimmedTextRunsTheHandler) {
  TextController code;
  int changed = 0;
  auto* field = new DialogEmailCodeField(code, std::nullopt, [&] { ++changed; }, [] {}, {}, nullptr, &window_);
  field->show();
  code.setText(QStringLiteral("   "));  // blanks only: the trimmed text is still empty
  EXPECT_EQ(changed, 0);
  code.setText(QStringLiteral("abc"));
  EXPECT_EQ(changed, 1);
  code.setSelection(0, 2);  // selection only
  code.setSelection(1, 1);  // caret only
  EXPECT_EQ(changed, 1);
  code.setText(QStringLiteral("abc "));  // a trailing blank
  EXPECT_EQ(changed, 1);
  QTest::keyClick(field->input(), Qt::Key_Home);
  QTest::keyClick(field->input(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(changed, 1);
  code.setText(QStringLiteral("abd "));
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(field->codeField()->lastSeen(), QStringLiteral("abd"));
}

// A dialog that clears a wrong code from its ready callback still hears the same code typed again.
TEST_F(FieldTest, AHandlerThatClearsTheTextLeavesNoStaleLastText) {
  TextController code;
  int ready = 0;
  auto* field = new Dialog2FaField(code, [] {}, {std::nullopt, std::nullopt, [&] {
                                     ++ready;
                                     code.clear();
                                   }}, {}, nullptr, &window_);
  field->show();
  code.setText(QStringLiteral("123456"));
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(code.text(), QString());
  EXPECT_EQ(field->codeField()->lastSeen(), QString());
  code.setText(QStringLiteral("123456"));
  EXPECT_EQ(ready, 2);
}

TEST_F(FieldTest, EmailFieldTakesAnySixCharacters) {
  TextController code;
  int ready = 0;
  auto* field = new DialogEmailCodeField(code, std::nullopt, [] {}, [&] { ++ready; }, {}, nullptr, &window_);
  field->show();
  type(field->input(), "a1B2-c");
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(field->codeField()->ownError());
  type(field->input(), "d");
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(field->codeField()->ownError(), kEmailMsg);
  EXPECT_EQ(field->codeField()->field()->errorLabel()->text(), kEmailMsg);
  EXPECT_EQ(field->codeField()->field()->titleLabel()->text(), QStringLiteral("Verification code"));
  EXPECT_EQ(field->codeField()->field()->helperLabel()->text(), QStringLiteral("verification_tip"));
  EXPECT_EQ(field->codeField()->field()->options().keyboardType, InputKind::visiblePassword);
}

// The dialog's error replaces the field's own until the dialog clears it in its change callback.
TEST_F(FieldTest, TheCallersErrorWins) {
  TextController code;
  Dialog2FaField* field = nullptr;
  const QString wrong = QStringLiteral("Wrong code");
  bool clearOnChange = false;
  field = new Dialog2FaField(code, [&] {
    if (clearOnChange) field->setErrorText(std::nullopt);
  }, {QStringLiteral("Code"), wrong, {}}, {}, nullptr, &window_);
  field->show();
  QLabel* error = field->codeField()->field()->errorLabel();
  EXPECT_EQ(error->text(), wrong);
  EXPECT_EQ(field->codeField()->field()->titleLabel()->text(), QStringLiteral("Code"));
  code.setText(QStringLiteral("1x"));  // the own error is set, the caller's still shows
  EXPECT_EQ(field->codeField()->ownError(), kMsg);
  EXPECT_EQ(error->text(), wrong);
  clearOnChange = true;
  code.setText(QStringLiteral("1y"));
  EXPECT_EQ(error->text(), kMsg);
}

TEST_F(FieldTest, PasswordShowsBulletsUntilTheEyeIsPressed) {
  TextController password;
  const auto tr = [](const QString& k) { return QStringLiteral("[%1]").arg(k); };
  auto* widget = new PasswordWidget(password, {true, {}, {}, {}, {}}, tr, nullptr, &window_);
  widget->show();
  QLineEdit* input = widget->field()->input();
  EXPECT_EQ(widget->field()->titleLabel()->text(), QStringLiteral("[Password]"));
  EXPECT_EQ(input->placeholderText(), QStringLiteral("[Enter your password]"));
  EXPECT_TRUE(widget->focusTimer().isActive());
  EXPECT_EQ(widget->focusTimer().interval(), 50);
  ASSERT_NE(widget->field()->prefixAction(), nullptr);
  type(input, "s3cr");
  EXPECT_EQ(password.text(), QStringLiteral("s3cr"));
  EXPECT_EQ(input->displayText(), QString(4, QChar(kObscuringCharacter)));
  EXPECT_TRUE(input->inputMethodHints().testFlag(Qt::ImhSensitiveData));
  EXPECT_FALSE(widget->eye()->property("shown").toBool());
  widget->eye()->trigger();
  EXPECT_TRUE(widget->visible());
  EXPECT_EQ(input->displayText(), QStringLiteral("s3cr"));
  EXPECT_TRUE(widget->eye()->property("shown").toBool());
  widget->eye()->trigger();
  EXPECT_EQ(input->displayText(), QString(4, QChar(kObscuringCharacter)));
  EXPECT_EQ(password.text(), QStringLiteral("s3cr"));

  // Given texts are translated too; an empty hint shows none; no focus timer without autofocus.
  TextController pin;
  auto* pinWidget = new PasswordWidget(pin, {false, QString(), QStringLiteral("Wrong PIN"), QStringLiteral("PIN"), 4},
                                       tr, nullptr, &window_);
  EXPECT_EQ(pinWidget->field()->titleLabel()->text(), QStringLiteral("[PIN]"));
  EXPECT_TRUE(pinWidget->field()->input()->placeholderText().isEmpty());
  EXPECT_EQ(pinWidget->field()->errorLabel()->text(), QStringLiteral("Wrong PIN"));
  EXPECT_FALSE(pinWidget->focusTimer().isActive());
  pinWidget->show();
  type(pinWidget->field()->input(), "123456");
  EXPECT_EQ(pin.text(), QStringLiteral("1234"));  // the length limit
}

TEST_F(FieldTest, WhatIsTypedNeverReachesALog) {
  LogCapture log;
  TextController password, code, email;
  auto* p = new PasswordWidget(password, {}, {}, nullptr, &window_);
  auto* c = new Dialog2FaField(code, [] {}, {}, {}, nullptr, &window_);
  auto* e = new DialogEmailCodeField(email, std::nullopt, [] {}, [] {}, {}, nullptr, &window_);
  window_.show();
  type(p->field()->input(), "Hunter2Secret");
  p->eye()->trigger();
  type(c->input(), "4711081");
  type(e->input(), "Zq9Xw1Y");
  settle();
  EXPECT_EQ(password.text(), QStringLiteral("Hunter2Secret"));
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(QLatin1String("Hunter2")) || line.contains(QLatin1String("471108")) ||
                 line.contains(QLatin1String("Zq9Xw1")))
        << line.toStdString();
  }
}

TEST_F(FieldTest, TextFieldShowsItsPartsAndItsErrorLine) {
  TextController text(QStringLiteral("hello"));
  DialogTextFieldOptions o;
  o.title = QStringLiteral("Name");
  o.hintText = QStringLiteral("a hint");
  o.helperText = QStringLiteral("help");
  o.errorText = QStringLiteral("bad");
  auto* field = new DialogTextField(text, o, nullptr, &window_);
  field->show();
  settle();
  EXPECT_EQ(field->input()->text(), QStringLiteral("hello"));
  EXPECT_TRUE(field->input()->hasFocus());  // it takes the focus when shown
  QLabel* error = field->errorLabel();
  EXPECT_EQ(error->text(), QStringLiteral("bad"));
  EXPECT_EQ(error->font().pixelSize(), 12);
  EXPECT_TRUE(error->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_GE(error->geometry().top() - field->input()->geometry().bottom(), 8);
  EXPECT_EQ(error->contentsMargins().left(), 12);
  EXPECT_EQ(field->helperLabel()->maximumHeight(), field->helperLabel()->fontMetrics().lineSpacing() * 8);
  field->setErrorText(std::nullopt);
  EXPECT_FALSE(error->isVisibleTo(field));
  text.setText(QStringLiteral("world"));
  EXPECT_EQ(field->input()->text(), QStringLiteral("world"));
}

TEST_F(FieldTest, HelpIconTipWaitsOrOpensOnATap) {
  auto* icon = new InfoTooltipIcon(QStringLiteral("shortcut-passthrough-tip"),
                                   [](const QString& k) { return QStringLiteral("T:") + k; }, nullptr, &window_);
  icon->move(100, 200);
  icon->show();
  EXPECT_EQ(icon->tip(), QStringLiteral("T:shortcut-passthrough-tip"));
  EXPECT_EQ(icon->waitTimer().interval(), 250);
  EXPECT_LT(icon->tipPosition().y(), icon->mapToGlobal(QPoint(0, 0)).y());  // above the icon
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), icon->mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(icon, &enter);
  EXPECT_TRUE(icon->waitTimer().isActive());  // the tip waits for the pointer to rest
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(icon, &leave);
  EXPECT_FALSE(icon->waitTimer().isActive());
  EXPECT_FALSE(QToolTip::isVisible());
  QTest::mouseClick(icon, Qt::LeftButton);  // a tap shows it without the wait (the fade-in takes a moment)
  EXPECT_FALSE(icon->waitTimer().isActive());
  EXPECT_TRUE(kestrine::ui::testing::processUntil([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), icon->tip());
  QToolTip::hideText();
}

}  // namespace
}  // namespace kestrine::ui::dialog::testing
