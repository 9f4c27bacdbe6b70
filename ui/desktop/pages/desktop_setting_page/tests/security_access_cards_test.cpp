// The Security tab's 2FA, ID and Security cards over the stand-in core: which rows exist, the
// number fields with Apply, the confirmation before switching two-factor off, the Change ID
// button following the connection status and the unlock-PIN box's enabling.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "desktop/pages/desktop_setting_page/security_access_cards.h"
#include "desktop/pages/desktop_setting_page/security_tab.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/server_model.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

// TearDown stores empty text under each of these keys, so a value set by one test does not reach
// the next. A test that leaves a value under a further key has to add that key here.
const char* const kTouched[] = {"direct-server", "direct-access-port", "allow-auto-disconnect",
                                "auto-disconnect-timeout", "enable-trusted-devices"};

TEST(PortNumberValidator, WholeNumbersUpTo65535WithoutLeadingZeros) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The accepted and refused cases sit on both sides of the limits: 65535 passes and 65536 does
  // not, a lone "0" passes and "08" does not. Empty text counts as acceptable, which is what later
  // lets Apply store an emptied field.
  const Case cases[] = {{"0", true},      {"7", true},      {"21118", true}, {"65535", true}, {"", true},
                        {"65536", false}, {"08", false},    {"00", false},   {"99999", false}, {"123456", false},
                        {"-1", false},    {"1.5", false},   {" 1", false},   {"1e3", false}};
  PortNumberValidator v;
  for (const Case& c : cases) {
    QString text = QString::fromLatin1(c.text);
    int pos = 0;
    // Only Acceptable is told apart here; Intermediate and Invalid both count as not accepted.
    // That a bad key is really refused while typing is checked on the live field in
    // NumberFieldsKeepTheirTextOnABadEditAndApplyStoresIt.
    EXPECT_EQ(v.validate(text, pos) == QValidator::Acceptable, c.accepted) << c.text;
  }
}

// The row rules are checked as plain functions, without a tab. With two-factor on, an empty
// trusted-devices option behaves like "Y", and just "N" drops the last row. In moreRows the second
// argument takes away the second row only, and without the first argument there are no rows at
// all.
TEST(SecurityRows, PresenceByTwoFactorTrustedDevicesAndInstall) {
  EXPECT_EQ(tfaRows(false, QString()), TfaRows{});
  EXPECT_EQ(tfaRows(true, QString()), (TfaRows{true, true, true}));
  EXPECT_EQ(tfaRows(true, QStringLiteral("Y")), (TfaRows{true, true, true}));
  EXPECT_EQ(tfaRows(true, QStringLiteral("N")), (TfaRows{true, true, false}));
  EXPECT_EQ(moreRows(false, false), MoreRows{});
  EXPECT_EQ(moreRows(true, false), (MoreRows{true, true}));
  EXPECT_EQ(moreRows(true, true), (MoreRows{true, false}));
}

