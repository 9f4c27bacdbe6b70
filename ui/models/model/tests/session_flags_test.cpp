// The small session state the peer reports besides its displays (permissions, view-only, privacy
// mode, blocked input, cursor id, connection type, keyboard mode) and the replay of a session tab
// moved from one window into another.
#include <QLabel>
#include <QSignalSpy>

#include "models/input_model.h"
#include "models/model/cursor_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("987654321");

QJsonObject event(const char* json) { return QJsonDocument::fromJson(json).object(); }

class SessionFlags : public SessionModelTest {
 protected:
  FFI& sessionBundle(ConnType kind = ConnType::defaultConn, QWidget* window = nullptr) {
    FfiEnv e = env();
    if (window) e.navigator = [window] { return window; };
    FFI& b = bundle(std::nullopt, e);
    b.closed = true;  // fed directly, no core session to end
    b.connType = kind;
    initSharedStates(states(), kPeer);
    ConnectionTypeState::init(states(), kPeer);
    return b;
  }
  void dispatch(FFI& b, const QJsonObject& e) {
    auto done = await(b.ffiModel().dispatch(e, b.sessionId, kPeer));
    ASSERT_TRUE(done.done);
    if (done.error) std::rethrow_exception(done.error);
  }
  int toasts(QWidget& window) const {
    int n = 0;
    for (QLabel* l : window.findChildren<QLabel*>(QStringLiteral("toast"))) n += l->text().isEmpty() ? 0 : 1;
    return n;
  }
  QStringList argValues(const QString& call, const char* key) const {
    QStringList out;
    for (const QJsonObject& l : newCalls())
      if (l.value(QStringLiteral("call")).toString() == call)
        out << l.value(QStringLiteral("args")).toObject().value(QLatin1String(key)).toString();
    return out;
  }
};

TEST_F(SessionFlags, LosingTheKeyboardEndsRelativeMouseModeWithOneToast) {
  FFI& b = sessionBundle();
  InputModel& input = b.inputModel();
  input.relativeMouseMode.set(true);
  dispatch(b, event(R"({"name":"permission","keyboard":"false"})"));  // nothing known before counts as granted
  EXPECT_FALSE(input.relativeMouseMode.value());
  EXPECT_EQ(toasts(window_), 1);
  EXPECT_FALSE(KeyboardEnabledState::find(states(), kPeer)->value());

  // The same again: the keyboard was already lost, no second toast, the mode is left alone.
  input.relativeMouseMode.set(true);
  dispatch(b, event(R"({"name":"permission","keyboard":"false"})"));
  EXPECT_TRUE(input.relativeMouseMode.value());
  EXPECT_EQ(toasts(window_), 1);

  // Granted again and lost again: one more toast.
  dispatch(b, event(R"({"name":"permission","keyboard":"true"})"));
  EXPECT_TRUE(KeyboardEnabledState::find(states(), kPeer)->value());
  dispatch(b, event(R"({"name":"permission","keyboard":"false","clipboard":"true"})"));
  EXPECT_FALSE(input.relativeMouseMode.value());
  EXPECT_EQ(toasts(window_), 2);

  // Without relative mouse mode there is nothing to end and nothing to say.
  dispatch(b, event(R"({"name":"permission","keyboard":"true"})"));
  LogCapture log;
  dispatch(b, event(R"({"name":"permission","keyboard":"false"})"));
  EXPECT_EQ(toasts(window_), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("updatePermission: {clipboard: true, keyboard: false}")));
}

TEST_F(SessionFlags, OnlyRemoteDesktopSessionsTellTheKeyboardState) {
  for (ConnType kind : {ConnType::fileTransfer, ConnType::viewCamera, ConnType::portForward}) {
    FFI& b = sessionBundle(kind);
    KeyboardEnabledState::find(states(), kPeer)->set(true);
    QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
    dispatch(b, event(R"({"name":"permission","keyboard":"false"})"));
    EXPECT_TRUE(KeyboardEnabledState::find(states(), kPeer)->value()) << static_cast<int>(kind);
    EXPECT_FALSE(b.ffiModel().keyboard());
    EXPECT_EQ(notified.count(), 1);
  }
}

