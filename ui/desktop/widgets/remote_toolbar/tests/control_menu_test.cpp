// The control menu over sessions of the stand-in core: which actions a session offers, the shortcut
// handlers that follow them, the Wayland consent before typing the clipboard, the OS password that
// is typed but never kept or logged, the screenshot entry and the shortcut keys shown in the menu.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "models/shared_state.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "common/widgets/toolbar/control_menu.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/elevation_model.h"
#include "models/model/ffi_model.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"
#include "session_fixture.h"
#include "toolbar_menu_fixture.h"

namespace kestrine::ui::toolbar {
namespace {

using namespace menu_testing;
using ui::testing::LogCapture;

using ControlMenuTest = ToolbarMenuTest;

// ---- which entries a session offers -------------------------------------------------------------

TEST_F(ControlMenuTest, EntriesFollowTheSession) {
  const QMap<QString, bool> noKeyboard{{QStringLiteral("keyboard"), false}};
  const QMap<QString, bool> noRestartNoBlock{{QStringLiteral("restart"), false}, {QStringLiteral("block_input"), false}};
  const QStringList connectRows{"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "Note", kDivider};
  struct Row {
    const char* name;
    Peer peer;
    int sessions;
    bool screenshot;
    bool accountsDisabled;
    QStringList expected;
    QStringList handlers;  // control ids with a handler afterwards
  };
  const Row rows[] = {
      {"camera view: refresh and screenshot only",
       {"Windows", "1.4.6", false, model::ConnType::viewCamera},
       1,
       true,
       false,
       {"Refresh", "Take screenshot"},
       {"refresh", "screenshot"}},
      {"camera view of an unknown version without screenshots: nothing",
       {"Windows", "", false, model::ConnType::viewCamera},
       1,
       false,
       false,
       {},
       {}},
      {"view-only Windows peer: no Ctrl+Alt+Del or Lock, blocking offered",
       {"Windows", "1.4.6", false, model::ConnType::defaultConn, true},
       1,
       true,
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connectRows +
           QStringList{"Restart remote device", "Block user input", "Switch Sides", "Refresh", "Take screenshot"},
       {"restart_remote", "toggle_block_input", "switch_sides", "refresh", "screenshot", "send_clipboard_keystrokes"}},
      {"Windows peer with secure attention: everything",
       {"Windows", "1.4.6", false, model::ConnType::defaultConn, false, {}, true},
       1,
       false,
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connectRows +
           QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Block user input",
                       "Switch Sides", "Refresh"},
       {"send_ctrl_alt_del", "restart_remote", "insert_lock", "toggle_block_input", "switch_sides", "refresh",
        "send_clipboard_keystrokes"}},
      {"two sessions with the peer: no Switch Sides",
       {"Linux", "1.4.6"},
       2,
       false,
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connectRows +
           QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh"},
       {"send_ctrl_alt_del", "restart_remote", "insert_lock", "refresh", "send_clipboard_keystrokes"}},
      {"Android peer: no clipboard typing, no restart, no Switch Sides",
       {"Android", "1.4.6"},
       1,
       false,
       true,
       QStringList{"OS Password", "Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", kDivider,
                   "Insert Lock", "Refresh"},
       {"insert_lock", "refresh"}},
      {"no keyboard permission: only the connections and refresh",
       {"Windows", "1.4.6", false, model::ConnType::defaultConn, false, noKeyboard, true},
       1,
       false,
       false,
       connectRows + QStringList{"Restart remote device", "Refresh"},
       {"restart_remote", "refresh"}},
      {"old Mac peer without restart or block rights",
       {"Mac OS", "1.1.9", false, model::ConnType::defaultConn, false, noRestartNoBlock},
       1,
       false,
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connectRows + QStringList{"Insert Lock", "Refresh"},
       {"insert_lock", "refresh", "send_clipboard_keystrokes"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answers(row.sessions, row.screenshot, row.accountsDisabled);
    FFI& b = session(row.peer);
    // A handler left from an earlier build must go when its entry is not offered.
    for (const QString& id : controlActionIds())
      b.shortcutModel().registerHandler(id, []() -> QCoro::Task<void> { co_return; });
    const MenuEntries entries = toolbarControls(b, kPeer);
    EXPECT_EQ(labels(entries), row.expected);
    QStringList registered;
    for (const QString& id : controlActionIds())
      if (b.shortcutModel().hasHandler(id)) registered << id;
    QStringList expectedHandlers = row.handlers;
    std::sort(expectedHandlers.begin(), expectedHandlers.end());
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, expectedHandlers);
    EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("reset_canvas")));
  }
}

TEST_F(ControlMenuTest, ElevationIsOfferedUntilTheServiceRuns) {
  answers(1, false);
  FFI& b = session({"Windows", "1.4.6"});
  int asked = 0;
  ControlServices s;
  s.requestElevationDialog = [&](FFI&) { ++asked; };
  b.elevationModel().canElevate = true;
  MenuEntries entries = toolbarControls(b, kPeer, s);
  ASSERT_EQ(labels(entries).value(0), QStringLiteral("Request Elevation"));
  find(entries, QStringLiteral("Request Elevation"))->onPressed();
  processUntil([&] { return asked == 1; });
  EXPECT_EQ(asked, 1);
  b.elevationModel().portableServiceRunning = true;
  EXPECT_FALSE(labels(toolbarControls(b, kPeer, s)).contains(QStringLiteral("Request Elevation")));
}

TEST_F(ControlMenuTest, ViewOnlyDropsTheLockShortcutAndBlockingFlipsWithThePeerState) {
  answers(1, false);
  FFI& b = session({"Windows", "1.4.6"});
  toolbarControls(b, kPeer);
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("insert_lock")));
  b.ffiModel().viewOnly = true;
  toolbarControls(b, kPeer);
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("insert_lock")));

  MenuEntries entries = toolbarControls(b, kPeer);
  find(entries, QStringLiteral("Block user input"))->onPressed();
  entries = toolbarControls(b, kPeer);
  ASSERT_NE(find(entries, QStringLiteral("Unblock user input")), nullptr);
  find(entries, QStringLiteral("Unblock user input"))->onPressed();
  QStringList sent;
  for (const QJsonObject& a : calls(QStringLiteral("session_toggle_option"), 2)) sent << a.value("value").toString();
  EXPECT_EQ(sent, (QStringList{"block-input", "unblock-input"}));
  EXPECT_FALSE(BlockInputState::find(states(), kPeer)->value());
}

