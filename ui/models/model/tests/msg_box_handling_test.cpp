// Message boxes of a session: which dialog, toast or reconnect each box becomes, the reconnect
// back-off and its bound, the restart fallback, the waiting-for-image dialog, toasts, links and the
// audit GUID lookup against a server on 127.0.0.1. Time moves only when a test moves it.
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "dialog_test_support.h"
#include "common/overlay_dialogs.h"
#include "local_http_server.h"
#include "manual_clock.h"
#include "models/input_model.h"
#include "common/msg_box_handling.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("987654321");

class MsgBoxHandlingTest : public SessionModelTest {
 public:
  void TearDown() override {
    for (auto& b : bundles_) b->closed = true;  // fed directly: no core session to end
    SessionModelTest::TearDown();
    settle();
  }

  FFI& sessionBundle(utils::UiClock* clock = nullptr) {
    FfiEnv e = env();
    e.clock = clock ? clock : &manual_;
    FFI& b = bundle(std::nullopt, e);
    b.id = kPeer;
    window_.resize(900, 700);
    window_.show();
    return b;
  }
  MsgBoxHandling& handling(FFI& b) { return MsgBoxHandling::of(b.ffiModel()); }

  // Every connection dialog records its name instead of showing.
  void recordDialogs(FFI& b) {
    SessionNoticeHooks& h = handling(b).hooks();
    auto note = [this](const QString& name) { opened_ << name; };
    h.wrongPassword = [note](auto&&...) { note(QStringLiteral("wrongPassword")); };
    h.enter2Fa = [note](auto&&...) { note(QStringLiteral("enter2Fa")); };
    h.enterPassword = [note](auto&&...) { note(QStringLiteral("enterPassword")); };
    h.enterUserLogin = [note](const SessionId&, OverlayDialogManager&, bool wait) {
      note(wait ? QStringLiteral("enterUserLogin(wait)") : QStringLiteral("enterUserLogin"));
    };
    h.enterUserLoginAndPassword = [note](auto&&...) { note(QStringLiteral("enterUserLoginAndPassword")); };
    h.waitAccept = [note](auto&&...) { note(QStringLiteral("waitAccept")); };
    h.onBlock = [note](auto&&...) { note(QStringLiteral("onBlock")); };
    h.waitUac = [note](auto&&...) { note(QStringLiteral("waitUac")); };
    h.elevationError = [note](auto&&...) { note(QStringLiteral("elevationError")); };
    h.windowsSessions = [note](const QString&, const QString&, OverlayDialogManager&, const SessionId&,
                               const QString& list) { note(QStringLiteral("windowsSessions ") + list); };
    h.allowAskForNote = [this](FFI&) { return allowNote_; };
    h.connEndAuditDialog = [this](FFI&, QString type, QString, QString text) -> QCoro::Task<bool> {
      opened_ << QStringLiteral("auditNote ") + type + QStringLiteral(" | ") + text;
      co_return noteCancels_;
    };
  }

  void msgbox(FFI& b, const QJsonObject& fields) {
    QJsonObject e = fields;
    e.insert(QStringLiteral("name"), QStringLiteral("msgbox"));
    auto done = await(b.ffiModel().dispatch(e, b.sessionId, kPeer));
    ASSERT_TRUE(done.done);
    if (done.error) std::rethrow_exception(done.error);
  }
  void offlineBox(FFI& b, const QString& hasRetry = {}) {
    msgbox(b, {{"type", "error"}, {"title", "Connection Error"}, {"text", "Remote desktop is offline"},
               {"link", ""}, {"hasRetry", hasRetry}});
  }

  // The arguments of each logged call of that name, in order.
  int reconnects() const { return countCalls(QStringLiteral("session_reconnect")); }
  bool connecting(FFI& b) const {
    for (auto* label : window_.findChildren<QLabel*>())
      if (label->isVisible() && label->text() == QLatin1String("Connecting...")) return !b.dialogManager().tags().isEmpty();
    return false;
  }
  QPushButton* button(const QString& text) const {
    for (auto* p : window_.findChildren<QPushButton*>())
      if (p->text() == text && p->isVisible()) return p;
    return nullptr;
  }
  QStringList buttonTexts(QWidget* dialog) const {
    QStringList out;
    for (auto* p : dialog->findChildren<QPushButton*>()) out << p->text();
    return out;
  }

  utils::testing::ManualClock manual_;
  QStringList opened_;
  bool allowNote_ = false;
  bool noteCancels_ = false;
};