TEST_F(SessionFlags, ViewOnlyNeedsAPeerThatKnowsIt) {
  struct Row {
    const char* version;
    bool value;
    bool showRemoteCursorToggle;  // the session's own choice
    bool changes;
    bool showRemoteCursor;
  };
  const Row rows[] = {
      {"1.1.9", true, false, false, false},
      {"1.2.0", true, false, true, true},
      {"1.4.8", true, false, true, true},
      {"1.4.8", false, true, false, true},
      {"1.4.8", false, false, false, false},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(script(row.showRemoteCursorToggle ? R"({"session_get_toggle_option_sync": {"answer": true}})" : "{}"));
    FFI& b = sessionBundle();
    FfiModel& m = b.ffiModel();
    m.pi().version = QString::fromLatin1(row.version);
    ShowRemoteCursorState::find(states(), kPeer)->set(false);
    QSignalSpy notified(&m, &FfiModel::changed);
    m.setViewOnly(kPeer, row.value);
    EXPECT_EQ(m.viewOnly, row.value && row.changes) << row.version << row.value;
    EXPECT_EQ(notified.count(), row.changes ? 1 : 0) << row.version << row.value;
    EXPECT_EQ(ShowRemoteCursorState::find(states(), kPeer)->value(), row.showRemoteCursor) << row.version << row.value;
  }
}

TEST_F(SessionFlags, SyncedViewOnlyMustBeABoolean) {
  FFI& b = sessionBundle();
  b.ffiModel().pi().version = QStringLiteral("1.4.8");
  for (const char* json : {R"({"name":"sync_peer_option","k":"view-only","v":"true"})",
                           R"({"name":"sync_peer_option","k":"view-only"})",
                           R"({"name":"sync_peer_option","k":"something-else","v":true})"}) {
    dispatch(b, event(json));
    EXPECT_FALSE(b.ffiModel().viewOnly) << json;
  }
  dispatch(b, event(R"({"name":"sync_peer_option","k":"view-only","v":true})"));
  EXPECT_TRUE(b.ffiModel().viewOnly);
  // The keyboard mode the peer synchronised is read back into the input model.
  ASSERT_TRUE(script(R"({"session_get_keyboard_mode": {"answer": "translate"}})"));
  dispatch(b, event(R"({"name":"sync_peer_option","k":"keyboard_mode","v":"translate"})"));
  EXPECT_EQ(b.inputModel().keyboardMode, QStringLiteral("translate"));
}

TEST_F(SessionFlags, PrivacyModeStateNamesTheImplementationInUse) {
  struct Row {
    const char* script;
    QString state;
  };
  const Row rows[] = {
      {R"({"session_get_toggle_option_sync": {"answer": true}, "session_get_option": {"answer": null}})",
       QStringLiteral("privacy_mode_impl_mag")},
      {R"({"session_get_toggle_option_sync": {"answer": true}, "session_get_option": {"answer": "privacy_mode_impl_virtual_display"}})",
       QStringLiteral("privacy_mode_impl_virtual_display")},
      {R"({"session_get_toggle_option_sync": {"answer": false}, "session_get_option": {"answer": "x"}})", QString()},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(script(row.script));
    FFI& b = sessionBundle();
    PrivacyModeState::find(states(), kPeer)->set(QStringLiteral("stale"));
    QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
    dispatch(b, event(R"({"name":"update_privacy_mode"})"));
    EXPECT_EQ(PrivacyModeState::find(states(), kPeer)->value(), row.state) << row.script;
    EXPECT_EQ(notified.count(), 1);
  }
  // A failing core leaves the state as it was.
  ASSERT_TRUE(script(R"({"session_get_toggle_option_sync": {"answer": true},
                         "session_get_option": {"error": {"code": "x", "message": "down"}}})"));
  FFI& b = sessionBundle();
  PrivacyModeState::find(states(), kPeer)->set(QStringLiteral("kept"));
  dispatch(b, event(R"({"name":"update_privacy_mode"})"));
  EXPECT_EQ(PrivacyModeState::find(states(), kPeer)->value(), QStringLiteral("kept"));
}

