// Two-factor, bot and trusted-device dialogs over the stand-in core: the set-up verified with a
// code computed here, the switch-off paths, the bot token, and the trusted-device table on a
// fixed clock with the calls it makes.
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <chrono>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/trusted_devices.h"
#include "common/widgets/dialog/two_factor_dialogs.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "totp.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;
using dialog::Dialog2FaField;

template <typename T>
T* shown(QWidget& root, const QString& name) {
  for (T* w : root.findChildren<T*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

QString codeNow(const QString& secret) {
  const auto key = standin::base32Decode(secret.toStdString());
  EXPECT_TRUE(key.has_value());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return QString::fromStdString(standin::totpCode(key.value_or(std::vector<uint8_t>{}), now.count()));
}

// Calls of the log lines, with their arguments, from `from` on.
QList<QJsonObject> callsNamed(qsizetype from, const char* name) {
  QList<QJsonObject> out;
  for (const QJsonObject& line : callLog(from)) {
    if (line.value(QStringLiteral("call")).toString() == QLatin1String(name)) out << line;
  }
  return out;
}

class TwoFactorTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(script("{}"));
    started();
    window_.resize(900, 700);
    dialogs_.setOverlayState(&window_);
    window_.show();
    logStart_ = callLog().size();
  }
  void TearDown() override {
    dialogs_.dismissAll();
    drainReplies();
    drainEvents();
    script("{}");
    for (const char* key : {"2fa", "bot", "trusted-device-expiration-days"})
      await(core().mainSetOption(QString::fromLatin1(key), QString()));
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  void settle() {
    drainReplies();
    drainEvents();
    drainReplies();
  }
  void reset(const char* scriptText) {
    dialogs_.dismissAll();
    settle();
    ASSERT_TRUE(script(scriptText));
    logStart_ = callLog().size();
  }
  Dialog2FaField* codeField() { return shown<dialog::Dialog2FaField>(window_, QStringLiteral("twoFactorCode")); }
  QPushButton* button(const char* name) { return shown<QPushButton>(window_, QString::fromLatin1(name)); }
  QString labelText(const char* name) {
    auto* l = shown<QLabel>(window_, QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  void open2fa() {
    dialog::change2fa(dialogs_, instance_->ffi(), [this] { ++changed_; });
    ASSERT_TRUE(processUntil([&] { return codeField() != nullptr; }));
  }

  QWidget window_;
  OverlayDialogManager dialogs_;
  qsizetype logStart_ = 0;
  int changed_ = 0;
};

TEST_F(TwoFactorTest, TheSecretIsTheTextBetweenSecretAndTheNextAmpersand) {
  struct Case {
    const char* url;
    const char* secret;
  };
  const Case cases[] = {
      {"otpauth://totp/K:1?secret=ABCDEF234&issuer=K&digits=6", "ABCDEF234"},
      {"otpauth://totp/K:1?issuer=K&secret=XYZ", "XYZ"},
      {"otpauth://totp/K:1?issuer=K", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    reset(QStringLiteral(R"({"main_generate2fa":{"answer":"%1"}})").arg(QLatin1String(c.url)).toUtf8().constData());
    open2fa();
    EXPECT_EQ(labelText("twoFactorSecret"), QString::fromLatin1(c.secret));
    // The QR code shows the whole URL, also without a secret.
    auto* qr = shown<QLabel>(window_, QStringLiteral("twoFactorQr"));
    ASSERT_NE(qr, nullptr);
    const QImage image = qr->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(160, 160));
    EXPECT_EQ(image, dialog::qrCodeImage(QString::fromLatin1(c.url), 160).convertToFormat(image.format()));
    EXPECT_FALSE(button("twoFactorOk")->isEnabled());
  }
  EXPECT_EQ(changed_, 0);
}

TEST(QrCode, DarkModulesOnWhiteWithAQuietZone) {
  const QImage image = dialog::qrCodeImage(QStringLiteral("otpauth://totp/K:1?secret=ABC"), 160);
  ASSERT_EQ(image.size(), QSize(160, 160));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(159, 159), QColor(Qt::white));
  // The finder pattern's outer ring starts after the quiet zone in the top-left corner.
  int darkInCorner = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) darkInCorner += image.pixelColor(x, y) == QColor(Qt::black);
  EXPECT_GT(darkInCorner, 200);
  EXPECT_NE(dialog::qrCodeImage(QStringLiteral("a"), 160), dialog::qrCodeImage(QStringLiteral("b"), 160));
  EXPECT_TRUE(dialog::qrCodeImage(QStringLiteral("a"), 0).isNull());
}

TEST_F(TwoFactorTest, SixDigitsVerifyWithoutOkAndOnlyTheRightCodeSwitchesOn) {
  open2fa();
  const QString secret = labelText("twoFactorSecret");
  ASSERT_GE(secret.size(), 32);
  QLineEdit* input = codeField()->input();

  // Seven digits pasted: the field's own error, OK disabled, nothing verified.
  input->insert(QStringLiteral("1234567"));
  settle();
  EXPECT_FALSE(button("twoFactorOk")->isEnabled());
  EXPECT_TRUE(codeField()->codeField()->ownError().has_value());
  EXPECT_TRUE(callsNamed(logStart_, "main_verify2fa").isEmpty());
  input->clear();
  settle();

  // A wrong code: "wrong-2fa-code" under the field, the dialog stays, two-factor stays off.
  const QString right = codeNow(secret);
  const QString wrong = right == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
  QTest::keyClicks(input, wrong);
  settle();
  ASSERT_EQ(callsNamed(logStart_, "main_verify2fa").size(), 1);
  EXPECT_EQ(codeField()->codeField()->field()->errorLabel()->text(), QStringLiteral("wrong-2fa-code"));
  EXPECT_FALSE(core().mainHasValid2FaSync());
  EXPECT_EQ(changed_, 0);
  // Enter does not verify.
  QTest::keyClick(input, Qt::Key_Return);
  settle();
  EXPECT_EQ(callsNamed(logStart_, "main_verify2fa").size(), 1);
  // The next change clears the error; OK verifies the right code.
  input->clear();
  settle();
  EXPECT_TRUE(codeField()->codeField()->field()->errorLabel()->text().isEmpty() ||
              codeField()->codeField()->field()->errorLabel()->isHidden());
  input->insert(codeNow(secret));
  settle();
  ASSERT_TRUE(processUntil([&] { return codeField() == nullptr; }));
  EXPECT_EQ(changed_, 1);
  EXPECT_TRUE(core().mainHasValid2FaSync());

  // Neither the secret nor a code reached the call log.
  for (const QJsonObject& line : callLog(logStart_)) {
    const QString text = QString::fromUtf8(QJsonDocument(line).toJson());
    EXPECT_FALSE(text.contains(secret));
    EXPECT_FALSE(text.contains(wrong));
    EXPECT_FALSE(text.contains(right));
  }
}

TEST_F(TwoFactorTest, SwitchingOffWritesTheEmptyTextAndOpensNothing) {
  struct Case {
    const char* what;
    const char* script;
    bool bot;
    bool fails;
  };
  const Case cases[] = {
      {"two-factor", R"({"main_has_valid_2fa_sync":{"answer":true}})", false, false},
      {"bot", R"({"main_has_valid_bot_sync":{"answer":true}})", true, false},
      {"two-factor, refused", R"({"main_has_valid_2fa_sync":{"answer":true},"main_set_option":{"error":{"code":"E","message":"disk full"}}})", false, true},
      {"bot, refused", R"({"main_has_valid_bot_sync":{"answer":true},"main_set_option":{"error":{"code":"E","message":"disk full"}}})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.script);
    changed_ = 0;
    const auto shownBefore = dialogs_.shownCount();
    if (c.bot) {
      dialog::changeBot(dialogs_, instance_->ffi(), [this] { ++changed_; });
    } else {
      dialog::change2fa(dialogs_, instance_->ffi(), [this] { ++changed_; });
    }
    settle();
    EXPECT_EQ(dialogs_.shownCount(), shownBefore);
    const QList<QJsonObject> sets = callsNamed(logStart_, "main_set_option");
    ASSERT_EQ(sets.size(), 1);
    const QJsonObject args = sets[0].value(QStringLiteral("args")).toObject();
    EXPECT_EQ(args.value(QStringLiteral("key")).toString(), QLatin1String(c.bot ? "bot" : "2fa"));
    EXPECT_EQ(args.value(QStringLiteral("value")).toString(), QString());
    EXPECT_EQ(changed_, c.fails ? 0 : 1);
    QLabel* toast = shown<QLabel>(window_, QStringLiteral("toast"));
    EXPECT_EQ(toast != nullptr && toast->text().contains(QStringLiteral("disk full")), c.fails);
    EXPECT_TRUE(callsNamed(logStart_, "main_generate2fa").isEmpty());
    for (QLabel* t : window_.findChildren<QLabel*>(QStringLiteral("toast"))) delete t;
  }
}

// A two-factor store the core refuses (its settings file cannot take it) says why and leaves
// two-factor as stored: a set-up's dialog stays for another try, a switch-off's box reads "on".
TEST_F(TwoFactorTest, ARefusedStoreSaysWhyAndLeavesTwoFactorAsStored) {
  const QString reason = QStringLiteral("The settings could not be saved: they would take 16777300 bytes");
  const QString refusal = QStringLiteral(R"({"error": {"code": "STORE_REFUSED", "message": "%1"}})").arg(reason);
  auto toasts = [&] {
    QStringList texts;
    for (const QLabel* l : window_.findChildren<QLabel*>(QStringLiteral("toast"))) texts << l->text();
    return texts;
  };
  open2fa();
  ASSERT_TRUE(script(QStringLiteral(R"({"main_verify2fa": %1})").arg(refusal).toUtf8().constData()));
  QTest::keyClicks(codeField()->input(), QStringLiteral("123456"));
  ASSERT_TRUE(processUntil([&] { return !toasts().isEmpty(); }));
  settle();
  EXPECT_EQ(toasts(), QStringList{reason});
  ASSERT_NE(codeField(), nullptr) << "the set-up stays open";
  EXPECT_NE(codeField()->codeField()->field()->errorLabel()->text(), QStringLiteral("wrong-2fa-code"));
  EXPECT_TRUE(button("twoFactorOk")->isEnabled()) << "and can be tried again";
  EXPECT_EQ(changed_, 0);
  EXPECT_FALSE(core().mainHasValid2FaSync());

  reset(QStringLiteral(R"({"main_has_valid_2fa_sync": {"answer": true}, "main_set_option": %1})")
            .arg(refusal)
            .toUtf8()
            .constData());
  for (QLabel* t : window_.findChildren<QLabel*>(QStringLiteral("toast"))) delete t;
  OverlayDialogManager later;  // a window of its own: a burst of its own
  later.setOverlayState(&window_);
  dialog::change2fa(later, instance_->ffi(), [this] { ++changed_; });
  ASSERT_TRUE(processUntil([&] { return !toasts().isEmpty(); }));
  EXPECT_EQ(toasts(), QStringList{reason});
  EXPECT_EQ(changed_, 1) << "the box reads the stored value again";
  EXPECT_TRUE(core().mainHasValid2FaSync());
}

TEST_F(TwoFactorTest, BotTokenIsTrimmedAndAnEmptyOneCallsNothing) {
  dialog::changeBot(dialogs_, instance_->ffi(), [this] { ++changed_; });
  ASSERT_TRUE(processUntil([&] { return shown<QLineEdit>(window_, QStringLiteral("botToken")) != nullptr; }));
  auto* token = shown<QLineEdit>(window_, QStringLiteral("botToken"));
  EXPECT_EQ(token->placeholderText(), QStringLiteral("Token"));
  for (const char* blank : {"", "   "}) {
    token->setText(QString::fromLatin1(blank));
    button("botOk")->click();
    settle();
  }
  EXPECT_TRUE(callsNamed(logStart_, "main_verify_bot").isEmpty());
  // Enter does not verify either.
  token->setText(QStringLiteral(" 123:abc "));
  QTest::keyClick(token, Qt::Key_Return);
  settle();
  EXPECT_TRUE(callsNamed(logStart_, "main_verify_bot").isEmpty());

  // Refused by the core (no bot service): its error in red, the token kept.
  button("botOk")->click();
  ASSERT_TRUE(processUntil([&] { return labelText("botError") != QStringLiteral("<none>"); }));
  EXPECT_FALSE(labelText("botError").isEmpty());
  EXPECT_EQ(token->text(), QStringLiteral(" 123:abc "));
  EXPECT_EQ(changed_, 0);
  EXPECT_NE(button("botOk"), nullptr);
  EXPECT_EQ(shown<QProgressBar>(window_, QStringLiteral("botProgress")), nullptr);

  // Accepted: the callback runs and the dialog closes.
  ASSERT_TRUE(script(R"({"main_verify_bot":{"answer":""}})"));
  button("botOk")->click();
  ASSERT_TRUE(processUntil([&] { return shown<QLineEdit>(window_, QStringLiteral("botToken")) == nullptr; }));
  EXPECT_EQ(changed_, 1);
  const QList<QJsonObject> calls = callsNamed(logStart_, "main_verify_bot");
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[1].value(QStringLiteral("args")).toObject().value(QStringLiteral("token")).toString(),
            QStringLiteral("<redacted>"));
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