// A test picks the core's answers with restartWith, stores options, then calls open() to build the
// tab under window_. The tab gets raw pointers to the instance, clock, state and dialog manager,
// so it has to be deleted before any of them goes.
class SecurityCardsTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith("{}");
    window_.resize(900, 900);
    dialogs_.setOverlayState(&window_);
    // isVisible() is true only if all the parents are shown too, so the visibility checks and
    // unlock() depend on this window being on show.
    window_.show();
  }
  void TearDown() override {
    // Any hold on replies is lifted first, because settle() and the awaited writes below depend on
    // replies arriving.
    hook<KestrineStandinHoldRepliesFn>("kestrine_standin_hold_replies")(nullptr);
    delete tab_.data();
    dialogs_.dismissAll();
    clock_.endAll();
    settle();
    // The script is cleared before the options are reset: under a script that makes
    // main_set_option fail, as one test sets, the resets would fail too.
    script("{}");
    for (const char* key : kTouched) await(core().mainSetOption(QString::fromLatin1(key), QString()));
    UiInstanceTest::TearDown();
  }
  // A reply can post events, and handling those can send new calls, so both queues are drained
  // twice. Longer chains are waited for with processUntil instead.
  void settle() {
    drainReplies();
    drainEvents();
    drainReplies();
    drainEvents();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // The tab and the dialogs go before the instance they work with, and the script is in place
  // before started(), so calls made during start already get its answers. A failing ASSERT here
  // leaves only this helper; the calling test runs on.
  void restartWith(const char* scriptText) {
    delete tab_.data();
    dialogs_.dismissAll();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText));
    started();
  }
  void setOption(const char* key, const char* value) {
    await(core().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
  }
  // Reads the value back through the core, so a test sees what was stored and not merely what a
  // widget shows.
  QString option(const char* key) { return *await(core().mainGetOption(QString::fromLatin1(key))).value; }
  // Any earlier tab is deleted first, so pointers got from find() before this call are dangling
  // afterwards. Options a test wants shown are stored before it calls open().
  SecurityTab& open() {
    delete tab_.data();
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.dialogs = &dialogs_;
    e.clock = &clock_;
    tab_ = new SecurityTab(e, &window_);
    tab_->resize(window_.size());
    tab_->show();
    settle();
    return *tab_;
  }
  // Searches the tab only; dialogs are looked up through window_. Hidden widgets are found as
  // well, so a non-null result means that a row exists, not that it can be seen.
  template <typename T = QWidget>
  T* find(const char* name) {
    return tab_ ? tab_->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  // Needs a locked tab and a script that gives the unlock-PIN row, which means an installed one.
  // The box is looked up afresh on each poll instead of being kept across the unlocking.
  void unlock() {
    ASSERT_TRUE(tab_->locked());
    tab_->lockCard()->button()->click();
    ASSERT_TRUE(processUntil([&] { return !tab_->locked() && find<QCheckBox>("unlockPinBox") && find<QCheckBox>("unlockPinBox")->isVisible(); }));
    settle();
  }

  // Members are destroyed in reverse order, so the clock and the state outlive window_ and
  // anything still parented to it.
  utils::testing::ManualClock clock_;
  StateGlobal state_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  QPointer<SecurityTab> tab_;
};

TEST_F(SecurityCardsTest, RowsFollowTwoFactorTrustedDevicesInstallAndBuildOptions) {
  struct Case {
    const char* what;
    const char* script;
    const char* trusted;  // enable-trusted-devices
    bool bot, manage, changeId, connWindow, pin;
  };
  // In "trusted devices off" the option is "N" while two-factor is on: the bot row and the
  // trusted-devices box stay, and the manage and expiration rows go.
  const Case cases[] = {
      {"no two-factor", "{}", "", false, false, true, false, false},
      {"two-factor", R"({"main_has_valid_2fa_sync":{"answer":true}})", "", true, true, true, false, false},
      {"trusted devices off", R"({"main_has_valid_2fa_sync":{"answer":true}})", "N", true, false, true, false, false},
      {"installed", R"({"main_is_installed":{"answer":true}})", "", false, false, true, true, true},
      {"installed, PIN and id change disabled",
       R"({"main_is_installed":{"answer":true},"custom_client":{"buildin":{"disable-unlock-pin":"Y","disable-change-id":"Y"}}})",
       "", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartWith(c.script);
    // Written for every case, the empty value included, so the "N" of the third case cannot carry
    // into the fourth.
    setOption("enable-trusted-devices", c.trusted);
    open();
    EXPECT_NE(find("tfa2fa"), nullptr);
    EXPECT_EQ(find("tfaBot") != nullptr, c.bot);
    EXPECT_EQ(find("enable-trusted-devices") != nullptr, c.bot);
    EXPECT_EQ(find("manageTrustedDevices") != nullptr, c.manage);
    EXPECT_EQ(find("trustedDeviceExpiration") != nullptr, c.manage);
    EXPECT_EQ(find("changeIdCard") != nullptr, c.changeId);
    EXPECT_EQ(find("allow-only-conn-window-open") != nullptr, c.connWindow);
    EXPECT_EQ(find("unlockPin") != nullptr, c.pin);
    EXPECT_NE(find("whitelist"), nullptr);
    EXPECT_NE(find("keep-awake-during-incoming-sessions"), nullptr);
    if (auto* tfa = find<QCheckBox>("tfa2faBox")) {
      EXPECT_EQ(tfa->isChecked(), c.bot);
    }
  }
}

// The trusted-devices box's write fails only after the tab it was on is gone: the failure still
// reaches the window's toast, and nothing reads what went with the box.
TEST_F(SecurityCardsTest, ATrustedDevicesWriteFailingAfterTheTabWentStillShowsItsToast) {
  restartWith(R"({"main_has_valid_2fa_sync":{"answer":true}})");
  open();
  auto* box = find<OptionCheckBox>("enable-trusted-devices");
  ASSERT_NE(box, nullptr);
  // Swapped in after open(), so the tab is built with normal answers and the write is what fails.
  // The two-factor answer is repeated to keep that state unchanged.
  ASSERT_TRUE(script(R"({"main_has_valid_2fa_sync":{"answer":true},
                         "main_set_option":{"error":{"code":"E","message":"refused by the core"}}})"));
  const auto hold = hook<KestrineStandinHoldRepliesFn>("kestrine_standin_hold_replies");
  hold("main_set_option");
  box->tap();
  delete tab_.data();
  // Runs the pending deleteLater calls, so objects left for deferred deletion are gone as well
  // before the held reply is let through.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  hold(nullptr);
  ASSERT_TRUE(processUntil([&] {
    for (QWidget* w : window_.findChildren<QWidget*>())
      if (auto* l = qobject_cast<QLabel*>(w); l && l->text().contains(QStringLiteral("refused by the core"))) return true;
    return false;
  }));
  script("{}");
}

// A whitelist fixed by the configuration keeps its box disabled, yet a tap on its row opens the
// dialog to show the list (read-only, Cancel only); locked, the row opens nothing.
TEST_F(SecurityCardsTest, AFixedWhitelistCanStillBeOpenedToView) {
  restartWith(R"({"custom_client": {"fixed": {"whitelist": "1.1.1.1", "id-whitelist": "123456789"}}})");
  for (const char* row : {"whitelist", "idWhitelist"}) {
    SCOPED_TRACE(row);
    open();
    QWidget* tapRow = find(row);
    ASSERT_NE(tapRow, nullptr);
    auto* box = find<QCheckBox>((std::string(row) + "Box").c_str());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled());
    // The click goes to the row itself, near its left edge and halfway down, not to the disabled
    // box.
    QTest::mouseClick(tapRow, Qt::LeftButton, Qt::NoModifier, QPoint(2, tapRow->height() / 2));
    // A QPointer turns null when the field is destroyed, which the wait at the end of the loop
    // relies on.
    QPointer<QWidget> field;
    ASSERT_TRUE(processUntil([&] { return (field = window_.findChild<QWidget*>(QStringLiteral("whitelistField"))); }));
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(window_.findChild<QPushButton*>(QStringLiteral("whitelistOk")), nullptr);
    EXPECT_NE(window_.findChild<QPushButton*>(QStringLiteral("whitelistCancel")), nullptr);
    dialogs_.dismissAll();
    // Both rows use the same field name, so the second round could find the first dialog's field
    // if that were still waiting for deletion.
    ASSERT_TRUE(processUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !field;
    }));
  }
  restartWith(R"({"main_is_installed": {"answer": true},
                  "custom_client": {"fixed": {"whitelist": "1.1.1.1"}}})");
  open();
  ASSERT_TRUE(tab_->locked());
  QTest::mouseClick(find("whitelist"), Qt::LeftButton, Qt::NoModifier, QPoint(2, find("whitelist")->height() / 2));
  // An absence cannot be polled for, so everything pending is run before checking that no dialog
  // came up.
  settle();
  EXPECT_EQ(window_.findChild<QWidget*>(QStringLiteral("whitelistField")), nullptr);
}