TEST_F(ControlMenuTest, ConnectionsCarryTheSessionTokenAndNoPassword) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6"});
  QList<ConnectRequest> asked;
  ControlServices s;
  s.connect = [&](FFI&, ConnectRequest r) -> QCoro::Task<void> {
    asked << r;
    co_return;
  };
  const MenuEntries entries = toolbarControls(b, kPeer, s);
  for (const char* label : {"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling"})
    find(entries, QString::fromLatin1(label))->onPressed();
  processUntil([&] { return asked.size() == 4; });
  ASSERT_EQ(asked.size(), 4);
  EXPECT_TRUE(asked[0].isFileTransfer);
  EXPECT_TRUE(asked[1].isViewCamera);
  EXPECT_TRUE(asked[2].isTerminal);
  EXPECT_TRUE(asked[3].isTcpTunneling);
  for (const ConnectRequest& r : asked) {
    EXPECT_EQ(r.id, kPeer);
    EXPECT_FALSE(r.password.has_value());
    EXPECT_EQ(int(r.isFileTransfer) + int(r.isViewCamera) + int(r.isTerminal) + int(r.isTcpTunneling), 1);
  }
  EXPECT_EQ(calls(QStringLiteral("session_get_conn_token")).size(), 4);
}

TEST_F(ControlMenuTest, NoteAsksForALoginFirstWhenNotLoggedIn) {
  answers(1, false);
  QStringList windowCalls;
  model::FfiEnv e = env();
  e.callWindow = [&](int window, QString method, QString) -> QCoro::Task<std::optional<QString>> {
    windowCalls << QString::number(window) + QLatin1Char(':') + method;
    co_return std::nullopt;
  };
  FFI& b = session({"Linux", "1.4.6"}, e);
  struct Row {
    const char* token;
    bool loginAnswer;
    int logins, audits;
    QStringList windowCalls;
  };
  const Row rows[] = {{"", false, 1, 0, {}},
                      {"", true, 1, 1, {"0:refresh_current_user"}},
                      {"a-token", false, 0, 1, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("access_token"), QString::fromLatin1(row.token))).done);
    windowCalls.clear();
    int logins = 0, audits = 0;
    ControlServices s;
    s.loginDialog = [&](FFI&) -> QCoro::Task<bool> {
      ++logins;
      co_return row.loginAnswer;
    };
    s.auditDialog = [&](FFI&) { ++audits; };
    find(toolbarControls(b, kPeer, s), QStringLiteral("Note"))->onPressed();
    processUntil([&] { return audits == row.audits && logins == row.logins; });
    drainEvents();
    EXPECT_EQ(logins, row.logins);
    EXPECT_EQ(audits, row.audits);
    EXPECT_EQ(windowCalls, row.windowCalls);
  }
}

