// Orders of calls against the pretend session: start and moved tabs, toggles, codec,
// keyboard mode, port forwards and the audit-id lookup.
#include "scenario_fixture.h"

namespace kestrine::session::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ScenarioTest, NewPageAddsWithThirteenArgumentsThenStarts) {
  EXPECT_EQ(callNames().mid(0, 2), (QStringList{"session_add_sync", "session_start"}));
  // The add happened in SetUp, before the log mark: look at a second page instead.
  const bridge::SessionId other = bridge::SessionId::generate();
  SessionAddArgs a;
  a.peerId = QStringLiteral("42");
  a.isPortForward = true;
  a.isRdp = true;
  a.password = QStringLiteral("pw");
  a.connToken = QStringLiteral("tok");
  a.loginMethod = QStringLiteral("oidc");
  auto sub = startNewSession(impl(), other, a).listen([](bridge::EventToUI) {});
  const QJsonObject args = calls("session_add_sync").last();
  EXPECT_EQ(args.keys().size(), 13);
  EXPECT_EQ(args.value("id").toString(), "42");
  EXPECT_TRUE(args.value("isPortForward").toBool());
  EXPECT_TRUE(args.value("isRdp").toBool());
  EXPECT_FALSE(args.value("isTerminal").toBool());
  EXPECT_TRUE(args.value("connToken").isString());  // the log redacts it
  EXPECT_EQ(args.value("loginMethod").toString(), "oidc");
  EXPECT_EQ(calls("session_start").last().value("id").toString(), "42");
  sub.cancel();
  finish(impl().sessionClose(other));
}

TEST_F(ScenarioTest, MovedTabRefusedByTheCoreOpensNoStream) {
  script(R"({"session_add_existed_sync": {"answer": "gone"}})");
  LogCapture log;
  EXPECT_FALSE(startMovedTab(impl(), bridge::SessionId::generate(), kPeer, 1, QList<int32_t>{1}, false));
  EXPECT_TRUE(log.contains("Unreachable, failed to add existed session to 123456789, gone"));
  EXPECT_FALSE(startMovedTab(impl(), bridge::SessionId::generate(), kPeer, 2, std::nullopt, false));
  EXPECT_TRUE(log.contains("the displays is null while display is 2"));
  EXPECT_EQ(calls("session_add_existed_sync").size(), 1);
  EXPECT_TRUE(calls("session_start_with_displays").isEmpty());
}

TEST_F(ScenarioTest, MovedTabStartsWithItsDisplaysAndRestores) {
  // The stand-in accepts a moved tab for a session it holds: this one.
  auto stream = startMovedTab(impl(), sid_, kPeer, -1, QList<int32_t>{0, 1}, false);
  ASSERT_TRUE(stream);
  auto sub = stream->listen([](bridge::EventToUI) {});  // a stream call goes out when listened to
  EXPECT_EQ(calls("session_add_existed_sync").at(0).value("displays").toArray(), (QJsonArray{0, 1}));
  EXPECT_EQ(calls("session_start_with_displays").at(0).value("displays").toArray(), (QJsonArray{0, 1}));
  QStringList order;
  finish(restoreMovedTab(impl(), sid_, -1, 2, [&]() -> QCoro::Task<> {
    order << QStringLiteral("cached");
    co_return;
  }));
  order << callNames().filter(QRegularExpression("refresh|init_msgs"));
  EXPECT_EQ(order, (QStringList{"cached", "session_refresh", "session_refresh", "session_request_new_display_init_msgs"}));
  const auto refreshes = calls("session_refresh");
  EXPECT_EQ(refreshes[0].value("display").toInt(), 0);
  EXPECT_EQ(refreshes[1].value("display").toInt(), 1);
  sub.cancel();
}

TEST_F(ScenarioTest, ToggleReadsBackAndFlipsTheCoupledToggle) {
  EXPECT_TRUE(finish(flipToggle(impl(), sid_, "show-my-cursor", false, true)));
  EXPECT_EQ(callNames().filter("toggle"),
            (QStringList{"session_toggle_option", "session_get_toggle_option", "session_toggle_option"}));
  EXPECT_TRUE(impl().sessionGetToggleOptionSync(sid_, "view-only"));
  // Switching it off leaves view-only alone.
  EXPECT_FALSE(finish(flipToggle(impl(), sid_, "show-my-cursor", true, true)));
  EXPECT_TRUE(impl().sessionGetToggleOptionSync(sid_, "view-only"));
  EXPECT_TRUE(finish(flipToggle(impl(), sid_, "follow-remote-cursor", false, false)));
  EXPECT_TRUE(impl().sessionGetToggleOptionSync(sid_, "show-remote-cursor"));
  EXPECT_TRUE(calls("session_change_prefer_codec").isEmpty());
  // True colour changes what the codec can do: the core applies the preference again.
  EXPECT_TRUE(finish(flipToggle(impl(), sid_, "i444", false, true)));
  ASSERT_TRUE(processUntil([&] { return calls("session_change_prefer_codec").size() == 1; }));
}