TEST_F(SecurityCardsTest, NumberFieldsKeepTheirTextOnABadEditAndApplyStoresIt) {
  struct Field {
    const char* parent;
    const char* key;
    const char* holder;
  };
  for (const Field& f : {Field{"direct-server", "direct-access-port", "directPort"},
                         Field{"allow-auto-disconnect", "auto-disconnect-timeout", "disconnectTimeout"}}) {
    SCOPED_TRACE(f.key);
    // The comma operator runs open() first, so find() looks in the newly built tab.
    EXPECT_EQ((open(), find(f.holder)), nullptr) << "hidden while the parent option is off";
    setOption(f.parent, "Y");
    setOption(f.key, "12");
    open();
    const QString key = QString::fromLatin1(f.key);
    // The temporary byte array lives until the end of the full expression, long enough for find()
    // to use its characters.
    auto* field = find<QLineEdit>((key + QStringLiteral("-field")).toLatin1().constData());
    auto* apply = find<QPushButton>((key + QStringLiteral("-apply")).toLatin1().constData());
    ASSERT_NE(field, nullptr);
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("12"));
    EXPECT_FALSE(apply->isEnabled()) << "not edited yet";
    field->clear();
    // Typed key by key, 6, 65, 655 and 6553 are each in range; the last 6 would make 65536 and is
    // dropped.
    QTest::keyClicks(field, QStringLiteral("65536"));
    EXPECT_EQ(field->text(), QStringLiteral("6553")) << "the stray key is refused, the rest kept";
    field->clear();
    QTest::keyClicks(field, QStringLiteral("08"));
    EXPECT_EQ(field->text(), QStringLiteral("0"));
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(field->text(), QStringLiteral("0"));
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    settle();
    EXPECT_EQ(option(f.key), QStringLiteral("0"));
    EXPECT_FALSE(apply->isEnabled()) << "disabled again once pressed";
    field->clear();
    QTest::keyClicks(field, QStringLiteral("65535"));
    apply->click();
    settle();
    EXPECT_EQ(option(f.key), QStringLiteral("65535"));
    // Emptying is an edit too, and the empty text is stored.
    QTest::keyClick(field, Qt::Key_End);
    // Five presses match the five characters of "65535". Keys are used because clear() changes the
    // text from code, for which QLineEdit emits no textEdited.
    for (int i = 0; i < 5; ++i) QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    settle();
    EXPECT_EQ(option(f.key), QString());
    setOption(f.parent, "");
  }
}