TEST_F(MsgBoxHandlingTest, EachBoxTakesTheFirstMatchingRule) {
  enum class Then { dialog, restart, restartShow, relayHint, waiting, toast6, toast, privacyLater, box };
  struct Row {
    const char* type;
    const char* title;
    const char* text;
    Then then;
    const char* opened = "";  // the connection dialog asked for, for Then::dialog
    bool leavesRelativeMouse = false;
  };
  const Row rows[] = {
      {"re-input-password", "Password", "x", Then::dialog, "wrongPassword"},
      {"input-2fa", "2FA", "x", Then::dialog, "enter2Fa"},
      {"input-password", "Password", "x", Then::dialog, "enterPassword"},
      {"terminal-admin-login", "Login", "x", Then::dialog, "enterUserLogin"},
      {"terminal-admin-login-request-approval", "Login", "x", Then::dialog, "enterUserLogin(wait)"},
      {"terminal-admin-login-password", "Login", "x", Then::dialog, "enterUserLoginAndPassword"},
      {"restarting", "Restarting", "x", Then::restart, "", true},
      {"restarting-show", "Restarting", "x", Then::restartShow, "", true},
      {"wait-remote-accept-nook", "Prompt", "x", Then::dialog, "waitAccept"},
      {"on-uac", "Prompt", "x", Then::dialog, "onBlock"},
      {"on-foreground-elevated", "Prompt", "x", Then::dialog, "onBlock"},
      {"wait-uac", "Prompt", "x", Then::dialog, "waitUac"},
      {"elevation-error", "Elevation", "x", Then::dialog, "elevationError", true},
      {"relay-hint", "Connection Error", "Failed", Then::relayHint, "", true},
      {"relay-hint2", "Hint", "Failed", Then::relayHint},
      {"success", "Successful", "Connected, waiting for image...", Then::waiting},
      {"info", "Tolvane", "from the peer", Then::toast6},
      {"info", "Privacy mode", "Enter privacy mode", Then::toast},
      {"info", "Privacy mode", "Exit privacy mode", Then::toast},
      {"error", "Privacy mode", "Failed to turn on", Then::privacyLater, "", true},
      {"custom-error", "Other", "text", Then::box, "", true},
      {"info", "Connection Error", "Reset by the peer", Then::box, "", true},
      // A type named like an earlier rule only matches that rule exactly.
      {"input-password-x", "Other", "text", Then::box},
  };
  const auto boxTag = [](const QString& sid, const Row& row) {
    const QStringList parts{sid, QString::fromLatin1(row.type), QString::fromLatin1(row.title),
                            QString::fromLatin1(row.text), QString()};
    return QStringList{parts.join(QLatin1Char('-'))};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type + std::string(" / ") + row.title);
    FFI& b = sessionBundle();
    recordDialogs(b);
    b.inputModel().relativeMouseMode.set(true);
    opened_.clear();
    logStart_ = callLog().size();
    msgbox(b, {{"type", row.type}, {"title", row.title}, {"text", row.text}, {"link", ""}});
    processUntil([&] { return row.then != Then::restart || reconnects() == 1; });
    EXPECT_EQ(b.inputModel().relativeMouseMode.value(), !row.leavesRelativeMouse);
    const QString sid = b.sessionId.text();
    const QStringList tags = b.dialogManager().tags();
    const auto* toast = window_.findChild<QLabel*>(QStringLiteral("toast"));
    switch (row.then) {
      case Then::dialog:
        EXPECT_EQ(opened_, QStringList{QString::fromLatin1(row.opened)});
        EXPECT_TRUE(tags.isEmpty());
        break;
      case Then::restart:
        EXPECT_EQ(reconnects(), 1);
        EXPECT_TRUE(b.ffiModel().restartReconnectTimer.isActive());
        EXPECT_TRUE(tags.isEmpty());
        break;
      case Then::restartShow:
        EXPECT_EQ(reconnects(), 1);
        EXPECT_TRUE(connecting(b));
        break;
      case Then::relayHint:
        EXPECT_EQ(tags, QStringList{sid + QLatin1Char('-') + QString::fromLatin1(row.type)});
        break;
      case Then::waiting:
        EXPECT_EQ(tags, QStringList{sid + QStringLiteral("-waiting-for-image")});
        break;
      case Then::toast6:
      case Then::toast:
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->text(), QString::fromLatin1(row.text));
        EXPECT_TRUE(tags.isEmpty());
        break;
      case Then::privacyLater:
        EXPECT_TRUE(tags.isEmpty());
        EXPECT_TRUE(handling(b).privacyFailedPending());
        manual_.advance(2999);
        EXPECT_TRUE(b.dialogManager().tags().isEmpty());
        manual_.advance(1);
        EXPECT_EQ(b.dialogManager().tags(), boxTag(sid, row));
        break;
      case Then::box:
        EXPECT_EQ(tags, boxTag(sid, row));
        EXPECT_FALSE(b.ffiModel().reconnectTimer.isActive());
        break;
    }
    if (row.then != Then::dialog) { EXPECT_TRUE(opened_.isEmpty()); }
    b.dialogManager().dismissAll();
    if (toast) delete toast;
  }
}