TEST_F(SessionFlags, KeyboardModeIsOneTheSessionSupports) {
  struct Row {
    QString source;
    const char* script;
    QStringList asked;  // the modes asked about, in order
    QStringList set;
  };
  const QString own = QStringLiteral("Input source 2");
  const QString other = QStringLiteral("Input source 1");
  const Row rows[] = {
      {own, R"({"session_is_keyboard_mode_supported": {"answers": [true]}})", {"map"}, {"map"}},
      {own, R"({"session_is_keyboard_mode_supported": {"answers": [false, true]}})", {"map", "legacy"}, {"legacy"}},
      // Only map or legacy with the UI's own input source, never translate.
      {own, R"({"session_is_keyboard_mode_supported": {"answers": [false, false, true]}})", {"map", "legacy"}, {}},
      {other, R"({"session_get_keyboard_mode": {"answer": "translate"}, "session_is_keyboard_mode_supported": {"answers": [true]}})",
       {"translate"}, {}},
      {other, R"({"session_get_keyboard_mode": {"answer": "legacy"}, "session_is_keyboard_mode_supported": {"answers": [false, false, true]}})",
       {"legacy", "map", "translate"}, {"translate"}},
      {other, R"({"session_get_keyboard_mode": {"answer": null}, "session_is_keyboard_mode_supported": {"answers": [false, false, false]}})",
       {"map", "translate", "legacy"}, {}},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(script(row.script));
    FFI& b = sessionBundle();
    b.ffiModel().displayWindows.inputSource = [&row] { return row.source; };
    logStart_ = callLog().size();
    auto done = await(b.ffiModel().checkDesktopKeyboardMode());
    ASSERT_TRUE(done.done);
    drainEvents();
    EXPECT_EQ(argValues(QStringLiteral("session_is_keyboard_mode_supported"), "mode"), row.asked) << row.script;
    EXPECT_EQ(argValues(QStringLiteral("session_set_keyboard_mode"), "value"), row.set) << row.script;
    EXPECT_EQ(countCalls(QStringLiteral("session_get_keyboard_mode")), row.source == own ? 0 : 1) << row.script;
  }
}

TEST_F(SessionFlags, CursorIdsMustBeTextsAndAreCachedForTheNextWindow) {
  FFI& b = sessionBundle();
  dispatch(b, event(R"({"name":"cursor_id","id":7})"));
  EXPECT_EQ(b.cursorModel().id(), QStringLiteral("-1"));
  EXPECT_TRUE(b.ffiModel().cachedPeerData.lastCursorId.isEmpty());
  dispatch(b, event(R"({"name":"cursor_id","id":"7"})"));
  EXPECT_EQ(b.cursorModel().id(), QStringLiteral("7"));
  EXPECT_EQ(b.ffiModel().cachedPeerData.lastCursorId, event(R"({"name":"cursor_id","id":"7"})"));
}

