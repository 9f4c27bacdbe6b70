// The lock card of the Security tab and its PIN check, and the Set PIN dialog, over the stand-in
// core: who is asked (PIN or administrator), what unlocks, the back-off after wrong PINs on a
// stepping clock, and what the Set PIN dialog stores.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/unlock_pin_dialog.h"
#include "desktop/pages/desktop_setting_page/settings_lock.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

TEST(UnlockBackoff, ThreeFreeTriesThenOneSecondDoublingAndResetOnSuccess) {
  UnlockBackoff b;
  // The index is the number of wrong PINs so far: 0, 1 and 2 cost nothing, the third brings 1000
  // ms, and each further one doubles it, up to 8000 after six.
  const qint64 expected[] = {0, 0, 0, 1000, 2000, 4000, 8000};
  for (qint64 wait : expected) {
    EXPECT_EQ(b.waitMs(), wait) << "after " << b.failures() << " wrong";
    b.failed();
  }
  // With the seven from the loop above this makes 47 failures. Doubling without a bound would
  // reach 1000 times 2 to the 44th, far beyond 32 bits, so the cap has to hold however long the
  // count grows.
  for (int i = 0; i < 40; ++i) b.failed();
  EXPECT_EQ(b.waitMs(), UnlockBackoff::kLongestWaitMs);  // no overflow, a bounded wait
  b.succeeded();
  EXPECT_EQ(b.waitMs(), 0);
}

// Gives the first visible descendant with this name and type, or null. A closed dialog that is
// merely hidden is not found, which is what pinDialogOpen() depends on.
template <typename T>
T* named(QWidget& root, const char* name) {
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (w->objectName() == QLatin1String(name) && w->isVisible())
      if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

// Runs the lock card in a real window over a replaceable instance. The PIN lives in the core and
// outlasts a restart, while the count of wrong PINs belongs to the instance; several tests use
// that difference.
class SecurityLockTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith(QStringLiteral("{}"));
    window_.resize(900, 700);
    dialogs_.setOverlayState(&window_);
    window_.show();
  }
  // Dialogs and the card go before the replies are drained, so neither is left to react to them.
  // The PIN is cleared through the core while the instance still exists; left in place, it would
  // be asked for in the next test.
  void TearDown() override {
    dialogs_.dismissAll();
    delete card_.data();
    clock_.endAll();
    drainReplies();
    drainEvents();
    script("{}");
    core().mainSetUnlockPin(QString());
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // The card holds a raw pointer to the instance through its SettingPageEnv, so it is deleted
  // before the instance is. Open dialogs are not closed here; a test that may have one dismisses
  // it first.
  void restartWith(const QString& scriptText) {
    delete card_.data();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText.toUtf8().constData()));
    started();
  }
  // Plain pointers to the fixture's members and to the current instance, so an env must not be
  // kept across restartWith().
  SettingPageEnv env() {
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.dialogs = &dialogs_;
    e.clock = &clock_;
    return e;
  }
  // Each call builds a new card under window_, and card_ follows the latest. Being a QPointer, it
  // turns null if the window deletes the card first, and deleting it later then does nothing.
  SettingsLockCard& card() {
    card_ = new SettingsLockCard(env(), true, QStringLiteral("Unlock Security Settings"), [this] { ++unlocks_; },
                                 &window_);
    card_->show();
    return *card_;
  }
  // The count is looked up in the instance's states, not kept by the dialog or the card, so it
  // survives closing either of them.
  UnlockBackoff& backoff() { return UnlockBackoff::of(instance_->states()); }
  dialog::PasswordWidget* pinField() { return named<dialog::PasswordWidget>(window_, "unlockPinField"); }
  bool pinDialogOpen() { return pinField() != nullptr; }
  // Typing replaces the selected text, but an empty string types nothing and leaves the field as
  // it was. The empty case works because its dialog has just been opened.
  void typePin(const QString& text) {
    QLineEdit* input = pinField()->field()->input();
    input->selectAll();
    QTest::keyClicks(input, text);
  }
  void pressOk(const char* name) {
    auto* ok = named<QPushButton>(window_, name);
    ASSERT_NE(ok, nullptr) << name;
    ok->click();
    drainEvents();
  }
  QString pinError() {
    QLabel* error = pinField()->field()->errorLabel();
    return error->isVisible() ? error->text() : QString();
  }

  // The window, with the cards it owns, is destroyed before the state and the clock declared above
  // it, to which the cards hold pointers.
  utils::testing::ManualClock clock_;
  StateGlobal state_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  QPointer<SettingsLockCard> card_;
  int unlocks_ = 0;
};