TEST_F(MsgBoxHandlingTest, AnOfflinePeerIsRetriedWithDoublingDelaysForThirtySeconds) {
  FFI& b = sessionBundle();
  b.ffiModel().pi().isSet.set(true);  // the session had been connected
  FfiModel& m = b.ffiModel();
  // Boxes at 0, 1, 3, 7 and 15 s retry after 1, 2, 4, 8 and 16 s; the box at 31 s does not.
  for (qint64 delay : {1000, 2000, 4000, 8000, 16000}) {
    const int before = reconnects();
    offlineBox(b);
    ASSERT_TRUE(m.reconnectTimer.isActive()) << delay;
    EXPECT_EQ(manual_.waits.last(), delay);
    EXPECT_EQ(b.dialogManager().tags().size(), 1);
    manual_.advance(delay - 1);
    EXPECT_EQ(reconnects(), before);
    manual_.advance(1);
    EXPECT_EQ(reconnects(), before + 1) << delay;
    const QJsonObject args = argsOf(QStringLiteral("session_reconnect")).last();
    EXPECT_EQ(args.value(QStringLiteral("forceRelay")), QJsonValue(false));
    EXPECT_TRUE(connecting(b));
  }
  EXPECT_EQ(m.reconnectDelay, 32);
  const int before = reconnects();
  offlineBox(b);
  EXPECT_FALSE(m.reconnectTimer.isActive());
  EXPECT_EQ(m.reconnectDelay, 1);
  EXPECT_FALSE(m.offlineRetryStart.has_value());
  manual_.advance(60'000);
  EXPECT_EQ(reconnects(), before);
  // The box after the reset opens a new window of retries.
  offlineBox(b);
  EXPECT_TRUE(m.reconnectTimer.isActive());
  EXPECT_EQ(manual_.waits.last(), 1000);
}

TEST_F(MsgBoxHandlingTest, BeforeTheFirstConnectionOnlyTheEventAsksForARetry) {
  FFI& b = sessionBundle();
  offlineBox(b);
  EXPECT_FALSE(b.ffiModel().reconnectTimer.isActive());
  EXPECT_FALSE(b.ffiModel().offlineRetryStart.has_value());
  offlineBox(b, QStringLiteral("true"));
  EXPECT_TRUE(b.ffiModel().reconnectTimer.isActive());
  // The retry box offers the countdown button with the delay.
  ASSERT_NE(button(QStringLiteral("Reconnect (1s)")), nullptr);
}

TEST_F(MsgBoxHandlingTest, TheReconnectDelayStopsGrowingAtItsBound) {
  FFI& b = sessionBundle();
  QList<qint64> waits;
  for (int i = 0; i < 9; ++i) {
    msgbox(b, {{"type", "error"}, {"title", "Connection Error"}, {"text", "Timeout"}, {"hasRetry", "true"}});
    waits << manual_.waits.last();
    manual_.advance(manual_.waits.last());
  }
  EXPECT_EQ(waits, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(reconnects(), 9);
}

TEST_F(MsgBoxHandlingTest, RestartReconnectsOnceThenFallsBackAfterFiveSeconds) {
  FFI& b = sessionBundle();
  b.ffiModel().setPermissions({{QStringLiteral("keyboard"), false}});
  b.ffiModel().pendingMonitorRestore = 1;
  b.ffiModel().pendingMonitorRestoreTimer.start(60000);
  msgbox(b, {{"type", "restarting"}, {"title", "Restarting"}, {"text", "x"}});
  msgbox(b, {{"type", "restarting"}, {"title", "Restarting"}, {"text", "x"}});
  processUntil([&] { return reconnects() >= 1; });
  EXPECT_EQ(reconnects(), 1);
  EXPECT_TRUE(b.ffiModel().permissions().isEmpty());
  EXPECT_FALSE(b.ffiModel().pendingMonitorRestore.has_value());
  EXPECT_FALSE(b.ffiModel().pendingMonitorRestoreTimer.isActive());
  EXPECT_TRUE(b.dialogManager().tags().isEmpty());  // in the background
  manual_.advance(4999);
  EXPECT_EQ(reconnects(), 1);
  manual_.advance(1);
  EXPECT_EQ(reconnects(), 2);
  EXPECT_TRUE(connecting(b));
  EXPECT_FALSE(b.ffiModel().restartReconnectTimer.isActive());
}

TEST_F(MsgBoxHandlingTest, WhatEndsTheRestartFallbackEarly) {
  struct Row {
    const char* name;
    std::function<void(MsgBoxHandlingTest&, FFI&)> between;
    int reconnectsAfter;  // including the restart's own
  };
  const Row rows[] = {
      {"restarting-show reconnects at once", [](MsgBoxHandlingTest& t, FFI& b) {
         t.msgbox(b, {{"type", "restarting-show"}, {"title", "Restarting"}, {"text", "x"}});
       }, 2},
      {"a ready connection disarms it", [](MsgBoxHandlingTest&, FFI& b) {
         auto done = await(b.ffiModel().dispatch(
             QJsonObject{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}}, b.sessionId, kPeer));
         ASSERT_TRUE(done.done);
       }, 1},
      {"a closed bundle is not reconnected", [](MsgBoxHandlingTest&, FFI& b) { b.closed = true; }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = sessionBundle();
    logStart_ = callLog().size();
    msgbox(b, {{"type", "restarting"}, {"title", "Restarting"}, {"text", "x"}});
    row.between(*this, b);
    manual_.advance(10'000);
    drainEvents();
    EXPECT_EQ(reconnects(), row.reconnectsAfter);
  }
}

TEST_F(MsgBoxHandlingTest, TimersDieWithTheirModel) {
  FFI& b = sessionBundle();
  b.ffiModel().pi().isSet.set(true);
  offlineBox(b);                                                             // reconnect in 1 s
  msgbox(b, {{"type", "error"}, {"title", "Privacy mode"}, {"text", "Failed"}});  // box in 3 s
  msgbox(b, {{"type", "restarting"}, {"title", "Restarting"}, {"text", "x"}});    // fallback in 5 s
  b.ffiModel().waitForFirstImage.set(true);
  msgbox(b, {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}});
  processUntil([&] { return reconnects() == 1; });
  ASSERT_GE(manual_.pendingWaits(), 4);
  const int before = reconnects();
  logStart_ = callLog().size();
  auto it = std::find_if(bundles_.begin(), bundles_.end(), [&b](const auto& p) { return p.get() == &b; });
  it->get()->closed = true;
  bundles_.erase(it);  // the bundle and its models go
  manual_.advance(60'000);
  drainEvents();
  EXPECT_EQ(reconnects(), 0) << before;
  EXPECT_EQ(countCalls(QStringLiteral("session_input_os_password")), 0);
}

TEST_F(MsgBoxHandlingTest, RelayHintOffersItsButtonsInOrder) {
  struct Row {
    const char* type;
    const char* text;
    bool tip;
    QStringList buttons;
  };
  const Row rows[] = {
      {"relay-hint", "Failed to connect", true, {"Close", "Connect via relay", "Retry"}},
      {"relay-hint2", "Failed to connect", true, {"Close", "Retry", "Connect via relay"}},
      {"relay-hint", "Failed to connect: os error 10054", false, {"Close", "Connect via relay", "Retry"}},
      {"relay-hint", "Connection reset (104)", false, {"Close", "Connect via relay", "Retry"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FFI& b = sessionBundle();
    msgbox(b, {{"type", row.type}, {"title", "Connection Error"}, {"text", row.text}});
    Dialog* d = b.dialogManager().dialog(b.sessionId.text() + QLatin1Char('-') + QString::fromLatin1(row.type));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->entry);
    EXPECT_EQ(buttonTexts(d->entry), row.buttons);
    const auto* body = d->entry->findChild<QLabel*>(QStringLiteral("dialogContent"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text().contains(QLatin1String("connect through the relay server")), row.tip);
    EXPECT_TRUE(body->text().startsWith(QLatin1String(row.text)));
    b.dialogManager().dismissAll();
  }
}

TEST_F(MsgBoxHandlingTest, RelayHintButtonsReconnectOrClose) {
  struct Row {
    const char* type;
    const char* press;
    std::optional<bool> forceRelay;  // none: the tab is closed
  };
  const Row rows[] = {{"relay-hint", "Connect via relay", true},
                      {"relay-hint2", "Connect via relay", true},
                      {"relay-hint", "Retry", false},
                      {"relay-hint2", "Close", std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.press);
    FFI& b = sessionBundle();
    closedTabs_.clear();
    logStart_ = callLog().size();
    msgbox(b, {{"type", row.type}, {"title", "Connection Error"}, {"text", "Failed"}});
    QPushButton* p = button(QString::fromLatin1(row.press));
    ASSERT_NE(p, nullptr);
    p->click();
    processUntil([&] { return !row.forceRelay || reconnects() == 1; });
    if (row.forceRelay) {
      ASSERT_EQ(reconnects(), 1);
      EXPECT_EQ(argsOf(QStringLiteral("session_reconnect")).first().value(QStringLiteral("forceRelay")),
                QJsonValue(*row.forceRelay));
      EXPECT_TRUE(connecting(b));
      EXPECT_TRUE(closedTabs_.isEmpty());
    } else {
      EXPECT_EQ(closedTabs_, QStringList{kPeer});
      EXPECT_TRUE(b.dialogManager().tags().isEmpty());
      EXPECT_EQ(reconnects(), 0);
    }
    b.dialogManager().dismissAll();
  }
}

TEST_F(MsgBoxHandlingTest, AConnectedSessionAsksForTheNoteInsteadOfTheHint) {
  for (bool cancels : {false, true}) {
    FFI& b = sessionBundle();
    recordDialogs(b);
    allowNote_ = true;
    noteCancels_ = cancels;
    closedTabs_.clear();
    opened_.clear();
    b.ffiModel().pi().isSet.set(true);
    msgbox(b, {{"type", "relay-hint"}, {"title", "Connection Error"}, {"text", "Failed"}});
    EXPECT_EQ(opened_, QStringList{QStringLiteral("auditNote relay-hint | Failed\n\nA direct connection may be blocked; you can connect through the relay server.")});
    EXPECT_TRUE(b.dialogManager().tags().isEmpty());
    EXPECT_EQ(closedTabs_.isEmpty(), cancels);
  }
}

TEST_F(MsgBoxHandlingTest, AConnectionErrorWithANoteToAskClosesAfterTheNote) {
  FFI& b = sessionBundle();
  recordDialogs(b);
  allowNote_ = true;
  msgbox(b, {{"type", "error"}, {"title", "Connection Error"}, {"text", "Reset"}});
  EXPECT_EQ(opened_, QStringList{QStringLiteral("auditNote error | Reset")});
  EXPECT_EQ(closedTabs_, QStringList{kPeer});
  EXPECT_TRUE(b.dialogManager().tags().isEmpty());
  // With a retry the box shows; its OK stops the retry, asks for the note, then closes.
  opened_.clear();
  closedTabs_.clear();
  msgbox(b, {{"type", "error"}, {"title", "Connection Error"}, {"text", "Reset"}, {"hasRetry", "true"}});
  ASSERT_TRUE(b.ffiModel().reconnectTimer.isActive());
  QPushButton* ok = button(QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_FALSE(b.ffiModel().reconnectTimer.isActive());
  EXPECT_EQ(opened_, QStringList{QStringLiteral("auditNote error | Reset")});
  EXPECT_EQ(closedTabs_, QStringList{kPeer});
}

TEST_F(MsgBoxHandlingTest, WaitingForTheFirstImage) {
  struct Row {
    const char* name;
    bool waitForFirstImage;
    bool viaTextureSwitch;
    bool emptyPassword;
  };
  const Row rows[] = {{"waits and nudges the peer", true, false, true},
                      {"a texture switch re-arms it without the nudge", false, true, false},
                      {"nothing while no image is awaited", false, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = sessionBundle();
    logStart_ = callLog().size();
    b.ffiModel().waitForFirstImage.set(row.waitForFirstImage);
    b.ffiModel().waitForImageDialogShow.set(false);
    if (row.viaTextureSwitch) {
      auto done = await(
          b.ffiModel().dispatch(QJsonObject{{"name", "use_texture_render"}, {"v", "N"}}, b.sessionId, kPeer));
      ASSERT_TRUE(done.done);
      EXPECT_FALSE(b.imageModel().useTextureRender());
    } else {
      msgbox(b, {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}});
    }
    const bool shown = row.waitForFirstImage || row.viaTextureSwitch;
    const QString tag = b.sessionId.text() + QStringLiteral("-waiting-for-image");
    EXPECT_EQ(b.dialogManager().existing(tag), shown);
    EXPECT_EQ(b.ffiModel().waitForImageDialogShow.value(), shown);
    processUntil([&] { return !shown || countCalls(QStringLiteral("session_on_waiting_for_image_dialog_show")) == 1; });
    EXPECT_EQ(countCalls(QStringLiteral("session_on_waiting_for_image_dialog_show")), shown ? 1 : 0);
    manual_.advance(1499);
    drainEvents();
    EXPECT_EQ(countCalls(QStringLiteral("session_input_os_password")), 0);
    manual_.advance(1);
    processUntil([&] { return !row.emptyPassword || countCalls(QStringLiteral("session_input_os_password")) == 1; });
    const QList<QJsonObject> typed = argsOf(QStringLiteral("session_input_os_password"));
    ASSERT_EQ(typed.size(), row.emptyPassword ? 1 : 0);
    if (row.emptyPassword) { EXPECT_EQ(typed.first().value(QStringLiteral("value")).toString(), QString()); }
    b.dialogManager().dismissAll();
  }
}

TEST_F(MsgBoxHandlingTest, TheFirstFrameOrCancelEndsTheWaitingDialog) {
  FFI& b = sessionBundle();
  const QString tag = b.sessionId.text() + QStringLiteral("-waiting-for-image");
  msgbox(b, {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}});
  ASSERT_TRUE(b.dialogManager().existing(tag));
  auto first = await(b.onEvent2UIRgba());
  ASSERT_TRUE(first.done);
  EXPECT_FALSE(b.dialogManager().existing(tag));
  EXPECT_FALSE(b.ffiModel().waitForImageTimer.isActive());
  EXPECT_FALSE(b.ffiModel().waitForImageDialogShow.value());

  b.ffiModel().waitForFirstImage.set(true);
  msgbox(b, {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}});
  QPushButton* cancel = button(QStringLiteral("Cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_EQ(closedTabs_, QStringList{kPeer});
  EXPECT_FALSE(b.dialogManager().existing(tag));
}

TEST_F(MsgBoxHandlingTest, ToastsByTypeAndText) {
  struct Row {
    const char* json;
    const char* object;  // the widget shown
    const char* text;
    bool error;
  };
  const Row rows[] = {
      {R"({"name":"toast","text":"Saved"})", "toast", "Saved", false},
      {R"({"name":"toast","type":"warn-error","text":"Broken","dur_msec":500})", "toast", "Broken", true},
      {R"({"name":"toast","type":"info","text":""})", "toastLoading", nullptr, false},
      {R"({"name":"toast"})", "toastLoading", nullptr, false},
  };
  FFI& b = sessionBundle();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto done = await(b.ffiModel().dispatch(QJsonDocument::fromJson(row.json).object(), b.sessionId, kPeer));
    ASSERT_TRUE(done.done);
    settle();
    QList<QWidget*> shown;
    for (QWidget* w : window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->objectName().startsWith(QLatin1String("toast"))) shown << w;
    ASSERT_EQ(shown.size(), 1);  // it replaced the one before
    EXPECT_EQ(shown.first()->objectName(), QString::fromLatin1(row.object));
    if (row.text) {
      EXPECT_EQ(static_cast<QLabel*>(shown.first())->text(), QString::fromLatin1(row.text));
      EXPECT_EQ(shown.first()->property("error").toBool(), row.error);
      EXPECT_EQ(shown.first()->styleSheet().contains(QLatin1String("#E53935")), row.error);
    }
  }
  // A click closes a toast.
  auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "toast"}, {"text", "Click me"}}, b.sessionId, kPeer));
  ASSERT_TRUE(done.done);
  settle();
  auto* toast = window_.findChild<QLabel*>(QStringLiteral("toast"));
  ASSERT_NE(toast, nullptr);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(toast, &release);
  settle();
  EXPECT_EQ(window_.findChild<QLabel*>(QStringLiteral("toast")), nullptr);
}

TEST_F(MsgBoxHandlingTest, WindowsSessionsGoToTheChooser) {
  FFI& b = sessionBundle();
  recordDialogs(b);
  const QString list = QStringLiteral(R"([{"sid":"1","name":"Console"}])");
  auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "set_multiple_windows_session"}, {"windows_sessions", list}},
                                          b.sessionId, kPeer));
  ASSERT_TRUE(done.done);
  EXPECT_EQ(opened_, QStringList{QStringLiteral("windowsSessions ") + list});
}