TEST_F(ControlMenuTest, EntriesAndTheirShortcutsReachTheCore) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6"});
  QList<model::Display> displays{model::Display{}, model::Display{}};
  b.ffiModel().pi().setDisplays(displays);
  struct Row {
    const char* entry;  // pressed in the menu, or
    const char* shortcut;  // run as the in-session shortcut
    int currentDisplay;
    QStringList expected;
  };
  const Row rows[] = {
      {"Insert Ctrl + Alt + Del", nullptr, 0, {"session_ctrl_alt_del"}},
      {"Insert Lock", nullptr, 0, {"session_lock_screen"}},
      {nullptr, "insert_lock", 0, {"session_lock_screen"}},
      {"Refresh", nullptr, 1, {"session_refresh"}},
      {nullptr, "refresh", -1, {"session_refresh", "session_refresh"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry ? row.entry : row.shortcut);
    b.ffiModel().pi().currentDisplay = row.currentDisplay;
    const qsizetype from = newCalls().size();
    const MenuEntries entries = toolbarControls(b, kPeer);
    if (row.entry) {
      find(entries, QString::fromLatin1(row.entry))->onPressed();
    } else {
      b.shortcutModel().onTriggered(QString::fromLatin1(row.shortcut));
    }
    QStringList made;
    processUntil([&] {
      made.clear();
      for (const QJsonObject& l : newCalls().mid(from)) {
        const QString call = l.value(QStringLiteral("call")).toString();
        if (row.expected.contains(call)) made << call;
      }
      return made.size() >= row.expected.size();
    });
    EXPECT_EQ(made, row.expected);
  }
  QList<qint64> refreshed;
  for (const QJsonObject& a : calls(QStringLiteral("session_refresh"))) refreshed << a.value("display").toInteger();
  EXPECT_EQ(refreshed, (QList<qint64>{1, 0, 1})) << "one display, then every display while all are shown";
}

TEST_F(ControlMenuTest, RestartAsksFirstAndSendsOnlyOnOk) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6"});
  b.ffiModel().pi().username = QStringLiteral("ann");
  b.ffiModel().pi().hostname = QStringLiteral("desk");
  for (const char* button : {"Cancel", "OK"}) {
    SCOPED_TRACE(button);
    find(toolbarControls(b, kPeer), QStringLiteral("Restart remote device"))->onPressed();
    processUntil([&] { return !b.dialogManager().tags().isEmpty(); });
    ASSERT_EQ(b.dialogManager().tags().size(), 1);
    QWidget* view = b.dialogManager().dialog(b.dialogManager().tags().first())->entry;
    ASSERT_NE(view, nullptr);
    bool named = false;
    for (QLabel* label : view->findChildren<QLabel*>())
      named = named || label->text().contains(QStringLiteral("ann@desk(") + kPeer + QStringLiteral(") ?"));
    EXPECT_TRUE(named);
    for (QPushButton* p : view->findChildren<QPushButton*>())
      if (p->text() == QLatin1String(button)) p->click();
    processUntil([&] { return b.dialogManager().tags().isEmpty(); });
    drainEvents();
  }
  EXPECT_EQ(calls(QStringLiteral("session_restart_remote_device"), 1).size(), 1);
}

// ---- clipboard keystrokes and the Wayland consent -----------------------------------------------

class ClipboardPromptTest : public ControlMenuTest {
 protected:
  ControlServices services() {
    ControlServices s;
    s.clipboardText = [this] { return clipboard; };
    s.openUrl = [this](const QUrl& url) {
      opened << url.toString();
      return openAnswer;
    };
    return s;
  }
  QString promptTag(FFI& b) { return b.sessionId.text() + QStringLiteral("-wayland-keyboard-input"); }
  void send(FFI& b) {
    auto sent = sendClipboardKeystrokes(b, kPeer, services());
    drainEvents();
  }
  QStringList typed(int atLeast = 0) {
    QStringList out;
    for (const QJsonObject& a : calls(QStringLiteral("session_input_string"), atLeast)) out << a.value("value").toString();
    return out;
  }
  WaylandKeyboardPrompt* prompt(FFI& b) {
    processUntil([&] { return b.findChild<WaylandKeyboardPrompt*>() != nullptr; });
    return b.findChild<WaylandKeyboardPrompt*>();
  }