TEST_F(SessionFlags, BlockedInputAndConnectionTypeReachTheSharedStates) {
  FFI& b = sessionBundle();
  QSignalSpy notified(&b.ffiModel(), &FfiModel::changed);
  dispatch(b, event(R"({"name":"update_block_input_state","input_state":"on"})"));
  EXPECT_TRUE(BlockInputState::find(states(), kPeer)->value());
  dispatch(b, event(R"({"name":"update_block_input_state","input_state":"off"})"));
  EXPECT_FALSE(BlockInputState::find(states(), kPeer)->value());
  EXPECT_EQ(notified.count(), 2);
  b.ffiModel().setConnectionType(kPeer, false, true, QStringLiteral("UDP"));
  const ConnectionType* type = ConnectionTypeState::find(states(), kPeer);
  EXPECT_EQ(type->secure.value(), QStringLiteral("insecure"));
  EXPECT_EQ(type->direct.value(), QString());
  EXPECT_EQ(type->streamType.value(), QStringLiteral("UDP"));
  EXPECT_EQ(b.ffiModel().cachedPeerData.streamType, QStringLiteral("UDP"));
  EXPECT_EQ(b.ffiModel().secure, false);
}

TEST_F(SessionFlags, ReplayingASnapshotSetsTheCursorOnlyWhenItHasOne) {
  struct Row {
    QJsonObject lastCursorId;
    QString cursorId;
  };
  const Row rows[] = {{QJsonObject{}, QStringLiteral("-1")},
                      {QJsonObject{{"id", "7"}}, QStringLiteral("7")}};
  for (const Row& row : rows) {
    FFI& b = sessionBundle();
    CachedPeerData data;
    data.peerInfo = event(R"({"name":"peer_info","version":"1.4.8","platform":"Windows","current_display":"0",
                              "displays":"[{\"x\":0,\"y\":0,\"width\":800,\"height\":600}]"})");
    data.lastCursorId = row.lastCursorId;
    auto done = await(b.ffiModel().handleCachedPeerData(data, kPeer));
    ASSERT_TRUE(done.done);
    EXPECT_EQ(b.cursorModel().id(), row.cursorId);
    EXPECT_EQ(b.ffiModel().cachedPeerData.lastCursorId, row.lastCursorId);
    EXPECT_TRUE(b.ffiModel().pi().isSet.value());
  }
}

