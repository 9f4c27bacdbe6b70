// The Security tab over the stand-in core: the lock on an installed product, the access modes and
// permission boxes, the Password card's rows by approve mode and method, and the method flow
// through the permanent-password dialog.
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "desktop/pages/desktop_home_page/desktop_home_page.h"
#include "desktop/pages/desktop_setting_page/security_tab.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/server_model.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

const char* const kTouched[] = {"access-mode", "enable-keyboard", "approve-mode", "verification-method",
                                "temporary-password-length", "allow-numeric-one-time-password"};

TEST(AccessMode, StoredTextToMode) {
  EXPECT_EQ(accessModeOf(QStringLiteral("full")), AccessMode::full);
  EXPECT_EQ(accessModeOf(QStringLiteral("view")), AccessMode::view);
  for (const char* other : {"", "custom", "Full", "junk"})
    EXPECT_EQ(accessModeOf(QString::fromLatin1(other)), AccessMode::custom) << other;
}

class SecurityTabTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith(QStringLiteral("{}"));
    clearOptions();
    window_.resize(900, 900);
    dialogs_.setOverlayState(&window_);
    window_.show();
  }
  void TearDown() override {
    hook<KestrineStandinHoldRepliesFn>("kestrine_standin_hold_replies")(nullptr);
    if (realPasswordDialog_) await(core().mainSetPermanentPasswordWithResult(QString()));
    delete tab_.data();
    dialogs_.dismissAll();
    clock_.endAll();
    drainReplies();
    drainEvents();
    clearOptions();
    UiInstanceTest::TearDown();
  }
  void clearOptions() {
    script("{}");
    for (const char* key : kTouched) await(core().mainSetOption(QString::fromLatin1(key), QString()));
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  ServerModel& server() { return instance_->globalBundle()->serverModel(); }
  void restartWith(const QString& scriptText) {
    delete tab_.data();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText.toUtf8().constData()));
    started();
  }
  void setOption(const char* key, const char* value) {
    await(core().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
  }
  QString option(const char* key) {
    return await(core().mainGetOption(QString::fromLatin1(key))).value.value_or(QStringLiteral("<none>"));
  }
  SecurityTab& open() {
    await(server().updatePasswordModel());
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.dialogs = &dialogs_;
    e.clock = &clock_;
    if (realPasswordDialog_) {
      e.setPasswordDialog = [this](std::function<void()> notEmpty) {
        return home::setPasswordDialog(dialogs_, instance_->ffi(), std::move(notEmpty));
      };
    } else {
      e.setPasswordDialog = [this](std::function<void()> notEmpty) -> QCoro::Task<void> {
        ++passwordDialogs_;
        passwordCallback_ = std::move(notEmpty);
        co_return;
      };
    }
    tab_ = new SecurityTab(e, &window_);
    tab_->resize(window_.size());
    tab_->show();
    drainReplies();
    drainEvents();
    return *tab_;
  }
  QString checkedMethod() {
    for (int i = 0; i < 3; ++i)
      if (tab_->methodRadio(i) && tab_->methodRadio(i)->radio()->isChecked()) return tab_->methodRadio(i)->objectName();
    return {};
  }

  utils::testing::ManualClock clock_;
  StateGlobal state_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  QPointer<SecurityTab> tab_;
  int passwordDialogs_ = 0;
  std::function<void()> passwordCallback_;
  bool realPasswordDialog_ = false;
};

TEST_F(SecurityTabTest, InstalledOpensLockedAndOnlyTheUnlockClearsIt) {
  SecurityTab& open1 = open();
  EXPECT_FALSE(open1.locked());
  EXPECT_FALSE(open1.lockCard()->isVisible());
  EXPECT_TRUE(open1.cards()->isEnabled());

  restartWith(QStringLiteral(R"({"main_is_installed": {"answer": true},)"
                             R"( "main_check_super_user_permission": {"answers": [false, true]}})"));
  SecurityTab& tab = open();
  EXPECT_TRUE(tab.locked());
  EXPECT_TRUE(tab.lockCard()->isVisible());
  // Nothing under the card takes a click, a key or the focus.
  EXPECT_FALSE(tab.cards()->isEnabled());
  EXPECT_FALSE(tab.accessCombo()->isEnabled());
  for (OptionCheckBox* box : tab.permissionBoxes()) EXPECT_FALSE(box->model().interactive());
  QTest::mouseClick(tab.permissionBoxes().first()->box(), Qt::LeftButton);
  tab.permissionBoxes().first()->setFocus();
  EXPECT_FALSE(tab.permissionBoxes().first()->hasFocus());
  drainReplies();
  EXPECT_EQ(option("enable-keyboard"), QString());

  tab.lockCard()->button()->click();  // refused
  drainReplies();
  drainEvents();
  EXPECT_TRUE(tab.locked());
  tab.lockCard()->button()->click();  // granted
  ASSERT_TRUE(processUntil([&] { return !tab.locked() && tab.cards() && tab.cards()->isEnabled(); }));
  EXPECT_FALSE(tab.lockCard()->isVisible());
  EXPECT_TRUE(tab.accessCombo()->isEnabled());
  EXPECT_TRUE(tab.permissionBoxes().first()->model().interactive());
}