TEST_F(MsgBoxHandlingTest, UrlSchemeLinksCloseOrBringTheWindowUp) {
  struct Row {
    const char* url;
    bool linkHandled;
    QStringList expected;
  };
  const Row rows[] = {
      {"kestrine://connection/new/123", true, {"link kestrine://connection/new/123"}},
      {" kestrine://connection/new/123 ", false, {"link kestrine://connection/new/123", "onTop"}},
      {"close", false, {"closeAllSubWindows", "closeWindow"}},
      {"  close\n", false, {"closeAllSubWindows", "closeWindow"}},
      {"other", true, {"onTop"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    FFI& b = sessionBundle();
    QStringList seen;
    SessionNoticeHooks& h = handling(b).hooks();
    h.handleUriLink = [&seen, &row](const QString& url) {
      seen << QStringLiteral("link ") + url;
      return row.linkHandled;
    };
    h.closeAllSubWindows = [&seen]() -> QCoro::Task<void> {
      seen << QStringLiteral("closeAllSubWindows");
      co_return;
    };
    h.closeWindow = [&seen] { seen << QStringLiteral("closeWindow"); };
    h.windowOnTop = [&seen] { seen << QStringLiteral("onTop"); };
    auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "on_url_scheme_received"}, {"url", row.url}},
                                            b.sessionId, kPeer));
    ASSERT_TRUE(done.done);
    EXPECT_EQ(seen, row.expected);
  }
}