TEST_F(ScenarioTest, CodecChoiceIsStoredThenApplied) {
  finish(chooseCodec(impl(), sid_, "av1"));
  ASSERT_TRUE(processUntil([&] { return !calls("session_change_prefer_codec").isEmpty(); }));
  EXPECT_EQ(callNames().filter(QRegularExpression("peer_option|prefer_codec")),
            (QStringList{"session_peer_option", "session_change_prefer_codec"}));
  EXPECT_EQ(finish(impl().sessionGetOption(sid_, "codec-preference")), QString("av1"));
}

TEST_F(ScenarioTest, KeyboardModeReplacesAnUnsupportedStoredMode) {
  finish(impl().sessionSetKeyboardMode(sid_, "map"));
  // map (stored) no, then map no, translate yes.
  script(R"({"session_is_keyboard_mode_supported": {"answers": [false, false, true]}})");
  EXPECT_EQ(finish(ensureKeyboardMode(impl(), sid_, false, false)), "translate");
  EXPECT_EQ(finish(impl().sessionGetKeyboardMode(sid_)), QString("translate"));
  QStringList asked;
  for (const auto& c : calls("session_is_keyboard_mode_supported")) asked << c.value("mode").toString();
  EXPECT_EQ(asked, (QStringList{"map", "map", "translate"}));
}

TEST_F(ScenarioTest, KeyboardModeOnWaylandEndsInMap) {
  script(R"({"session_is_keyboard_mode_supported": {"answer": true}})");
  finish(impl().sessionSetKeyboardMode(sid_, "legacy"));
  EXPECT_EQ(finish(ensureKeyboardMode(impl(), sid_, false, true)), "map");
  EXPECT_EQ(finish(impl().sessionGetKeyboardMode(sid_)), QString("map"));
}

TEST_F(ScenarioTest, AModeThatMayNotBeStoredLeavesTheStoredOne) {
  struct Case {
    const char* mode;
    const char* supported;  // answers of session_is_keyboard_mode_supported
    bool inputSource2;
    bool wayland;
    const char* shown;
  } cases[] = {
      {"translate", R"({"answer": true})", false, false, "translate"},
      {"map", R"({"answer": false})", false, false, "translate"},           // unsupported
      {"legacy", R"({"answer": true})", false, true, "translate"},          // Wayland takes only map
      {"legacy", R"({"answer": true})", true, false, "translate"},          // input source 2 would pick map
      {"map", R"({"answer": true})", true, false, "map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    script(QStringLiteral(R"({"session_is_keyboard_mode_supported": %1})").arg(c.supported).toUtf8().constData());
    EXPECT_EQ(finish(pickKeyboardMode(impl(), sid_, c.mode, c.inputSource2, c.wayland)), c.shown);
  }
  EXPECT_EQ(calls("session_set_keyboard_mode").size(), 2);
}

TEST_F(ScenarioTest, OsPasswordIsStoredAsTypedKeptWhenLeftEmptyAndTypedOnlyToLogIn) {
  EXPECT_FALSE(finish(typeStoredOsPassword(impl(), sid_)));  // nothing stored: the dialog asks
  struct Case {
    QString typed;
    bool autoLogin;
    bool logIn;
    QString stored;           // what the core kept before
    QString passwordAfter;    // read back from the core
    QString autoLoginStored;
    int writes;               // peer options written
    bool typedRemotely;
  } cases[] = {
      {"  pw  ", true, true, "", "  pw  ", "Y", 2, true},    // blanks belong to the password
      {"   ", true, true, "", "", "Y", 2, false},            // blanks only: none, never typed
      {"pw2", false, false, "", "pw2", "", 2, false},
      {"", false, false, "pw2", "pw2", "", 1, false},        // left empty: the stored one is kept
      {" \t", true, true, "pw2", "pw2", "Y", 1, true},       // ... and typed to log in
      {"pw3 ", false, false, "pw2", "pw3 ", "", 2, false},   // a typed one replaces it
  };
  int typed = 0;
  qsizetype written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    saveOsPassword(impl(), sid_, c.typed, c.stored, c.autoLogin, c.logIn);
    typed += c.typedRemotely ? 1 : 0;
    written += c.writes;
    ASSERT_TRUE(processUntil([&] {
      return calls("session_peer_option").size() == written && calls("session_input_os_password").size() == typed;
    }));
    EXPECT_EQ(finish(impl().sessionGetOption(sid_, "os-password")).value_or(QString()), c.passwordAfter);
    EXPECT_EQ(finish(impl().sessionGetOption(sid_, "auto-login")).value_or(QString()), c.autoLoginStored);
    EXPECT_EQ(calls("session_input_os_password").size(), typed);
  }
  // The toolbar entry types what is stored without asking.
  EXPECT_TRUE(finish(typeStoredOsPassword(impl(), sid_)));
  ASSERT_TRUE(processUntil([&] { return calls("session_input_os_password").size() == typed + 1; }));
  EXPECT_TRUE(calls("session_input_os_password").last().value("value").isString());
}