TEST_F(SecurityTabTest, AccessModeDecidesWhatThePermissionBoxesShow) {
  struct Case {
    const char* stored;
    int comboIndex;
    bool editable;
    std::optional<bool> allShown;
  };
  const Case cases[] = {{"", 0, true, {}},     {"custom", 0, true, {}}, {"junk", 0, true, {}},
                        {"full", 1, false, true}, {"view", 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    delete tab_.data();
    setOption("access-mode", c.stored);
    setOption("enable-keyboard", "N");
    SecurityTab& tab = open();
    EXPECT_EQ(tab.accessCombo()->currentIndex(), c.comboIndex);
    ASSERT_EQ(tab.permissionBoxes().size(), 10);  // the stand-in has no privacy mode
    for (OptionCheckBox* box : tab.permissionBoxes()) {
      EXPECT_EQ(box->model().interactive(), c.editable) << box->objectName().toStdString();
      if (c.allShown) {
        EXPECT_EQ(box->model().shown(), *c.allShown) << box->objectName().toStdString();
      }
    }
    if (!c.allShown) {
      EXPECT_FALSE(tab.permissionBoxes()[0]->model().shown());  // the stored "N"
      EXPECT_TRUE(tab.permissionBoxes()[1]->model().shown());   // "enable-" empty reads on
      EXPECT_FALSE(tab.permissionBoxes().last()->model().shown());  // "allow-" empty reads off
    }
  }
  // Choosing "Full Access" stores it and rebuilds with the fake values.
  delete tab_.data();
  setOption("access-mode", "");
  SecurityTab& tab = open();
  const int builds = tab.builds();
  tab.accessCombo()->pickIndex(1);
  ASSERT_TRUE(processUntil([&] { return tab.builds() > builds; }));
  EXPECT_EQ(option("access-mode"), QStringLiteral("full"));
  EXPECT_TRUE(tab.permissionBoxes()[0]->model().shown());
  EXPECT_FALSE(tab.permissionBoxes()[0]->model().interactive());
}

TEST_F(SecurityTabTest, PrivacyRowOnlyWithAPrivacyMode) {
  restartWith(QStringLiteral(R"({"main_supported_privacy_mode_impls": {"answer": "[[\"privacy_mode_impl_mag\",\"M\"]]"}})"));
  SecurityTab& tab = open();
  ASSERT_EQ(tab.permissionBoxes().size(), 11);
  EXPECT_EQ(tab.permissionBoxes()[9]->objectName(), QStringLiteral("enable-privacy-mode"));
}

TEST_F(SecurityTabTest, PasswordRowsFollowApproveModeAndMethod) {
  struct Case {
    const char* approve;
    const char* method;
    const char* length;
    bool rows;
    int approveIndex;
    const char* checked;
    int lengthChecked;
  };
  const Case cases[] = {
      {"click", "use-temporary-password", "8", false, 1, "", -1},
      {"password", "use-temporary-password", "8", true, 0, "use-temporary-password", 1},
      {"password-click", "odd", "12", true, 2, "use-both-passwords", 0},  // not a custom client: "both"
      {"", "use-permanent-password", "10", true, 2, "use-permanent-password", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.approve) + "/" + c.method);
    delete tab_.data();
    setOption("approve-mode", c.approve);
    setOption("verification-method", c.method);
    setOption("temporary-password-length", c.length);
    SecurityTab& tab = open();
    EXPECT_EQ(tab.approveCombo()->currentIndex(), c.approveIndex);
    EXPECT_EQ(tab.methodRadio(0) != nullptr, c.rows);
    EXPECT_EQ(tab.numericBox() != nullptr, c.rows);
    if (!c.rows) continue;
    EXPECT_EQ(checkedMethod(), QString::fromLatin1(c.checked));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tab.lengthRadio(i)->radio()->isChecked(), i == c.lengthChecked);
    const bool permanentOnly = QLatin1String(c.method) == QLatin1String("use-permanent-password");
    EXPECT_EQ(tab.lengthRadio(0)->radio()->isEnabled(), !permanentOnly);
    EXPECT_EQ(tab.numericBox()->model().interactive(), !permanentOnly);
    EXPECT_EQ(tab.setPasswordButton()->isEnabled(),
              QLatin1String(c.method) != QLatin1String("use-temporary-password"));
  }
}