// ---- the audit GUID lookup ------------------------------------------------------------------

class AuditGuidLookup : public MsgBoxHandlingTest {
 protected:
  void SetUp() override {
    MsgBoxHandlingTest::SetUp();
    setOption("enable-http-through-core", "N");  // the UI's own requests, to the server below
    setOption("allow-ask-for-note", "Y");
    setOption("access_token", "tok-123");
  }
  void TearDown() override {
    for (const char* key : {"enable-http-through-core", "allow-ask-for-note", "access_token"}) setOption(key, "");
    MsgBoxHandlingTest::TearDown();
  }
  void setOption(const char* key, const char* value) {
    auto set = await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), QString::fromLatin1(value)));
    ASSERT_TRUE(set.done);
  }
  // The core's answers around the lookup; `audit` and `api` are the two servers' addresses.
  void scriptCore(const QString& audit, const QString& api, const QString& cachedGuid = {},
                  const QStringList& connIds = {QStringLiteral("conn 1&x")}, bool accountDisabled = false) {
    QJsonObject s;
    s.insert(QStringLiteral("session_get_audit_server_sync"), QJsonObject{{"answer", audit}});
    s.insert(QStringLiteral("main_get_api_server"), QJsonObject{{"answer", api}});
    s.insert(QStringLiteral("session_get_audit_guid"), QJsonObject{{"answer", cachedGuid}});
    s.insert(QStringLiteral("session_get_conn_session_id"), QJsonObject{{"answers", QJsonArray::fromStringList(connIds)}});
    s.insert(QStringLiteral("is_disable_account"), QJsonObject{{"answer", accountDisabled}});
    ASSERT_TRUE(script(QJsonDocument(s).toJson(QJsonDocument::Compact).constData()));
  }
  void lookUp(FFI& b, const QString& peer = QStringLiteral("peer 1/?")) {
    auto done = await(handling(b).queryAuditGuid(peer));
    ASSERT_TRUE(done.done);
    EXPECT_FALSE(done.error);
  }

  utils::testing::LocalHttpServer server_;
  utils::testing::StepClock step_;
};