TEST_F(SecurityLockTest, WhoIsAskedAndWhatUnlocks) {
  struct Case {
    const char* what;
    const char* script;
    const char* pin;
    bool asksAdministrator;
    int unlocks;
  };
  // The last two rows both store 2468 and script an administrator who would grant. With the PIN
  // disabled by the build the administrator is asked and unlocks; otherwise only the PIN dialog
  // opens, and 0 unlocks shows that the grant was not used.
  const Case cases[] = {
      {"no PIN, administrator grants", R"({"main_check_super_user_permission": {"answer": true}})", "", true, 1},
      {"no PIN, administrator refuses", R"({"main_check_super_user_permission": {"answer": false}})", "", true, 0},
      {"no PIN, nothing scripted: refused", "{}", "", true, 0},
      {"PIN disabled by the build", R"({"custom_client": {"buildin": {"disable-unlock-pin": "Y"}},)"
                                    R"( "main_check_super_user_permission": {"answer": true}})",
       "2468", true, 1},
      {"PIN set: its dialog, not the administrator", R"({"main_check_super_user_permission": {"answer": true}})",
       "2468", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlocks_ = 0;
    dialogs_.dismissAll();
    restartWith(QString::fromLatin1(c.script));
    // Runs in each row, also with "", so the PIN of the row before cannot carry over. An empty
    // return value means it was stored.
    ASSERT_EQ(core().mainSetUnlockPin(QString::fromLatin1(c.pin)), QString());
    // Marked after the restart and just before the press, so calls made at start-up do not count
    // as asking.
    const qsizetype from = callLog().size();
    card().press();
    drainReplies();
    drainEvents();
    EXPECT_EQ(callNames(callLog(from)).contains(QStringLiteral("main_check_super_user_permission")),
              c.asksAdministrator);
    EXPECT_EQ(pinDialogOpen(), !c.asksAdministrator);
    EXPECT_EQ(unlocks_, c.unlocks);
  }
}

TEST_F(SecurityLockTest, PinDialogUnlocksOnlyOnTheTrimmedPin) {
  ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("2468")), QString());
  struct Case {
    const char* typed;
    bool unlocks;
  };
  // "246" and "24680" make sure that neither a beginning of the PIN nor a longer text containing
  // it is taken for the PIN.
  const Case cases[] = {{"2469", false}, {"246", false}, {"24680", false}, {"", false}, {"  2468 ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Without this reset the wrong PINs would add up over the rows: the fourth try would wait 1000
    // ms and the right one, after four failures, 2000 ms on a clock that nobody advances here.
    backoff().succeeded();
    unlocks_ = 0;
    dialogs_.dismissAll();
    drainEvents();
    card().press();
    ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
    // Each open starts empty: the stored PIN is never put in the field.
    EXPECT_EQ(pinField()->field()->input()->text(), QString());
    typePin(QString::fromLatin1(c.typed));
    pressOk("unlockPinOk");
    EXPECT_EQ(unlocks_, c.unlocks ? 1 : 0);
    EXPECT_EQ(pinDialogOpen(), !c.unlocks);
    if (!c.unlocks) {
      EXPECT_EQ(pinError(), QStringLiteral("Wrong PIN"));
      EXPECT_EQ(pinField()->field()->input()->text(), QString::fromLatin1(c.typed));  // kept for correction
    }
  }
}

TEST_F(SecurityLockTest, CancelAndEscapeLeaveLockedWithoutMessage) {
  ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("2468")), QString());
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    card().press();
    ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
    // The right PIN is typed but not confirmed, so a dialog that checked its text while closing
    // would unlock and fail the test.
    typePin(QStringLiteral("2468"));
    if (escape) {
      QTest::keyClick(pinField()->field()->input(), Qt::Key_Escape);
    } else {
      named<QPushButton>(window_, "unlockPinCancel")->click();
    }
    drainEvents();
    EXPECT_FALSE(pinDialogOpen());
    EXPECT_EQ(unlocks_, 0);
    EXPECT_TRUE(dialogs_.tags().isEmpty());
  }
}