TEST_F(SecurityTabTest, LengthAndNumericChangesGoThroughTheModel) {
  setOption("verification-method", "use-temporary-password");
  SecurityTab& tab = open();
  tab.lengthRadio(2)->tap();
  ASSERT_TRUE(processUntil([&] { return server().temporaryPasswordLength() == QStringLiteral("10"); }));
  EXPECT_EQ(option("temporary-password-length"), QStringLiteral("10"));
  ASSERT_TRUE(processUntil([&] { return tab.lengthRadio(2) && tab.lengthRadio(2)->radio()->isChecked(); }));
  tab.numericBox()->tap();
  ASSERT_TRUE(processUntil([&] { return option("allow-numeric-one-time-password") == QStringLiteral("Y"); }));
}

TEST_F(SecurityTabTest, PermanentMethodWithoutPasswordWaitsForTheDialog) {
  setOption("verification-method", "use-temporary-password");
  SecurityTab& tab = open();
  tab.methodRadio(1)->tap();
  ASSERT_TRUE(processUntil([&] { return passwordDialogs_ == 1; }));
  ASSERT_TRUE(passwordCallback_);
  drainReplies();
  // Cancelled (the callback never runs): the method stays.
  EXPECT_EQ(option("verification-method"), QStringLiteral("use-temporary-password"));
  // A stored password runs the callback: now the method changes.
  passwordCallback_();
  ASSERT_TRUE(processUntil([&] { return option("verification-method") == QStringLiteral("use-permanent-password"); }));
  ASSERT_TRUE(processUntil([&] { return checkedMethod() == QStringLiteral("use-permanent-password"); }));

  // With a permanent password set, or for "both", no dialog.
  restartWith(QStringLiteral(R"({"main_get_common": {"answer": "true"}})"));
  setOption("verification-method", "use-temporary-password");
  passwordDialogs_ = 0;
  SecurityTab& again = open();
  again.methodRadio(1)->tap();
  ASSERT_TRUE(processUntil([&] { return option("verification-method") == QStringLiteral("use-permanent-password"); }));
  again.methodRadio(2)->tap();
  ASSERT_TRUE(processUntil([&] { return option("verification-method") == QStringLiteral("use-both-passwords"); }));
  EXPECT_EQ(passwordDialogs_, 0);
}

// The method's store is started by the dialog's callback, which goes with the dialog: a core that
// answers only after the dialog closed must still find the store's state alive.
TEST_F(SecurityTabTest, PermanentMethodIsStoredWhenTheCoreAnswersAfterTheDialogClosed) {
  setOption("verification-method", "use-temporary-password");
  realPasswordDialog_ = true;
  SecurityTab& tab = open();
  tab.methodRadio(1)->tap();
  ASSERT_TRUE(processUntil([&] { return dialogs_.existing(home::kSetPasswordDialogTag); }));
  QPointer<QWidget> dialog = dialogs_.dialog(home::kSetPasswordDialogTag)->entry;
  ASSERT_TRUE(dialog);
  auto* password = dialog->findChild<dialog::PasswordWidget*>(QStringLiteral("setPasswordField"));
  auto* confirm = dialog->findChild<dialog::PasswordWidget*>(QStringLiteral("setPasswordConfirmation"));
  auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("setPasswordOk"));
  ASSERT_TRUE(password && confirm && ok);
  QTest::keyClicks(password->field()->input(), QStringLiteral("Abcdefg1"));
  QTest::keyClicks(confirm->field()->input(), QStringLiteral("Abcdefg1"));

  const auto hold = hook<KestrineStandinHoldRepliesFn>("kestrine_standin_hold_replies");
  const qsizetype from = callLog().size();
  hold("main_set_option");
  ok->click();
  // Closed and deleted, its callback with it, while the method's answer is still owed.
  ASSERT_TRUE(processUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !dialog;
  }));
  EXPECT_TRUE(callNames(callLog(from)).contains(QStringLiteral("main_set_option")));
  EXPECT_EQ(option("verification-method"), QStringLiteral("use-permanent-password"));  // stored, not answered
  hold(nullptr);
  ASSERT_TRUE(processUntil([&] { return checkedMethod() == QStringLiteral("use-permanent-password"); }));
  EXPECT_EQ(server().verificationMethod(), QStringLiteral("use-permanent-password"));
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