TEST_F(AuditGuidLookup, AStoredGuidEndsTheLookupAndTheQueryIsEncoded) {
  server_.onRequest = [](utils::testing::LocalHttpServer& s, QList<utils::testing::SeenRequest>& all) {
    s.reply(all.back(), 200, "\"guid-42\"");
  };
  FFI& b = sessionBundle(&step_);
  b.connType = ConnType::viewCamera;
  scriptCore(server_.url(QStringLiteral("/api/audit/conn/active")), server_.url(QString()));
  logStart_ = callLog().size();
  lookUp(b);
  ASSERT_EQ(server_.requests.size(), 1);
  const utils::testing::SeenRequest& r = server_.requests.first();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/audit/conn/active?id=peer%201%2F%3F&session_id=conn%201%26x&conn_type=3");
  EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-123");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  const QList<QJsonObject> stored = argsOf(QStringLiteral("session_set_audit_guid"));
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().value(QStringLiteral("guid")).toString(), QStringLiteral("guid-42"));
  EXPECT_TRUE(step_.waits.isEmpty());
}

// The peer's information starts the lookup on its own; the connection goes on while it runs.
TEST_F(AuditGuidLookup, ThePeerInformationOfTheConnectionStartsIt) {
  server_.onRequest = [](utils::testing::LocalHttpServer& s, QList<utils::testing::SeenRequest>& all) {
    s.reply(all.back(), 200, "\"guid-7\"");
  };
  FFI& b = sessionBundle(&step_);
  scriptCore(server_.url(QStringLiteral("/api/audit/conn/active")), server_.url(QString()));
  logStart_ = callLog().size();
  const QJsonObject info{{"name", "peer_info"}, {"version", "1.4.8"}, {"platform", "Linux"}, {"current_display", "0"},
                         {"displays", R"([{"x":0,"y":0,"width":800,"height":600}])"}, {"resolutions", "[]"}};
  auto done = await(b.ffiModel().dispatch(info, b.sessionId, kPeer));
  ASSERT_TRUE(done.done);
  EXPECT_FALSE(done.error);
  EXPECT_TRUE(b.ffiModel().pi().isSet.value());
  const QList<QJsonObject> stored = calls(QStringLiteral("session_set_audit_guid"), 1);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().value(QStringLiteral("guid")).toString(), QStringLiteral("guid-7"));
  ASSERT_EQ(server_.requests.size(), 1);
  EXPECT_TRUE(server_.requests.first().path.startsWith("/api/audit/conn/active?id=" + kPeer.toUtf8() + "&"));
}