TEST_F(SecurityLockTest, WrongPinsMakeLaterTriesWaitOnTheClock) {
  ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("2468")), QString());
  card().press();
  ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
  for (int i = 0; i < 3; ++i) {
    typePin(QStringLiteral("1111"));
    pressOk("unlockPinOk");
    EXPECT_EQ(pinError(), QStringLiteral("Wrong PIN"));
  }
  EXPECT_TRUE(clock_.waits.isEmpty());  // the first three are checked at once
  // The fourth waits a second, even when right; a second OK meanwhile is no second try.
  typePin(QStringLiteral("2468"));
  pressOk("unlockPinOk");
  pressOk("unlockPinOk");
  // One wait for two presses of OK: the second neither starts a try of its own nor lengthens the
  // first.
  EXPECT_EQ(clock_.waits, (QList<qint64>{1000}));
  EXPECT_EQ(unlocks_, 0);
  // Stops 1 ms short of the second and then goes over it, which pins the wait to exactly 1000 ms.
  clock_.advance(999);
  drainEvents();
  EXPECT_EQ(unlocks_, 0);
  clock_.advance(1);
  drainEvents();
  EXPECT_EQ(unlocks_, 1);
  EXPECT_FALSE(pinDialogOpen());
  EXPECT_EQ(backoff().failures(), 0);  // reset by the right PIN

  // The count outlives the dialog: closing it does not buy free tries.
  for (int i = 0; i < 4; ++i) backoff().failed();
  card().press();
  ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
  typePin(QStringLiteral("0000"));
  pressOk("unlockPinOk");
  // Four failures mean 2000 ms. Only the last wait is compared, because the 1000 from the first
  // part is still in the list.
  EXPECT_EQ(clock_.waits.last(), 2000);
  clock_.advance(2000);
  drainEvents();
  EXPECT_EQ(pinError(), QStringLiteral("Wrong PIN"));
}

TEST_F(SecurityLockTest, EachWindowCountsItsOwnWrongPins) {
  ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("2468")), QString());
  // Enough failures to cost a later try 2000 ms, were they to carry over. The restart drops the
  // count with the instance but keeps the PIN, so the next window ends at 1 failure, not 5.
  for (int i = 0; i < 4; ++i) backoff().failed();
  // Another window of the same process: its first wrong PIN is checked at once.
  restartWith(QStringLiteral("{}"));
  card().press();
  ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
  typePin(QStringLiteral("1111"));
  pressOk("unlockPinOk");
  EXPECT_TRUE(clock_.waits.isEmpty());
  EXPECT_EQ(pinError(), QStringLiteral("Wrong PIN"));
  EXPECT_EQ(backoff().failures(), 1);
}

TEST_F(SecurityLockTest, NoPinAnswerReachesTheCallLog) {
  ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("97531")), QString());
  card().press();
  ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
  typePin(QStringLiteral("97531"));
  pressOk("unlockPinOk");
  // The unlock is checked first: it shows that the PIN really went through, without which its
  // absence from the log would mean nothing.
  EXPECT_EQ(unlocks_, 1);
  QFile log(callLogPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // The raw bytes of the whole file are searched, so the PIN would be found in a call's arguments
  // as well as in an answer.
  EXPECT_FALSE(log.readAll().contains("97531"));
}

// ---- Set PIN ------------------------------------------------------------------------------

class SetPinTest : public SecurityLockTest {
 protected:
  // The caller says whether a PIN is in force; the dialog takes that from the flag, so it has to
  // match what the test stored.
  void open(bool pinIsSet) {
    dialog::changeUnlockPinDialog(dialogs_, core(), pinIsSet, [this] { ++stored_; });
    ASSERT_TRUE(processUntil([&] { return pin() != nullptr; }));
  }
  dialog::DialogTextField* pin() { return named<dialog::DialogTextField>(window_, "setPinField"); }
  dialog::DialogTextField* confirmation() { return named<dialog::DialogTextField>(window_, "setPinConfirmField"); }
  // Delete empties the field first, so that typing an empty text really leaves it empty, unlike
  // typePin().
  void type(dialog::DialogTextField* f, const QString& text) {
    f->input()->selectAll();
    QTest::keyClick(f->input(), Qt::Key_Delete);
    QTest::keyClicks(f->input(), text);
  }
  static QString error(dialog::DialogTextField* f) {
    return f->errorLabel()->isVisible() ? f->errorLabel()->text() : QString();
  }
  int stored_ = 0;
};