  QString clipboard = QStringLiteral("hello there");
  QStringList opened;
  bool openAnswer = true;
};

TEST_F(ClipboardPromptTest, AWaylandPeerAsksOncePerSessionUnlessRemembered) {
  FFI& first = session({"Linux", "1.4.6", true});
  send(first);
  EXPECT_TRUE(first.dialogManager().existing(promptTag(first)));
  EXPECT_FALSE(keyboardEnabled());
  EXPECT_TRUE(typed().isEmpty());

  WaylandKeyboardPrompt* p = prompt(first);
  ASSERT_NE(p, nullptr);
  auto agreed = p->ok();
  EXPECT_EQ(typed(1), QStringList{"hello there"});
  processUntil([&] { return !first.dialogManager().existing(promptTag(first)); });
  EXPECT_FALSE(first.dialogManager().existing(promptTag(first)));
  EXPECT_TRUE(keyboardEnabled());
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(states(), first.sessionId.text()));
  // Nothing remembered for the peer: only this session.
  EXPECT_TRUE(calls(QStringLiteral("main_set_peer_option")).isEmpty());

  // Later uses in the same session type at once, and the reset entry is there.
  send(first);
  EXPECT_EQ(typed(2).size(), 2);
  EXPECT_FALSE(first.dialogManager().existing(promptTag(first)));
  answers(1, false);
  EXPECT_TRUE(labels(toolbarControls(first, kPeer)).contains(QStringLiteral("Reset the Wayland keyboard choice")));

  // A new session with the same peer asks again; this time the choice is remembered.
  FFI& second = session({"Linux", "1.4.6", true});
  send(second);
  WaylandKeyboardPrompt* again = prompt(second);
  ASSERT_NE(again, nullptr);
  again->setRemember(true);
  auto remembered = again->ok();
  processUntil([&] { return calls(QStringLiteral("main_set_peer_option")).size() == 1; });
  const QList<QJsonObject> writes = calls(QStringLiteral("main_set_peer_option"));
  ASSERT_EQ(writes.size(), 1);
  EXPECT_EQ(writes[0].value("key").toString(), QStringLiteral("allow-wayland-keyboard"));
  EXPECT_EQ(writes[0].value("value").toString(), QStringLiteral("Y"));
  FFI& third = session({"Linux", "1.4.6", true});
  send(third);
  EXPECT_FALSE(third.dialogManager().existing(promptTag(third)));
  EXPECT_EQ(typed(4).size(), 4);

  // Resetting forgets both the peer's consent and this session's answer; the earlier answers are
  // done first, or one finishing late would turn the keyboard on again.
  ASSERT_TRUE(processUntil([&] { return agreed.isReady() && remembered.isReady(); }));
  drainEvents();
  auto reset = resetWaylandKeyboardChoice(third, kPeer);
  ASSERT_TRUE(processUntil([&] { return reset.isReady(); }));
  EXPECT_EQ(calls(QStringLiteral("main_set_peer_option")).size(), 2);
  EXPECT_NE(core().mainGetPeerOptionSync(kPeer, QStringLiteral("allow-wayland-keyboard")), QStringLiteral("Y"));
  EXPECT_FALSE(keyboardEnabled());
  send(third);
  EXPECT_TRUE(third.dialogManager().existing(promptTag(third)));
  EXPECT_EQ(typed().size(), 4);
}

TEST_F(ClipboardPromptTest, AnX11PeerTypesAtOnceAndOffersNoReset) {
  FFI& b = session({"Linux", "1.4.6", false});
  send(b);
  EXPECT_EQ(typed(1), QStringList{"hello there"});
  EXPECT_FALSE(b.dialogManager().existing(promptTag(b)));
  answers(1, false);
  EXPECT_FALSE(labels(toolbarControls(b, kPeer)).contains(QStringLiteral("Reset the Wayland keyboard choice")));
  clipboard.clear();
  send(b);
  EXPECT_EQ(typed().size(), 1) << "an empty clipboard sends nothing";
}