TEST_F(AuditGuidLookup, AttemptsFollowTheAnswers) {
  struct Row {
    const char* name;
    int status;
    QByteArray body;
    QStringList connIds;
    int requests;
    QList<qint64> waits;
  };
  const QStringList same{QStringLiteral("c1")};
  const Row rows[] = {
      {"a failing server is asked once", 500, "oops", same, 1, {}},
      {"an empty GUID is asked six times", 200, "\"\"", same, 6, {1000, 1000, 2000, 2000, 3000}},
      {"a null GUID counts as empty", 200, "null", same, 6, {1000, 1000, 2000, 2000, 3000}},
      {"an answer that is no JSON text is retried", 200, "{\"guid\":1}", same, 6, {1000, 1000, 2000, 2000, 3000}},
      {"a new connection stops it", 200, "\"\"", {"c1", "c1", "c1", "c2"}, 2, {1000, 1000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.requests.clear();
    step_.waits.clear();
    server_.onRequest = [&row](utils::testing::LocalHttpServer& s, QList<utils::testing::SeenRequest>& all) {
      s.reply(all.back(), row.status, row.body);
    };
    FFI& b = sessionBundle(&step_);
    scriptCore(server_.url(QStringLiteral("/api/audit/conn/active")), server_.url(QString()), {}, row.connIds);
    logStart_ = callLog().size();
    LogCapture log;
    lookUp(b);
    EXPECT_EQ(server_.requests.size(), row.requests);
    EXPECT_EQ(step_.waits, row.waits);
    EXPECT_EQ(countCalls(QStringLiteral("session_set_audit_guid")), 0);
    EXPECT_EQ(log.contains(QStringLiteral("Failed to retrieve audit GUID after 6 attempts")), row.requests == 6);
  }
}

TEST_F(AuditGuidLookup, ASessionThatEndsDuringAWaitIsNotAskedForAgain) {
  server_.onRequest = [](utils::testing::LocalHttpServer& s, QList<utils::testing::SeenRequest>& all) {
    s.reply(all.back(), 200, "\"\"");
  };
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "bundle destroyed" : "bundle closed");
    server_.requests.clear();
    FFI& b = sessionBundle(&manual_);
    scriptCore(server_.url(QStringLiteral("/api/audit/conn/active")), server_.url(QString()), {},
               {QStringLiteral("c1")});
    const int waitsBefore = manual_.pendingWaits();
    auto lookup = handling(b).queryAuditGuid(QStringLiteral("p"));
    ASSERT_TRUE(processUntil([&] { return manual_.pendingWaits() == waitsBefore + 1; }));
    EXPECT_EQ(server_.requests.size(), 1);
    if (destroyed) {
      auto it = std::find_if(bundles_.begin(), bundles_.end(), [&b](const auto& p) { return p.get() == &b; });
      it->get()->closed = true;
      bundles_.erase(it);
    } else {
      b.closed = true;
    }
    manual_.advance(10'000);
    drainEvents();
    EXPECT_EQ(server_.requests.size(), 1);
    EXPECT_EQ(manual_.pendingWaits(), waitsBefore);
  }
}

TEST_F(AuditGuidLookup, TheTokenGoesOnlyToTheAccountServer) {
  struct Row {
    const char* name;
    QString audit;
    QString api;
    QString cachedGuid;
    bool accountDisabled;
    const char* allowNote;
  };
  const QString audit = server_.url(QStringLiteral("/api/audit/conn/active"));
  const QString api = server_.url(QString());
  const Row rows[] = {
      {"another port on this machine", audit, QStringLiteral("http://127.0.0.1:1"), {}, false, "Y"},
      {"another host", audit, QStringLiteral("https://api.example.com"), {}, false, "Y"},
      {"plain http away from this machine", QStringLiteral("http://audit.example.com/api/audit/conn/active"),
       QStringLiteral("http://audit.example.com"), {}, false, "Y"},
      {"no audit server", QString(), api, {}, false, "Y"},
      {"a GUID is cached already", audit, api, QStringLiteral("g"), false, "Y"},
      {"account features disabled", audit, api, {}, true, "Y"},
      {"notes not asked for", audit, api, {}, false, "N"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setOption("allow-ask-for-note", row.allowNote);
    FFI& b = sessionBundle(&step_);
    scriptCore(row.audit, row.api, row.cachedGuid, {QStringLiteral("c1")}, row.accountDisabled);
    lookUp(b);
    drainEvents();
    EXPECT_TRUE(server_.requests.isEmpty());
  }
}

TEST(AuditTokenTarget, SameSchemeHostAndPortOverHttpsOrLoopback) {
  struct Row {
    const char* target;
    const char* account;
    bool allowed;
  };
  const Row rows[] = {
      {"https://api.example.com/api/audit/conn/active", "https://api.example.com", true},
      {"https://API.example.com:443/x", "https://api.example.com", true},
      {"https://api.example.com:8443/x", "https://api.example.com", false},
      {"https://evil.example.com/x", "https://api.example.com", false},
      {"http://api.example.com/x", "http://api.example.com", false},
      {"http://127.0.0.1:21114/x", "http://127.0.0.1:21114", true},
      {"http://localhost:21114/x", "http://localhost:21114", true},
      {"http://127.0.0.1:21114/x", "https://127.0.0.1:21114", false},
      {"ftp://api.example.com/x", "ftp://api.example.com", false},
      {"https://api.example.com/x", "", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(mayCarryAccountToken(QUrl(QString::fromLatin1(row.target)), QUrl(QString::fromLatin1(row.account))),
              row.allowed)
        << row.target << " for " << row.account;
}

}  // namespace
}  // namespace kestrine::ui::model::testing
