// The connection prompts of a session over the stand-in core: the three credential prompts on one
// body, the two-factor prompt, the wrong-password, wait-accept and on-block boxes, the Windows-session
// chooser and the elevation dialogs, read back from the calls the core recorded.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "common/widgets/connection_dialogs.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "dialog_test_support.h"
#include "common/msg_box_handling.h"
#include "session_fixture.h"
#include "totp.h"

#include <QSignalSpy>

#include <ctime>

namespace kestrine::ui::model::testing {
namespace {

using dialog::DialogTextField;
using dialog::PasswordWidget;

const QString kPeer = QStringLiteral("987654321");

class PromptTest : public SessionModelTest {
 public:
  void SetUp() override {
    SessionModelTest::SetUp();
    window_.resize(900, 700);
    window_.show();
    b_ = &bundle();
    b_->id = kPeer;
    attachPromptSession(dm(), *b_);
  }
  void TearDown() override {
    for (auto& b : bundles_) b->closed = true;  // no core session was started
    SessionModelTest::TearDown();
    settle();
  }

  OverlayDialogManager& dm() { return b_->dialogManager(); }
  const SessionId& sid() const { return b_->sessionId; }
  QString tag(const char* suffix) const { return sid().text() + QString::fromLatin1(suffix); }

  template <typename T>
  T* find(const char* name) {
    settle();
    for (T* w : window_.findChildren<T*>(QString::fromLatin1(name)))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // Waits for a widget of that name to show.
  template <typename T>
  T* waitFor(const char* name) {
    T* got = nullptr;
    processUntil([&] { return (got = find<T>(name)) != nullptr; });
    return got;
  }
  QPushButton* button(const QString& label) {
    settle();
    for (auto* p : window_.findChildren<QPushButton*>())
      if (p->isVisible() && p->text() == dm().translate(label)) return p;
    return nullptr;
  }
  void press(const QString& label) {
    QPushButton* p = button(label);
    ASSERT_NE(p, nullptr) << label.toStdString();
    p->click();
    settle();
  }
  CustomAlertDialog* frame() {
    settle();
    for (auto* d : window_.findChildren<CustomAlertDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  void key(Qt::Key k) {
    CustomAlertDialog* d = frame();
    ASSERT_NE(d, nullptr);
    QTest::keyClick(d, k);
    settle();
  }
  bool shows(const QString& text) {
    settle();
    for (auto* l : window_.findChildren<QLabel*>())
      if (l->isVisible() && l->text().contains(text)) return true;
    return false;
  }
  static void type(DialogTextField* f, const QString& keys) { QTest::keyClicks(f->input(), keys); }
  static void type(PasswordWidget* f, const QString& keys) { QTest::keyClicks(f->field()->input(), keys); }

  FFI* b_ = nullptr;
};

TEST_F(PromptTest, CredentialPromptVariants) {
  struct Row {
    const char* what;
    void (*open)(const SessionId&, OverlayDialogManager&);
    const char* remember;  // the core's answer to session_get_remember
    bool osFields, passwordField, rememberTicked;
    const char* focused;  // the field holding the focus once shown
  };
  const Row rows[] = {
      {"session password, remembered", enterPasswordDialog, "true", false, true, true, "passwordField"},
      {"session password, no answer", enterPasswordDialog, "null", false, true, false, "passwordField"},
      {"OS account only", [](const SessionId& s, OverlayDialogManager& m) { enterUserLoginDialog(s, m, false); },
       "true", true, false, false, "osUsernameField"},
      {"OS account and password", enterUserLoginAndPasswordDialog, "false", true, true, false, "osUsernameField"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(script((std::string(R"({"session_get_remember":{"answer":)") + r.remember + "}}").c_str()));
    dm().showLoading(QStringLiteral("older"));
    r.open(sid(), dm());
    ASSERT_NE(waitFor<QWidget>("connectDialog"), nullptr);
    EXPECT_FALSE(shows(QStringLiteral("older"))) << "the dialogs before it are dismissed";
    EXPECT_EQ(dm().tags().size(), 1);
    EXPECT_EQ(find<DialogTextField>("osUsernameField") != nullptr, r.osFields);
    EXPECT_EQ(find<PasswordWidget>("osPasswordField") != nullptr, r.osFields);
    EXPECT_EQ(find<PasswordWidget>("passwordField") != nullptr, r.passwordField);
    QCheckBox* remember = find<QCheckBox>("rememberBox");
    EXPECT_EQ(remember != nullptr, r.passwordField);
    if (remember) { EXPECT_EQ(remember->isChecked(), r.rememberTicked); }
    EXPECT_TRUE(shows(dm().translate(QStringLiteral("Password Required"))));
    if (r.osFields) { EXPECT_TRUE(shows(dm().translate(QStringLiteral("terminal-admin-login-tip")))); }
    QWidget* focusField = find<QWidget>(r.focused);
    ASSERT_NE(focusField, nullptr);
    EXPECT_TRUE(processUntil([&] {
      QWidget* f = QApplication::focusWidget();
      return f && focusField->isAncestorOf(f);
    }));
    dm().dismissAll();
  }
  // Only the prompts with a session password asked for the remembered state.
  EXPECT_EQ(countCalls(QStringLiteral("session_get_remember")), 3);
}

TEST_F(PromptTest, PasswordPromptFromTheCoreSendsOnlyARealPasswordAsTyped) {
  MsgBoxHandling& handling = MsgBoxHandling::of(b_->ffiModel());
  auto shown = await(handling.handleMsgBox(
      {{"type", "input-password"}, {"title", "Password Required"}, {"text", ""}, {"link", ""}}, sid()));
  ASSERT_TRUE(shown.done);
  PasswordWidget* field = waitFor<PasswordWidget>("passwordField");
  ASSERT_NE(field, nullptr);
  type(field, QStringLiteral("   "));
  press(QStringLiteral("OK"));
  key(Qt::Key_Return);
  EXPECT_EQ(countCalls(QStringLiteral("session_login")), 0) << "blanks are no password";
  ASSERT_NE(find<QWidget>("connectDialog"), nullptr) << "the prompt stays";

  type(field, QStringLiteral("pw "));
  find<QCheckBox>("rememberBox")->setChecked(true);
  key(Qt::Key_Return);
  const QList<QJsonObject> logins = calls(QStringLiteral("session_login"), 1);
  ASSERT_EQ(logins.size(), 1);
  EXPECT_EQ(logins[0].value("sessionId").toString(), sid().text());
  EXPECT_EQ(logins[0].value("osUsername").toString(), QString());
  EXPECT_TRUE(logins[0].value("remember").toBool());
  EXPECT_EQ(find<QWidget>("connectDialog"), nullptr);
  EXPECT_TRUE(shows(QStringLiteral("Logging in...")));
  press(QStringLiteral("Cancel"));
  EXPECT_EQ(closedTabs_, QStringList{kPeer}) << "giving up the login wait closes the connection";
}

TEST_F(PromptTest, OsAccountNeedsAUserNameTrimsItAndMayWaitForApproval) {
  enterUserLoginDialog(sid(), dm(), true);
  DialogTextField* user = waitFor<DialogTextField>("osUsernameField");
  ASSERT_NE(user, nullptr);
  type(user, QStringLiteral("  "));
  press(QStringLiteral("OK"));
  EXPECT_FALSE(user->errorLabel()->isHidden());
  EXPECT_EQ(user->errorLabel()->text(), dm().translate(QStringLiteral("Empty Username")));
  EXPECT_EQ(countCalls(QStringLiteral("session_login")), 0);
  type(user, QStringLiteral(" admin "));
  EXPECT_TRUE(user->errorLabel()->isHidden()) << "a change of the user name clears the error";
  press(QStringLiteral("OK"));  // the OS password may stay empty
  const QList<QJsonObject> logins = calls(QStringLiteral("session_login"), 1);
  ASSERT_EQ(logins.size(), 1);
  EXPECT_EQ(logins[0].value("osUsername").toString(), QStringLiteral("admin"));
  EXPECT_FALSE(logins[0].value("remember").toBool());
  EXPECT_EQ(countCalls(QStringLiteral("session_get_remember")), 0);
  // Approval: the wait-accept box instead of the loading box; Enter does nothing, Cancel closes.
  EXPECT_TRUE(shows(QStringLiteral("Please wait for the remote side to accept your session request...")));
  EXPECT_FALSE(shows(QStringLiteral("Logging in...")));
  key(Qt::Key_Return);
  EXPECT_TRUE(closedTabs_.isEmpty());
  EXPECT_EQ(dm().tags().size(), 1);
  press(QStringLiteral("Cancel"));
  EXPECT_EQ(closedTabs_, QStringList{kPeer});
}

TEST_F(PromptTest, GivingUpAPromptClosesTheConnection) {
  enterUserLoginAndPasswordDialog(sid(), dm());
  ASSERT_NE(waitFor<QWidget>("connectDialog"), nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(closedTabs_, QStringList{kPeer});
  EXPECT_TRUE(dm().tags().isEmpty());
  EXPECT_EQ(countCalls(QStringLiteral("session_login")), 0);

  enter2FaDialog(sid(), dm());
  press(QStringLiteral("Cancel"));
  EXPECT_EQ(closedTabs_, (QStringList{kPeer, kPeer}));
}

TEST_F(PromptTest, APromptOlderThanTheDialogShownMeanwhileIsDropped) {
  enterPasswordDialog(sid(), dm());  // its remembered state is on the way
  const QString newer = dm().showLoading(QStringLiteral("Connection Error meanwhile"));
  drainReplies();
  settle();
  EXPECT_EQ(find<QWidget>("connectDialog"), nullptr);
  EXPECT_EQ(dm().tags(), QStringList{newer});
  EXPECT_TRUE(shows(QStringLiteral("Connection Error meanwhile")));
}

TEST_F(PromptTest, TwoFactorReadinessAndTrustBox) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted devices" : "no trusted devices");
    const qsizetype before = argsOf(QStringLiteral("session_send2fa")).size();
    ASSERT_TRUE(script(trusted ? R"({"session_get_enable_trusted_devices":{"answer":true}})" : "{}"));
    enter2FaDialog(sid(), dm());
    auto* code = find<dialog::Dialog2FaField>("codeField");
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(shows(dm().translate(QStringLiteral("Verification code"))));
    QCheckBox* trust = find<QCheckBox>("trustBox");
    EXPECT_EQ(trust != nullptr, trusted);
    QPushButton* ok = find<QPushButton>("okButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(code->input(), QStringLiteral("12345"));
    settle();
    EXPECT_FALSE(ok->isEnabled());
    key(Qt::Key_Return);
    EXPECT_EQ(argsOf(QStringLiteral("session_send2fa")).size(), before) << "five digits are not ready";
    QTest::keyClicks(code->input(), QStringLiteral("6"));
    EXPECT_TRUE(ok->isEnabled());
    if (trust) trust->setChecked(true);
    key(Qt::Key_Return);
    const QList<QJsonObject> sent = calls(QStringLiteral("session_send2fa"), static_cast<int>(before) + 1);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.last().value("code").toString(), QStringLiteral("<redacted>")) << "a code never reaches the log";
    EXPECT_EQ(sent.last().value("trustThisDevice").toBool(), trusted);
    EXPECT_TRUE(shows(QStringLiteral("Logging in...")));
    dm().dismissAll();
  }
}

// A started session whose scripted peer asks for a two-factor code: nothing of the peer (its
// information or a frame, each of which closes the dialogs) comes before the right code, so the
// prompt stays open through a wrong code, and the picture follows the right one.
class StartedPromptTest : public PromptTest {
 public:
  void TearDown() override {
    if (started_) {
      auto done = await(b_->close());
      EXPECT_TRUE(done.done);
    }
    PromptTest::TearDown();
  }
  bool started_ = false;
};

TEST_F(StartedPromptTest, TheTwoFactorPromptStaysOpenUntilTheRightCode) {
  ASSERT_TRUE(script(R"({"peer":{"totp_secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}})"));
  QSignalSpy frames(b_, &FFI::frameHandled);
  StartArgs args;
  args.id = kPeer;
  b_->start(args);
  started_ = true;
  QPointer<dialog::Dialog2FaField> first = waitFor<dialog::Dialog2FaField>("codeField");
  ASSERT_NE(first, nullptr);
  QTest::keyClicks(first->input(), QStringLiteral("000000"));
  key(Qt::Key_Return);
  // The peer's answer to the wrong code is a new prompt.
  ASSERT_TRUE(processUntil([&] {
    auto* now = find<dialog::Dialog2FaField>("codeField");
    return now != nullptr && now != first.data();
  }));
  EXPECT_EQ(frames.count(), 0);
  EXPECT_FALSE(b_->ffiModel().pi().isSet.value()) << "the peer's information came before the login";
  EXPECT_EQ(countCalls(QStringLiteral("session_get_rgba_size")), 0);

  const std::vector<uint8_t> key2 = *standin::base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  auto* again = find<dialog::Dialog2FaField>("codeField");
  ASSERT_NE(again, nullptr);
  QTest::keyClicks(again->input(),
                   QString::fromStdString(standin::totpCode(key2, static_cast<int64_t>(std::time(nullptr)))));
  key(Qt::Key_Return);
  ASSERT_TRUE(processUntil([&] { return frames.count() > 0; }));
  EXPECT_TRUE(b_->ffiModel().pi().isSet.value());
  EXPECT_EQ(find<dialog::Dialog2FaField>("codeField"), nullptr) << "the login closed the prompt";
}

TEST_F(PromptTest, WrongPasswordRetryOpensAnEmptyPrompt) {
  wrongPasswordDialog(sid(), dm(), QStringLiteral("re-input-password"), QStringLiteral("Password Error"),
                      QStringLiteral("Wrong Password"));
  EXPECT_TRUE(shows(QStringLiteral("Wrong Password")));
  ASSERT_NE(button(QStringLiteral("Cancel")), nullptr);
  key(Qt::Key_Return);  // Retry
  PasswordWidget* field = waitFor<PasswordWidget>("passwordField");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->field()->input()->text().isEmpty());
  EXPECT_FALSE(shows(QStringLiteral("Wrong Password"))) << "the prompt replaces the box";
  EXPECT_EQ(dm().tags().size(), 1);

  wrongPasswordDialog(sid(), dm(), QStringLiteral("re-input-password"), QStringLiteral("Password Error"),
                      QStringLiteral("Wrong Password"));
  press(QStringLiteral("Cancel"));
  EXPECT_EQ(closedTabs_, QStringList{kPeer});
}

TEST_F(PromptTest, OnBlockBoxStaysAwayWhileElevationIsUnderWay) {
  const QString tip = dm().translate(QStringLiteral("request_elevation_tip"));
  struct Row {
    const char* what;
    const char* open;  // the elevation dialog already open, by tag suffix
    const char* type;
    bool shown;
    QString gap;
  };
  const Row rows[] = {
      {"waiting for elevation", "-wait-uac", "on-uac", false, {}},
      {"elevation being requested", "-request-elevation", "on-foreground-elevated", false, {}},
      {"uac type: one line break", nullptr, "on-uac", true, QStringLiteral("\n")},
      {"elevated window: two", nullptr, "on-foreground-elevated", true, QStringLiteral("\n\n")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.open) {
      auto held = dm().show([](DialogClose, QWidget*) { return new QWidget; }, tag(r.open));
      (void)held;
    }
    const QString type = QString::fromLatin1(r.type);
    showOnBlockDialog(sid(), type, QStringLiteral("Prompt"), QStringLiteral("blocked"), dm());
    EXPECT_EQ(dm().existing(sid().text() + QLatin1Char('-') + type), r.shown);
    if (r.shown) {
      EXPECT_TRUE(shows(dm().translate(QStringLiteral("blocked")) + r.gap + tip));
      ASSERT_NE(button(QStringLiteral("Wait")), nullptr);
      key(Qt::Key_Return);  // Request Elevation
      EXPECT_FALSE(dm().existing(sid().text() + QLatin1Char('-') + type));
      EXPECT_TRUE(dm().existing(tag("-request-elevation")));
    }
    dm().dismissAll();
  }
}

TEST_F(PromptTest, WindowsSessionChooser) {
  LogCapture log;
  for (const char* unreadable : {"[]", "not json", R"({"sid":"1"})", R"([{"sid":"1"}])", R"([{"sid":1,"name":"a"}])"}) {
    showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"), QStringLiteral("pick"), dm(), sid(),
                              QString::fromLatin1(unreadable));
    EXPECT_TRUE(dm().tags().isEmpty()) << unreadable;
  }
  EXPECT_TRUE(log.contains(QStringLiteral("not JSON")));

  showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"), QStringLiteral("pick"), dm(), sid(),
                            QStringLiteral(R"([{"sid":"7","name":"Console"}])"));
  auto* combo = find<dialog::ComboBox>("windowsSessionsCombo");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Console"));
  key(Qt::Key_Return);
  key(Qt::Key_Escape);
  EXPECT_EQ(dm().tags().size(), 1) << "Enter and Escape leave the choice open";
  press(QStringLiteral("Connect"));
  QList<QJsonObject> sent = calls(QStringLiteral("session_send_selected_session_id"), 1);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value("sid").toString(), QStringLiteral("7"));
  EXPECT_TRUE(dm().tags().isEmpty());

  showWindowsSessionsDialog(QStringLiteral("t"), QStringLiteral("x"), dm(), sid(),
                            QStringLiteral(R"([{"sid":"1","name":"Alice"},{"sid":"2","name":"Bob"}])"));
  combo = find<dialog::ComboBox>("windowsSessionsCombo");
  ASSERT_NE(combo, nullptr);
  combo->pickIndex(1);
  press(QStringLiteral("Connect"));
  sent = calls(QStringLiteral("session_send_selected_session_id"), 2);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1].value("sid").toString(), QStringLiteral("2"));
}

TEST_F(PromptTest, ParsedSessionsKeepTheirOrder) {
  const auto got = parseWindowsSessions(QStringLiteral(R"([{"sid":"3","name":"C"},{"sid":"1","name":"A"}])"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sids, (QStringList{"3", "1"}));
  EXPECT_EQ(got->names, (QStringList{"C", "A"}));
}

TEST_F(PromptTest, RequestElevationByConsentThenWait) {
  showElevationError(sid(), QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                     QStringLiteral("Failed"), dm());
  showRequestElevationDialog(sid(), dm());
  EXPECT_EQ(dm().tags(), QStringList{tag("-request-elevation")}) << "the open error box is closed";
  EXPECT_EQ(find<QWidget>("elevationCredentials"), nullptr);
  press(QStringLiteral("OK"));
  EXPECT_EQ(calls(QStringLiteral("session_elevate_direct"), 1).size(), 1);
  EXPECT_EQ(dm().tags(), QStringList{tag("-wait-uac")});
  EXPECT_TRUE(shows(dm().translate(QStringLiteral("wait_accept_uac_tip"))));
  key(Qt::Key_Escape);
  key(Qt::Key_Return);
  EXPECT_EQ(dm().tags().size(), 1) << "the wait box has no keys";
  press(QStringLiteral("OK"));
  EXPECT_TRUE(dm().tags().isEmpty());
}

TEST_F(PromptTest, RequestElevationWithCredentials) {
  showRequestElevationDialog(sid(), dm());
  find<QRadioButton>("wayLogon")->click();
  auto* user = find<DialogTextField>("elevationUsername");
  auto* password = find<PasswordWidget>("elevationPassword");
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(shows(dm().translate(QStringLiteral("still_click_uac_tip"))));
  auto errorOf = [](DialogTextField* f) { return f->errorLabel()->isHidden() ? QString() : f->errorLabel()->text(); };

  key(Qt::Key_Return);
  EXPECT_EQ(errorOf(user), dm().translate(QStringLiteral("Empty Username")));
  EXPECT_EQ(errorOf(password->field()), QString()) << "only the first missing field is reported";
  type(user, QStringLiteral(" admin "));
  EXPECT_EQ(errorOf(user), QString()) << "typing clears the field's error";
  press(QStringLiteral("OK"));
  EXPECT_EQ(errorOf(user), QString());
  EXPECT_EQ(errorOf(password->field()), dm().translate(QStringLiteral("Empty Password")));
  EXPECT_EQ(countCalls(QStringLiteral("session_elevate_with_logon")), 0);

  // Back to asking the user and again: the typed text is kept.
  find<QRadioButton>("wayAsk")->click();
  EXPECT_EQ(find<QWidget>("elevationCredentials"), nullptr);
  find<QRadioButton>("wayLogon")->click();
  EXPECT_EQ(user->input()->text(), QStringLiteral(" admin "));
  type(password, QStringLiteral(" pw "));
  EXPECT_EQ(errorOf(password->field()), QString());
  press(QStringLiteral("OK"));
  const QList<QJsonObject> sent = calls(QStringLiteral("session_elevate_with_logon"), 1);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value("username").toString(), QStringLiteral(" admin ")) << "sent as typed";
  EXPECT_EQ(countCalls(QStringLiteral("session_elevate_direct")), 0);
  EXPECT_EQ(dm().tags(), QStringList{tag("-wait-uac")});
}

TEST_F(PromptTest, ElevationErrorRetryUnlessNoPermission) {
  showElevationError(sid(), QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                     QStringLiteral("No permission"), dm());
  EXPECT_EQ(dm().tags(), QStringList{tag("-elevation-error")});
  EXPECT_EQ(button(QStringLiteral("Retry")), nullptr);
  key(Qt::Key_Return);
  EXPECT_EQ(dm().tags(), QStringList{tag("-elevation-error")}) << "no retry without permission";
  key(Qt::Key_Escape);
  EXPECT_TRUE(dm().tags().isEmpty());

  auto other = dm().show([](DialogClose, QWidget*) { return new QWidget; }, QStringLiteral("other"));
  (void)other;
  showElevationError(sid(), QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                     QStringLiteral("Failed"), dm());
  EXPECT_EQ(dm().tags().size(), 2) << "the error box leaves other dialogs";
  ASSERT_NE(button(QStringLiteral("Retry")), nullptr);
  press(QStringLiteral("Retry"));
  EXPECT_EQ(dm().tags(), QStringList{tag("-request-elevation")});
  EXPECT_TRUE(find<QRadioButton>("wayAsk")->isChecked()) << "a fresh request";
}

}  // namespace
}  // namespace kestrine::ui::model::testing