TEST_F(ScenarioTest, PointerEnterAndLeaveOnlyWhileTheCoreCapturesTheKeyboard) {
  pointerEnterOrLeave(impl(), sid_, kInputSource2, true);
  EXPECT_TRUE(callNames(QString()).filter(QRegularExpression("enter_or_leave|cur_session")).isEmpty());
  pointerEnterOrLeave(impl(), sid_, "Input source 1", true);
  pointerEnterOrLeave(impl(), sid_, "Input source 1", false);
  ASSERT_TRUE(processUntil([&] { return calls("session_enter_or_leave").size() == 2; }));
  EXPECT_TRUE(calls("session_enter_or_leave")[0].value("enter").toBool());
  EXPECT_FALSE(calls("session_enter_or_leave")[1].value("enter").toBool());
  EXPECT_EQ(calls("set_cur_session_id").size(), 1);
}

TEST_F(ScenarioTest, RelativeMouseReportsARefusedMove) {
  EXPECT_TRUE(finish(sendRelativeMouse(impl(), sid_, 3, -4, {.shift = true})));
  EXPECT_EQ(calls("session_send_mouse").last().value("msg").toString(),
            R"({"type":"move_relative","x":"3","y":"-4","shift":"true"})");
  script(R"({"session_send_mouse": {"error": {"code": "E", "message": "gone"}}})");
  LogCapture log;
  EXPECT_FALSE(finish(sendRelativeMouse(impl(), sid_, 1, 1, {})));
  EXPECT_TRUE(log.contains("[RelMouse] Error sending mouse message: "));
}

TEST_F(ScenarioTest, AMobileButtonIsReleasedAHundredMillisecondsAfterItsPress) {
  auto pressed = start(pressMobileButton(impl(), sid_, MobileButton::VolumeUp, kLockCaps, clock_));
  ASSERT_TRUE(processUntil([&] { return calls("session_handle_ovrin_key_event").size() == 1; }));
  clock_.advance(99ms);
  bridge::testing::drainEvents();
  EXPECT_EQ(calls("session_handle_ovrin_key_event").size(), 1);
  clock_.advance(1ms);
  ASSERT_TRUE(processUntil([&] { return pressed->done && calls("session_handle_ovrin_key_event").size() == 2; }));
  const auto keys = calls("session_handle_ovrin_key_event");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(keys[i].value("character").toString(), "ovrin_key");
    EXPECT_EQ(keys[i].value("usbHid").toInt(), 128);
    EXPECT_EQ(keys[i].value("lockModes").toInt(), 2);
    EXPECT_EQ(keys[i].value("downOrUp").toBool(), i == 0);
  }
}

TEST_F(ScenarioTest, TrackpadSpeedIsSentOnlyWhenChanged) {
  EXPECT_FALSE(setTrackpadSpeed(impl(), sid_, 100, 100));
  EXPECT_TRUE(setTrackpadSpeed(impl(), sid_, 100, 250));
  EXPECT_EQ(trackpadSpeedFactor(finish(impl().sessionGetTrackpadSpeed(sid_))), 2.5);
  EXPECT_EQ(calls("session_set_trackpad_speed").size(), 1);
}

TEST_F(ScenarioTest, TheNoteIsAskedForOnlyWithAnEndpointAndNoNoteYet) {
  struct Case {
    const char* script;
    bool asks;
  } cases[] = {
      {R"({"session_get_audit_server_sync": {"answer": ""}, "session_get_last_audit_note": {"answer": ""}})", false},
      {R"({"session_get_audit_server_sync": {"answer": "https://a/conn"}, "session_get_last_audit_note": {"answer": ""}})",
       true},
      {R"({"session_get_audit_server_sync": {"answer": "https://a/conn"}, "session_get_last_audit_note": {"answer": "n"}})",
       false},
  };
  for (const Case& c : cases) {
    script(c.script);
    EXPECT_EQ(asksForNoteAtEnd(impl(), sid_), c.asks) << c.script;
  }
  EXPECT_EQ(calls("session_get_audit_server_sync").first().value("typ").toString(), "conn");
}

}  // namespace
}  // namespace kestrine::session::testing