TEST_F(ClipboardPromptTest, CancelKeepsTheKeyboardOffAndTheNextUseAsksAgain) {
  FFI& b = session({"Linux", "1.4.6", true});
  send(b);
  WaylandKeyboardPrompt* p = prompt(b);
  ASSERT_NE(p, nullptr);
  p->cancel();
  processUntil([&] { return !b.dialogManager().existing(promptTag(b)); });
  EXPECT_FALSE(b.dialogManager().existing(promptTag(b)));
  EXPECT_FALSE(keyboardEnabled());
  EXPECT_TRUE(typed().isEmpty());
  send(b);
  EXPECT_TRUE(b.dialogManager().existing(promptTag(b)));
}

TEST_F(ClipboardPromptTest, AFailedTypingKeepsThePromptOpen) {
  FFI& b = session({"Linux", "1.4.6", true});
  send(b);
  WaylandKeyboardPrompt* p = prompt(b);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(ui::testing::script(R"({"session_input_string":{"error":{"code":5,"message":"peer gone"}}})"));
  LogCapture log;
  auto agreed = p->ok();
  processUntil([&] { return log.contains(QStringLiteral("Failed to enable Wayland keyboard input consent: ")); });
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to enable Wayland keyboard input consent: ")));
  EXPECT_FALSE(p->busy());
  EXPECT_FALSE(p->closed());
  EXPECT_TRUE(b.dialogManager().existing(promptTag(b)));
  EXPECT_FALSE(keyboardEnabled());
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(states(), b.sessionId.text()));
  // The user can still cancel.
  p->cancel();
  processUntil([&] { return !b.dialogManager().existing(promptTag(b)); });
  EXPECT_FALSE(b.dialogManager().existing(promptTag(b)));
}

TEST_F(ClipboardPromptTest, WhyThisHappensOpensTheHelpPage) {
  FFI& b = session({"Linux", "1.4.6", true});
  send(b);
  WaylandKeyboardPrompt* p = prompt(b);
  ASSERT_NE(p, nullptr);
  p->whyThisHappens();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].startsWith(QStringLiteral("https://")));
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("wayland-keyboard-issue-url"),
                                              QStringLiteral("https://help.example/wayland")))
                  .done);
  openAnswer = false;
  LogCapture log;
  p->whyThisHappens();
  EXPECT_EQ(opened.value(1), QStringLiteral("https://help.example/wayland"));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to open Wayland keyboard issue URL")));
  p->cancel();
}

TEST_F(ClipboardPromptTest, TheShortcutRunsTheSameConsentCheck) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6", true});
  toolbarControls(b, kPeer, services());
  ASSERT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("send_clipboard_keystrokes")));
  b.shortcutModel().onTriggered(QStringLiteral("send_clipboard_keystrokes"));
  processUntil([&] { return b.dialogManager().existing(promptTag(b)); });
  EXPECT_TRUE(b.dialogManager().existing(promptTag(b)));
  EXPECT_TRUE(typed().isEmpty());
}

// ---- OS password ---------------------------------------------------------------------------------

TEST_F(ControlMenuTest, AStoredOsPasswordIsTypedAtOnce) {
  FFI& b = started({"Windows", "1.4.6"});
  ASSERT_TRUE(await(core().sessionPeerOption(b.sessionId, QStringLiteral("os-password"), QStringLiteral("s3cret-OS"))).done);
  int dialogs = 0;
  ControlServices s;
  s.setOsPassword = [&](FFI&, bool, std::function<void()>) { ++dialogs; };
  auto typed = handleOsPasswordAction(b, s);
  EXPECT_EQ(calls(QStringLiteral("session_input_os_password"), 1).size(), 1);
  EXPECT_EQ(dialogs, 0);
}

TEST_F(ControlMenuTest, WithoutAPasswordTheDialogAsksAndTheEditIconNeverTypes) {
  FFI& b = session({"Windows", "1.4.6"});
  QList<bool> modes;
  std::function<void()> closeDialog;
  ControlServices s;
  s.setOsPassword = [&](FFI&, bool logIn, std::function<void()> onClose) {
    modes << logIn;
    closeDialog = onClose;
  };
  auto asked = handleOsPasswordAction(b, s);
  processUntil([&] { return modes.size() == 1; });
  EXPECT_EQ(modes, QList<bool>{true});

  // The icon's press also reaches the entry: that press must neither type nor ask again.
  handleOsPasswordEditIcon(b, s);
  EXPECT_EQ(modes, (QList<bool>{true, false}));
  auto entry = handleOsPasswordAction(b, s);
  drainEvents();
  EXPECT_EQ(modes.size(), 2);
  EXPECT_TRUE(calls(QStringLiteral("session_input_os_password")).isEmpty());
  // Closing the dialog ends the ignoring even when no entry press came.
  handleOsPasswordEditIcon(b, s);
  closeDialog();
  auto next = handleOsPasswordAction(b, s);
  processUntil([&] { return modes.size() == 4; });
  EXPECT_EQ(modes, (QList<bool>{true, false, false, true}));
}