TEST_F(SetPinTest, StoresTheTrimmedPinAndReportsAMismatch) {
  QApplication::setActiveWindow(&window_);
  open(false);
  EXPECT_TRUE(processUntil([&] { return QApplication::focusWidget() == pin()->input(); })) << "the PIN takes the focus";
  EXPECT_EQ(pin()->input()->text(), QString());
  EXPECT_EQ(confirmation()->input()->text(), QString());
  EXPECT_EQ(pin()->input()->echoMode(), QLineEdit::Password);
  type(pin(), QStringLiteral(" 1357 "));
  type(confirmation(), QStringLiteral("1358"));
  pressOk("setPinOk");
  EXPECT_EQ(error(confirmation()), QStringLiteral("The confirmation is not identical."));
  EXPECT_EQ(stored_, 0);
  // A mismatch must leave the core untouched: the error appears at the confirmation, the callback
  // is not run and no PIN is stored.
  EXPECT_EQ(core().mainGetUnlockPin(), QString());
  // Fixed, and differing only by blanks: stored without them, the error gone.
  type(confirmation(), QStringLiteral("1357  "));
  // " 1357 " and "1357  " differ as typed but are the same once trimmed, so the two fields are
  // compared without their outer blanks.
  pressOk("setPinOk");
  EXPECT_EQ(stored_, 1);
  EXPECT_EQ(pin(), nullptr);
  EXPECT_EQ(core().mainGetUnlockPin(), QStringLiteral("1357"));
  // A new window asks for the stored PIN.
  restartWith(QStringLiteral("{}"));
  card().press();
  ASSERT_TRUE(processUntil([&] { return pinDialogOpen(); }));
  typePin(QStringLiteral("1357"));
  pressOk("unlockPinOk");
  EXPECT_EQ(unlocks_, 1);
}

TEST_F(SetPinTest, EmptyPinOverAStoredOneAsksFirst) {
  ASSERT_EQ(core().mainSetUnlockPin(QStringLiteral("1357")), QString());
  // Declined comes first, because the confirmed round removes the PIN and would leave nothing to
  // ask about.
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "declined");
    open(true);
    pressOk("setPinOk");
    ASSERT_NE(named<QPushButton>(window_, "confirmOk"), nullptr);
    EXPECT_EQ(core().mainGetUnlockPin(), QStringLiteral("1357"));  // nothing stored yet
    pressOk(confirm ? "confirmOk" : "confirmCancel");
    EXPECT_EQ(core().mainGetUnlockPin(), confirm ? QString() : QStringLiteral("1357"));
    EXPECT_EQ(stored_, confirm ? 1 : 0);
    EXPECT_EQ(pin() != nullptr, !confirm);  // declined: Set PIN stays for another try
    dialogs_.dismissAll();
    drainEvents();
  }
  // With no PIN set, the empty PIN is stored without a question.
  open(false);
  pressOk("setPinOk");
  EXPECT_EQ(named<QPushButton>(window_, "confirmOk"), nullptr);
  // The confirmed removal in the loop counted 1, and this store adds the second.
  EXPECT_EQ(stored_, 2);
}

TEST_F(SetPinTest, FieldsTakeNoMoreThanTheCoreSeals) {
  open(false);
  // The limit is read from the core, so the test follows whatever length it can seal. A limit of 0
  // or less would make the comparison below pointless, hence the ASSERT.
  const int limit = static_cast<int>(core().mainMaxEncryptLen());
  ASSERT_GT(limit, 0);
  // Five characters over the limit are typed into each field and must be dropped while typing; a
  // longer PIN would otherwise be noticed only when it is stored.
  type(pin(), QString(limit + 5, u'7'));
  type(confirmation(), QString(limit + 5, u'7'));
  EXPECT_EQ(pin()->input()->text().size(), limit);
  EXPECT_EQ(confirmation()->input()->text().size(), limit);
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