// Two windows of one process, each with its own bundle over the same core session: the tab moves
// from the first into the second, which asks the first for its snapshot and replays it.
TEST_F(SessionFlags, AMovedTabReplaysTheOldWindowsSession) {
  StandinDisplaySize size(1920, 1080, 60000);
  QWidget oldWindow, newWindow;
  FfiEnv oldEnv = env();
  oldEnv.navigator = [&oldWindow] { return &oldWindow; };
  FFI& old = bundle(std::nullopt, oldEnv);
  initSharedStates(states(), kPeer);
  ConnectionTypeState::init(states(), kPeer);
  StartArgs a;
  a.id = kPeer;
  old.start(a);
  ASSERT_TRUE(processUntil([&] { return old.ffiModel().pi().isSet.value(); }));
  for (const char* json : {
           R"({"name":"peer_info","version":"1.4.8","platform":"Windows","username":"ann","hostname":"desk",
               "sas_enabled":"true","current_display":"1",
               "displays":"[{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080},{\"x\":1920,\"y\":0,\"width\":2560,\"height\":1440,\"original_width\":2560,\"original_height\":1440}]",
               "features":"{\"privacy_mode\":true}","resolutions":"[{\"width\":2560,\"height\":1440}]",
               "platform_additions":"{\"is_installed\":true}"})",
           R"({"name":"permission","keyboard":"false","clipboard":"true"})",
           R"({"name":"connection_ready","secure":"true","direct":"false","stream_type":"TCP"})",
           R"({"name":"cursor_id","id":"42"})"}) {
    emitSession(old, QJsonDocument(event(json)).toJson(QJsonDocument::Compact).constData());
  }
  ASSERT_TRUE(processUntil([&] { return old.cursorModel().id() == QLatin1String("42"); }));
  ASSERT_EQ(old.ffiModel().pi().displaysCount.value(), 2);

  // The old window answers with its snapshot and, asked to, closes its tab keeping the session.
  QStringList asked;
  FfiEnv e = env();
  e.navigator = [&newWindow] { return &newWindow; };
  e.callWindow = [&](int window, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
    asked << QStringLiteral("%1 %2 %3").arg(window).arg(method, argument);
    const QString snapshot = old.ffiModel().cachedPeerData.toString();
    if (QJsonDocument::fromJson(argument.toUtf8()).object().value(QStringLiteral("close")).toBool()) {
      auto closed = old.close(false);
      co_await closed;
    }
    co_return snapshot;
  };
  const QString snapshotText = old.ffiModel().cachedPeerData.toString();
  FFI& moved = bundle(old.sessionId, e);
  StartArgs movedArgs = a;
  movedArgs.tabWindowId = 3;
  logStart_ = callLog().size();
  moved.start(movedArgs);
  ASSERT_TRUE(processUntil([&] { return countCalls(QStringLiteral("session_request_new_display_init_msgs")) == 1; }));
  drainEvents();
  EXPECT_EQ(asked, QStringList{QStringLiteral("3 get_cached_session_data {\"close\":true,\"id\":\"%1\"}").arg(kPeer)});
  EXPECT_TRUE(old.closed);
  EXPECT_EQ(countCalls(QStringLiteral("session_close")), 0);

  const FfiModel& m = moved.ffiModel();
  const PeerInfo& pi = m.pi();
  EXPECT_TRUE(pi.isSet.value());
  EXPECT_EQ(pi.username, QStringLiteral("ann"));
  EXPECT_TRUE(pi.sasEnabled);
  EXPECT_EQ(pi.currentDisplay, 1);
  EXPECT_EQ(pi.displaysCount.value(), 2);
  EXPECT_TRUE(pi.features.privacyMode);
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_FALSE(QJsonDocument::fromJson(snapshotText.toUtf8())
                   .object()
                   .value(QStringLiteral("peerInfo"))
                   .toObject()
                   .contains(QStringLiteral("resolutions")))
      << "the snapshot does not carry them";
  EXPECT_FALSE(m.pendingMonitorRestore.has_value());  // a replay restores nothing
  EXPECT_FALSE(m.keyboard());
  EXPECT_TRUE(m.permissions().value(QStringLiteral("clipboard")));
  EXPECT_EQ(m.secure, true);
  EXPECT_EQ(m.direct, false);
  EXPECT_EQ(m.cachedPeerData.streamType, QStringLiteral("TCP"));
  EXPECT_EQ(ConnectionTypeState::find(states(), kPeer)->direct.value(), QStringLiteral("_relay"));
  EXPECT_EQ(moved.cursorModel().id(), QStringLiteral("42"));
  EXPECT_EQ(m.rect, QRectF(1920, 0, 2560, 1440));
  EXPECT_TRUE(m.isOriginalResolution());
  // The shown display is sized for the same core session, and display 1 is refreshed for it.
  auto called = [this, &old](const char* name, int display, int width) {
    for (const QJsonObject& l : newCalls()) {
      const QJsonObject args = l.value(QStringLiteral("args")).toObject();
      if (l.value(QStringLiteral("call")).toString() == QLatin1String(name) &&
          args.value(QStringLiteral("sessionId")).toString() == old.sessionId.text() &&
          args.value(QStringLiteral("display")).toInt() == display &&
          (width < 0 || args.value(QStringLiteral("width")).toInt() == width))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(processUntil([&] { return called("session_set_size", 1, 2560); }));
  EXPECT_TRUE(called("session_refresh", 1, -1));
  // What the new window would hand on again is what it got.
  const auto before = CachedPeerData::fromString(snapshotText);
  const auto again = CachedPeerData::fromString(m.cachedPeerData.toString());
  ASSERT_TRUE(before && again);
  EXPECT_EQ(again->peerInfo, before->peerInfo);
  EXPECT_EQ(again->permissions, before->permissions);
  EXPECT_EQ(again->lastCursorId, before->lastCursorId);
  EXPECT_EQ(again->streamType, QStringLiteral("TCP"));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