// The password goes to the core's peer options as typed, typed only to log in; neither this process's
// log nor the core's call log shows it.
TEST_F(ControlMenuTest, TheOsPasswordDialogStoresThePasswordAsTypedForTheCoreButNeverLogsIt) {
  FFI& b = started({"Windows", "1.4.6"});
  const QString secret = QStringLiteral("Very-Secret-Pw1");
  struct Row {
    bool logIn;
    int typed;
  };
  for (const Row row : {Row{true, 1}, Row{false, 0}}) {
    SCOPED_TRACE(row.logIn);
    ASSERT_TRUE(await(core().sessionPeerOption(b.sessionId, QStringLiteral("auto-login"), QString())).done);
    ASSERT_TRUE(await(core().sessionPeerOption(b.sessionId, QStringLiteral("os-password"), QString())).done);
    const qsizetype typedBefore = calls(QStringLiteral("session_input_os_password")).size();
    LogCapture log;
    bool closed = false;
    dialog::showSetOSPassword(b, row.logIn, std::nullopt, [&] { closed = true; });
    const QString tag = b.sessionId.text() + QStringLiteral("-os-password");
    processUntil([&] { return b.dialogManager().existing(tag); });
    ASSERT_TRUE(b.dialogManager().existing(tag));
    QWidget* view = b.dialogManager().dialog(tag)->entry;
    ASSERT_NE(view, nullptr);
    auto* widget = view->findChild<dialog::PasswordWidget*>(QStringLiteral("osPasswordField"));
    ASSERT_NE(widget, nullptr);
    QLineEdit* field = widget->field()->input();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(QStringLiteral("  ") + secret + QStringLiteral(" "));
    view->findChild<QCheckBox*>()->setChecked(true);
    QPushButton* ok = nullptr;
    for (QPushButton* button : view->findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("OK")) ok = button;
    ASSERT_NE(ok, nullptr);
    ok->click();
    processUntil([&] { return closed; });
    EXPECT_TRUE(closed);
    processUntil([&] { return calls(QStringLiteral("session_input_os_password")).size() >= typedBefore + row.typed; });
    EXPECT_EQ(calls(QStringLiteral("session_input_os_password")).size() - typedBefore, row.typed);
    EXPECT_EQ(sessionOption(b, "auto-login"), QStringLiteral("Y"));
    EXPECT_EQ(sessionOption(b, "os-password"), QStringLiteral("  ") + secret + QStringLiteral(" "))
        << "stored as typed: blanks may belong to a password";
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(secret));
  }
  QFile file(ui::testing::callLogPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << "the password reached the core's call log";
}

// ---- screenshot ----------------------------------------------------------------------------------

TEST_F(ControlMenuTest, AScreenshotIsPendingUntilItsResultAndRefusedForAllDisplays) {
  answers(1, true);
  FFI& b = session({"Windows", "1.4.6"});
  b.ffiModel().pi().currentDisplay = -1;
  find(toolbarControls(b, kPeer), QStringLiteral("Take screenshot"))->onPressed();
  drainEvents();
  EXPECT_FALSE(screenshotPending(b));
  EXPECT_TRUE(calls(QStringLiteral("session_take_screenshot")).isEmpty());
  EXPECT_FALSE(b.dialogManager().tags().isEmpty()) << "the not-supported message is shown";
  b.dialogManager().dismissAll();

  b.ffiModel().pi().currentDisplay = 1;
  find(toolbarControls(b, kPeer), QStringLiteral("Take screenshot"))->onPressed();
  const QList<QJsonObject> taken = calls(QStringLiteral("session_take_screenshot"), 1);
  ASSERT_EQ(taken.size(), 1);
  EXPECT_EQ(taken[0].value("display").toInteger(), 1);
  EXPECT_TRUE(screenshotPending(b));
  EXPECT_EQ(b.ffiModel().screenshotTimer.interval(), 30000);
  MenuEntries entries = toolbarControls(b, kPeer);
  const TTextMenu* pending = find(entries, QStringLiteral("Taking screenshot ..."));
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending->onPressed);
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("screenshot")));
  takeScreenshot(b);
  drainEvents();
  EXPECT_EQ(calls(QStringLiteral("session_take_screenshot")).size(), 1);
  // The result stops the timer; the entry is back.
  b.ffiModel().screenshotTimer.stop();
  entries = toolbarControls(b, kPeer);
  ASSERT_NE(find(entries, QStringLiteral("Take screenshot")), nullptr);
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("screenshot")));
}