TEST_F(SecurityCardsTest, UntickingTwoFactorOrTheBotAsksFirst) {
  restartWith(R"({"main_has_valid_2fa_sync":{"answer":true},"main_has_valid_bot_sync":{"answer":true}})");
  open();
  struct Case {
    const char* box;
    const char* key;
    bool confirm;
  };
  for (const Case& c : {Case{"tfa2faBox", "2fa", false}, Case{"tfa2faBox", "2fa", true},
                        Case{"tfaBotBox", "bot", false}, Case{"tfaBotBox", "bot", true}}) {
    SCOPED_TRACE(std::string(c.box) + (c.confirm ? " confirmed" : " cancelled"));
    // Marks the log's length, so only calls made in this round are judged.
    const auto from = callLog().size();
    auto* box = find<QCheckBox>(c.box);
    ASSERT_NE(box, nullptr);
    box->click();
    settle();
    // A click normally toggles a check box at once; here it has to stay ticked while the question
    // is open, and after it too, since the script keeps answering that two-factor and the bot are
    // set.
    EXPECT_TRUE(box->isChecked()) << "the box shows the state until it changed";
    QPushButton* answer = nullptr;
    // Takes the visible button, so one belonging to a dialog that is hidden but not yet deleted is
    // not clicked by mistake.
    for (QPushButton* b : window_.findChildren<QPushButton*>(QLatin1String(c.confirm ? "confirmOk" : "confirmCancel")))
      if (b->isVisible()) answer = b;
    ASSERT_NE(answer, nullptr);
    answer->click();
    settle();
    QStringList stored;
    for (const QJsonObject& line : callLog(from)) {
      if (line.value(QStringLiteral("call")).toString() == QLatin1String("main_set_option"))
        stored << line.value(QStringLiteral("args")).toObject().value(QStringLiteral("key")).toString();
    }
    // Compares the whole list: confirming gives exactly one write, to the case's own key, and
    // cancelling gives none.
    EXPECT_EQ(stored, c.confirm ? QStringList{QString::fromLatin1(c.key)} : QStringList{});
    const QStringList calls = callNames(callLog(from));
    EXPECT_FALSE(calls.contains(QStringLiteral("main_generate2fa")));
    EXPECT_EQ(window_.findChild<QLineEdit*>(QStringLiteral("botToken")), nullptr) << "no set-up dialog opens";
  }
}

TEST_F(SecurityCardsTest, ChangeIdWaitsForTheConnectionToBeReady) {
  // The answers are used in order, one per status query: the first tick reads status_num 0 and
  // leaves the button disabled, the second reads 1 and enables it.
  restartWith(R"({"main_get_connect_status":{"answers":["{\"status_num\":0}","{\"status_num\":1}"]}})");
  open();
  auto* button = find<QPushButton>("changeIdButton");
  ASSERT_NE(button, nullptr);
  await(instance_->globalBundle()->serverModel().tick());
  EXPECT_FALSE(button->isEnabled());
  await(instance_->globalBundle()->serverModel().tick());
  EXPECT_TRUE(button->isEnabled());
}

// Only the lock disables the unlock-PIN box; a fixed whitelist disables only its own row.
TEST_F(SecurityCardsTest, TheUnlockPinBoxFollowsTheLockOnly) {
  // The installed answer makes the tab start locked and adds the PIN row; the permission answer
  // lets unlock() succeed.
  restartWith(R"({"main_is_installed":{"answer":true},"main_check_super_user_permission":{"answer":true},)"
              R"("custom_client":{"fixed":{"whitelist":"1.2.3.4"}}})");
  open();
  EXPECT_FALSE(find<QCheckBox>("unlockPinBox")->isEnabled());
  unlock();
  EXPECT_TRUE(find<QCheckBox>("unlockPinBox")->isEnabled());
  EXPECT_FALSE(find<QCheckBox>("whitelistBox")->isEnabled());
  // The fixed list has an entry, so its box is ticked and its warning shows even though it cannot
  // be changed. The ID whitelist is not fixed and stays editable, with no warning.
  EXPECT_TRUE(find<QCheckBox>("whitelistBox")->isChecked());
  EXPECT_TRUE(find<QCheckBox>("idWhitelistBox")->isEnabled());
  EXPECT_FALSE(find<QWidget>("idWhitelistWarning")->isVisible());
  EXPECT_TRUE(find<QWidget>("whitelistWarning")->isVisible());
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