// ---- the menu as drawn -----------------------------------------------------------------------------

TEST_F(ControlMenuTest, BoundShortcutsFollowTheirLabels) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6"});
  struct Row {
    const char* name;
    const char* stored;
    bool suffix;
  };
  const char* bindings = R"("bindings":[{"action":"insert_lock","mods":["primary","alt"],"key":"l"},)"
                         R"({"action":"refresh","mods":["shift","primary"],"key":"digit1"}])";
  const Row rows[] = {{"bound and enabled", "{\"enabled\":true,", true},
                      {"shortcuts off", "{\"enabled\":false,", false},
                      {"passed through", "{\"enabled\":true,\"pass_through\":true,", false},
                      {"nothing stored", "", false}};
  QWidget host;
  QWidget* button = makeControlMenu(b, kPeer, &host);
  auto* menu = static_cast<desktop::IconSubmenuButton*>(button)->menu();
  ASSERT_NE(menu, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString head = QString::fromLatin1(row.stored);
    const QString stored = head.isEmpty() ? QString() : head + QString::fromLatin1(bindings) + QLatin1Char('}');
    ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), stored)).done);
    menu->rebuild();
    QMap<QString, QString> shown;
    for (QAction* a : menu->actions()) {
      const QStringList parts = a->text().split(QLatin1Char('\t'));
      shown.insert(parts.value(0), parts.value(1));
    }
    ASSERT_TRUE(shown.contains(QStringLiteral("Insert Lock")));
    const std::optional<QString> lock = model::ShortcutDisplay::formatFor(core(), QStringLiteral("insert_lock"));
    const std::optional<QString> refresh = model::ShortcutDisplay::formatFor(core(), QStringLiteral("refresh"));
    EXPECT_EQ(lock.has_value(), row.suffix);
    EXPECT_EQ(shown.value(QStringLiteral("Insert Lock")), lock.value_or(QString()));
    EXPECT_EQ(shown.value(QStringLiteral("Refresh")), refresh.value_or(QString()));
    if (row.suffix) { EXPECT_FALSE(shown.value(QStringLiteral("Insert Lock")).isEmpty()); }
    // Entries without a shortcut id never carry keys.
    EXPECT_TRUE(shown.value(QStringLiteral("Transfer file")).isEmpty());
  }
}

TEST_F(ControlMenuTest, TheMobileActionButtonIsForAndroidPeersOnly) {
  FFI& b = session({"Windows", "1.4.6"});
  QWidget host;
  auto* menu = static_cast<MobileActionMenu*>(makeMobileActionMenu(b, &host));
  EXPECT_EQ(menu->current(), nullptr);
  EXPECT_TRUE(menu->isHidden());
  b.ffiModel().pi().platform = QStringLiteral("Android");
  emit b.ffiModel().changed();
  ASSERT_NE(menu->current(), nullptr);
  auto* button = static_cast<desktop::IconMenuButton*>(menu->current());
  const bool visible = b.dialogManager().mobileActionsOverlayVisible();
  EXPECT_EQ(button->look().color, visible ? desktop::toolbar_theme::blue : desktop::toolbar_theme::inactive);
  button->look().onPressed();
  processUntil([&] { return b.dialogManager().mobileActionsOverlayVisible() != visible; });
  EXPECT_NE(b.dialogManager().mobileActionsOverlayVisible(), visible);
  processUntil([&] { return menu->current() != button; });
  auto* after = static_cast<desktop::IconMenuButton*>(menu->current());
  EXPECT_EQ(after->look().color, visible ? desktop::toolbar_theme::inactive : desktop::toolbar_theme::blue);
}

}  // namespace
}  // namespace kestrine::ui::toolbar
