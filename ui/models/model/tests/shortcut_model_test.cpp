// Shortcut settings stored through the stand-in core, the per-session trigger table (refreshers,
// handlers, failures) and the session's own actions reached by the core's shortcut_triggered event.
#include <QJsonArray>
#include <QTimer>


#include "models/shared_state.h"
#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "models/tab_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/input_shortcut_dispatch.h"
#include "models/chat_model.h"
#include "models/model/shortcut_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

constexpr const char* kPeer = "123456789";
const QString kOption = QStringLiteral("keyboard-shortcuts");

class ShortcutTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    // One frame per session, then quiet: frames are not what these tests look at.
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 60000);
    store(QString());
    logStart_ = callLog().size();
  }
  void TearDown() override {
    SessionModelTest::TearDown();
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(1280, 720, 33);
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  void store(const QString& text) { ASSERT_TRUE(await(core().mainSetLocalOption(kOption, text)).done); }
  QString stored() { return core().mainGetLocalOption(kOption); }
  QJsonObject storedObject() { return QJsonDocument::fromJson(stored().toUtf8()).object(); }
  QStringList storedActions() {
    QStringList out;
    for (const QJsonValue& b : storedObject().value(QStringLiteral("bindings")).toArray())
      out << b.toObject().value(QStringLiteral("action")).toString();
    return out;
  }
  void resetLog() { logStart_ = callLog().size(); }

  // A bundle with its pretend session started and its peer information in.
  FFI& startedBundle() {
    FFI& b = bundle();
    StartArgs a;
    a.id = QString::fromLatin1(kPeer);
    b.start(a);
    EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().isSet.value(); }));
    initSharedStates(states(), b.id);
    return b;
  }
  void trigger(FFI& b, const char* action) {
    emitSession(b, QStringLiteral(R"({"name":"shortcut_triggered","action":"%1"})").arg(QLatin1String(action)).toUtf8().constData());
  }
  // Runs a trigger that calls the core, so that earlier triggers of the stream are known to be done.
  bool settle(FFI& b) {
    const qsizetype before = argsOf(QStringLiteral("session_request_voice_call")).size() +
                             argsOf(QStringLiteral("session_close_voice_call")).size();
    trigger(b, "toggle_voice_call");
    return processUntil([&] {
      return argsOf(QStringLiteral("session_request_voice_call")).size() +
                 argsOf(QStringLiteral("session_close_voice_call")).size() >
             before;
    });
  }
  static void setDisplays(FFI& b, int count, int current) {
    QList<Display> displays;
    for (int i = 0; i < count; ++i) displays << Display{double(i) * 1280, 0, 1280, 720};
    b.ffiModel().pi().setDisplays(displays);
    b.ffiModel().pi().currentDisplay = current;
  }
};

TEST_F(ShortcutTest, EnablingSeedsTheFilteredDefaultsOnceThenTheUsersBindingsStay) {
  EXPECT_FALSE(ShortcutModel::isEnabled(core()));
  EXPECT_TRUE(ShortcutModel::config(core()).bindings.isEmpty());

  ASSERT_TRUE(await(ShortcutModel::setEnabled(core(), true)).done);
  EXPECT_TRUE(ShortcutModel::isEnabled(core()));
  EXPECT_FALSE(ShortcutModel::isPassThrough(core()));
  EXPECT_EQ(storedActions(), (QStringList{"switch_display_next", "switch_display_prev", "toggle_fullscreen",
                                          "switch_tab_next", "switch_tab_prev", "close_tab", "toggle_view_only"}));
  // The core re-reads the option only after it was stored.
  const QStringList names = callNames(newCalls());
  const qsizetype set = names.lastIndexOf(QStringLiteral("main_set_local_option"));
  const qsizetype reload = names.lastIndexOf(QStringLiteral("main_reload_keyboard_shortcuts"));
  ASSERT_GE(set, 0);
  EXPECT_GT(reload, set);
  EXPECT_EQ(names.count(QStringLiteral("main_get_default_keyboard_shortcuts")), 1);

  ASSERT_TRUE(await(ShortcutModel::setPassThrough(core(), true)).done);
  // The user keeps one binding and adds one the core would not read.
  QJsonObject o = storedObject();
  o.insert(QStringLiteral("bindings"),
           QJsonArray{QJsonObject{{"action", "close_tab"}, {"mods", QJsonArray{"primary"}}, {"key", "w"}},
                      QJsonObject{{"action", "bad"}, {"mods", QJsonArray{"hyper"}}, {"key", "w"}}});
  store(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));

  ASSERT_TRUE(await(ShortcutModel::setEnabled(core(), false)).done);
  EXPECT_FALSE(ShortcutModel::isEnabled(core()));
  EXPECT_TRUE(ShortcutModel::isPassThrough(core()));
  EXPECT_EQ(storedActions(), QStringList{"close_tab"});
  ASSERT_TRUE(await(ShortcutModel::setEnabled(core(), true)).done);
  EXPECT_EQ(storedActions(), QStringList{"close_tab"});
  EXPECT_TRUE(ShortcutModel::isPassThrough(core()));
  EXPECT_EQ(callNames(newCalls()).count(QStringLiteral("main_get_default_keyboard_shortcuts")), 1);

  // Cleared by the user: an empty list is not seeded again.
  store(QStringLiteral(R"({"enabled":false,"bindings":[]})"));
  ASSERT_TRUE(await(ShortcutModel::setEnabled(core(), true)).done);
  EXPECT_TRUE(storedActions().isEmpty());
}

TEST_F(ShortcutTest, DefaultsThatAreNoListStopEnablingBeforeAnythingIsStored) {
  ASSERT_TRUE(script(R"({"main_get_default_keyboard_shortcuts": {"answer": "{\"oops\":1}"}})"));
  auto enabling = await(ShortcutModel::setEnabled(core(), true));
  ASSERT_TRUE(enabling.done);
  EXPECT_TRUE(enabling.error);
  EXPECT_EQ(stored(), QString());
  EXPECT_FALSE(callNames(newCalls()).contains(QStringLiteral("main_reload_keyboard_shortcuts")));
}

TEST_F(ShortcutTest, TheActiveConfigurationFollowsTheStoredText) {
  store(QStringLiteral(R"({"enabled":true,"bindings":[{"action":"reset_canvas","mods":["alt"],"key":"r"},{"action":"lock_screen","mods":["alt"],"key":"l"}]})"));
  EXPECT_EQ(ShortcutModel::config(core()).bindings.size(), 2);
  ASSERT_EQ(ShortcutModel::config(core(), true).bindings.size(), 1);
  EXPECT_EQ(ShortcutModel::config(core(), true).bindings[0].action, QLatin1String("lock_screen"));
  // Another window's change is seen at the next read.
  store(QStringLiteral(R"({"enabled":false})"));
  EXPECT_FALSE(ShortcutModel::config(core(), true).enabled);
  EXPECT_TRUE(ShortcutModel::config(core(), true).bindings.isEmpty());
  EXPECT_EQ(ShortcutDisplay::formatFor(core(), QStringLiteral("lock_screen"), false), std::nullopt);
}

// A fake of the toolbar's registration: one refresher per menu that rebuilds the handlers of its
// enabled items.
struct FakeToolbar {
  QSet<QString> disabled;
  QStringList ran;
  int refreshes = 0;
  void registerOn(ShortcutModel& model) {
    for (const auto& group : toolbarShortcutGroups()) {
      const QStringList ids = group.ids;
      model.registerRefresher(ids, [this, &model, ids]() -> QCoro::Task<void> {
        ++refreshes;
        for (const QString& id : ids) {
          if (disabled.contains(id)) {
            model.unregisterHandler(id);
          } else {
            model.registerHandler(id, [this, id]() -> QCoro::Task<void> {
              ran << id;
              co_return;
            });
          }
        }
        co_return;
      });
    }
  }
};

TEST_F(ShortcutTest, ARefresherBringsTheHandlerUpToDateBeforeItRuns) {
  FFI& b = bundle();
  ShortcutModel& model = b.shortcutModel();
  FakeToolbar toolbar;
  toolbar.registerOn(model);
  EXPECT_FALSE(model.hasHandler(QStringLiteral("codec_vp9")));
  EXPECT_TRUE(model.hasRefresher(QStringLiteral("codec_vp9")));

  LogCapture log;
  model.onTriggered(QStringLiteral("codec_vp9"));
  ASSERT_TRUE(processUntil([&] { return !toolbar.ran.isEmpty(); }));
  EXPECT_EQ(toolbar.ran, QStringList{"codec_vp9"});
  EXPECT_EQ(toolbar.refreshes, 1);

  // A disabled item: its refresher removes the handler, and the trigger says so.
  toolbar.disabled << QStringLiteral("screenshot");
  model.registerHandler(QStringLiteral("screenshot"), [&]() -> QCoro::Task<void> {
    toolbar.ran << QStringLiteral("stale screenshot");
    co_return;
  });
  model.onTriggered(QStringLiteral("screenshot"));
  ASSERT_TRUE(processUntil([&] { return log.contains(QStringLiteral("shortcut_triggered: no handler for screenshot")); }));
  EXPECT_EQ(toolbar.ran, QStringList{"codec_vp9"});
  EXPECT_EQ(toolbar.refreshes, 2);
}

TEST_F(ShortcutTest, ATriggerStopsWhenItsRefresherWasReplacedWhileItRan) {
  FFI& b = bundle();
  ShortcutModel& model = b.shortcutModel();
  auto gate = std::make_shared<input::PendingResult>();
  bool ran = false;
  model.registerHandler(QStringLiteral("refresh"), [&]() -> QCoro::Task<void> {
    ran = true;
    co_return;
  });
  model.registerRefresher({QStringLiteral("refresh")}, [gate]() -> QCoro::Task<void> {
    auto waited = input::PendingResult::wait(gate);
    co_await waited;
  });
  model.onTriggered(QStringLiteral("refresh"));
  // Rebuilt meanwhile: the old trigger must not run a handler of the new state.
  model.registerRefresher({QStringLiteral("refresh")}, []() -> QCoro::Task<void> { co_return; });
  gate->finish();
  drainEvents();
  EXPECT_FALSE(ran);

  model.onTriggered(QStringLiteral("refresh"));
  ASSERT_TRUE(processUntil([&] { return ran; }));
}

TEST_F(ShortcutTest, FailuresAreLoggedAndAClosedSessionIgnoresEverything) {
  FFI& b = bundle();
  ShortcutModel& model = b.shortcutModel();
  LogCapture log;
  model.registerHandler(QStringLiteral("boom"), []() -> QCoro::Task<void> {
    throw std::runtime_error("broken handler");
    co_return;
  });
  model.onTriggered(QStringLiteral("boom"));
  ASSERT_TRUE(processUntil([&] {
    return log.contains(QStringLiteral("shortcut_triggered: handler failed for boom: broken handler"));
  }));
  model.onTriggered(QStringLiteral("nothing_here"));
  ASSERT_TRUE(processUntil([&] { return log.contains(QStringLiteral("shortcut_triggered: no handler for nothing_here")); }));

  ASSERT_TRUE(await(b.close()).done);
  EXPECT_FALSE(model.hasHandler(QStringLiteral("boom")));
  bool ran = false;
  model.registerHandler(QStringLiteral("late"), [&]() -> QCoro::Task<void> {
    ran = true;
    co_return;
  });
  model.registerRefresher({QStringLiteral("late")}, []() -> QCoro::Task<void> { co_return; });
  EXPECT_FALSE(model.hasHandler(QStringLiteral("late")));
  EXPECT_FALSE(model.hasRefresher(QStringLiteral("late")));
  const int lines = static_cast<int>(log.lines().size());
  model.onTriggered(QStringLiteral("late"));
  drainEvents();
  EXPECT_FALSE(ran);
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(ShortcutTest, DisplaySwitchesFromTheCoresTriggerWrapAround) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  struct Row {
    const char* action;
    int count, current;
    std::optional<QJsonArray> switched;  // the list sent, or none
    bool multiUi = true;
  };
  const Row rows[] = {
      {"switch_display_next", 3, 2, QJsonArray{0}},
      {"switch_display_prev", 3, 0, QJsonArray{2}},
      {"switch_display_next", 3, 0, QJsonArray{1}},
      {"switch_display_next", 3, -1, QJsonArray{0}},
      {"switch_display_prev", 3, -1, QJsonArray{2}},
      {"switch_display_next", 1, 0, std::nullopt},
      {"switch_display_prev", 0, 0, std::nullopt},
      {"switch_display_all", 3, 1, QJsonArray{0, 1, 2}},
      {"switch_display_all", 3, -1, std::nullopt},
      {"switch_display_all", 1, 0, std::nullopt},
      {"switch_display_all", 3, 1, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.action) + " of " + std::to_string(row.count) + " from " + std::to_string(row.current));
    setDisplays(b, row.count, row.current);
    b.ffiModel().pi().isSupportMultiUiSession = row.multiUi;
    resetLog();
    trigger(b, row.action);
    ASSERT_TRUE(settle(b));
    const auto sent = argsOf(QStringLiteral("session_switch_display"));
    if (row.switched) {
      ASSERT_EQ(sent.size(), 1);
      EXPECT_EQ(sent[0].value(QStringLiteral("value")).toArray(), *row.switched);
      const int shown = row.switched->size() > 1 ? -1 : row.switched->at(0).toInt();
      EXPECT_EQ(b.ffiModel().lastSelectedDisplay, shown);
      EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().currentDisplay == shown; })) << "the model follows the switch";
    } else {
      EXPECT_TRUE(sent.isEmpty());
    }
  }
}

TEST_F(ShortcutTest, PrivacyModeBlocksDisplaySwitchesOnOlderWindowsPeers) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  setDisplays(b, 3, 0);
  PrivacyModeState::find(states(), b.id)->set(QStringLiteral("privacy_mode_impl_mag"));
  struct Row {
    const char* platform;
    const char* version;
    bool switches;
  };
  const Row rows[] = {{"Windows", "1.4.7", false}, {"Windows", "1.4.8", true}, {"Linux", "1.4.9", false},
                      {"Mac OS", "1.0.0", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.platform) + " " + row.version);
    b.ffiModel().pi().platform = QString::fromLatin1(row.platform);
    b.ffiModel().pi().version = QString::fromLatin1(row.version);
    resetLog();
    trigger(b, "switch_display_next");
    ASSERT_TRUE(settle(b));
    EXPECT_EQ(argsOf(QStringLiteral("session_switch_display")).size(), row.switches ? 1 : 0);
  }
}

TEST_F(ShortcutTest, IndividualWindowsOpenTheDisplayThroughTheMainWindow) {
  FfiEnv e = env();
  QStringList asked;
  e.callWindow = [&](int window, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
    asked << QStringLiteral("%1 %2 %3").arg(window).arg(method, argument);
    co_return std::nullopt;
  };
  FFI& b = bundle(std::nullopt, e);
  StartArgs a;
  a.id = QString::fromLatin1(kPeer);
  b.start(a);
  ASSERT_TRUE(processUntil([&] { return b.ffiModel().pi().isSet.value(); }));
  initSharedStates(states(), b.id);
  StateGlobal state;
  state.windowId = 3;
  registerSessionShortcutActions(b, {.stateGlobal = &state});
  ASSERT_TRUE(await(core().sessionSetDisplaysAsIndividualWindows(b.sessionId, QStringLiteral("Y"))).done);
  setDisplays(b, 2, 0);
  b.ffiModel().pi().isSupportMultiUiSession = true;
  resetLog();
  trigger(b, "switch_display_next");
  ASSERT_TRUE(settle(b));
  EXPECT_TRUE(argsOf(QStringLiteral("session_switch_display")).isEmpty());
  EXPECT_EQ(asked, QStringList{QStringLiteral(
                       R"(0 open_monitor_session {"display":1,"display_count":2,"peer_id":"123456789","window_id":3,"window_type":1})")});
}

TEST_F(ShortcutTest, TabSwitchesStepFromTheSessionsOwnTabAndCloseAsksFirst) {
  FFI& b = startedBundle();
  desktop::DesktopTabController tabs(desktop::DesktopTabType::remoteScreen, clock_);
  for (const char* key : {"111", kPeer, "333"}) tabs.add(desktop::TabInfo{.key = QString::fromLatin1(key)});
  tabs.jumpTo(0);
  bool cancel = true;
  QStringList audited;
  StateGlobal state;
  registerSessionShortcutActions(
      b, {.tabController = &tabs,
          .stateGlobal = &state,
          .tabAuditCloseCancelled = [&](QString peerId, desktop::DesktopTabController&) -> QCoro::Task<bool> {
            audited << peerId;
            co_return cancel;
          }});
  struct Row {
    const char* action;
    int selected;
  };
  // The step is taken from this session's tab (index 1), not from the selected one.
  for (const Row& row : {Row{"switch_tab_next", 2}, Row{"switch_tab_prev", 0}}) {
    SCOPED_TRACE(row.action);
    tabs.jumpTo(0);
    trigger(b, row.action);
    ASSERT_TRUE(settle(b));
    EXPECT_EQ(tabs.selected(), row.selected);
  }
  // From the last tab the next one is the first.
  tabs.remove(2);
  ASSERT_EQ(tabs.indexOf(QString::fromLatin1(kPeer)), 1);
  tabs.jumpTo(1);
  trigger(b, "switch_tab_next");
  ASSERT_TRUE(settle(b));
  EXPECT_EQ(tabs.selected(), 0);

  trigger(b, "toggle_fullscreen");
  ASSERT_TRUE(settle(b));
  EXPECT_TRUE(state.fullscreen());

  trigger(b, "close_tab");
  ASSERT_TRUE(settle(b));
  EXPECT_EQ(audited, QStringList{QString::fromLatin1(kPeer)});
  EXPECT_EQ(tabs.indexOf(QString::fromLatin1(kPeer)), 1);
  cancel = false;
  trigger(b, "close_tab");
  ASSERT_TRUE(settle(b));
  EXPECT_EQ(tabs.indexOf(QString::fromLatin1(kPeer)), -1);
}

TEST(ShortcutSteps, DisplaysAndTabsWrapAndNeedMoreThanOne) {
  EXPECT_EQ(displayAfterStep(2, 3, 1), 0);
  EXPECT_EQ(displayAfterStep(0, 3, -1), 2);
  EXPECT_EQ(displayAfterStep(-1, 3, 1), 0);
  EXPECT_EQ(displayAfterStep(-1, 3, -1), 2);
  EXPECT_EQ(displayAfterStep(0, 1, 1), std::nullopt);
  const QStringList tabs{"a", "b", "c"};
  EXPECT_EQ(tabAfterStep(tabs, "c", 1), 0);
  EXPECT_EQ(tabAfterStep(tabs, "a", -1), 2);
  EXPECT_EQ(tabAfterStep(tabs, "b", 1), 2);
  EXPECT_EQ(tabAfterStep(tabs, "x", 1), std::nullopt);
  EXPECT_EQ(tabAfterStep(QStringList{"a"}, "a", 1), std::nullopt);
}

TEST_F(ShortcutTest, VoiceCallCursorAndViewOnlyActions) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  // Waiting for the peer's answer: the trigger ends the request.
  b.chatModel().onVoiceCallWaiting();
  resetLog();
  trigger(b, "toggle_voice_call");
  ASSERT_TRUE(processUntil([&] { return !argsOf(QStringLiteral("session_close_voice_call")).isEmpty(); }));
  EXPECT_TRUE(argsOf(QStringLiteral("session_request_voice_call")).isEmpty());
  b.chatModel().onVoiceCallClosed();

  // Showing one's own cursor from a controlling session turns view-only on as well.
  resetLog();
  trigger(b, "toggle_show_my_cursor");
  ASSERT_TRUE(processUntil([&] { return b.ffiModel().viewOnly; }));
  EXPECT_TRUE(b.ffiModel().showMyCursor);
  QStringList toggled;
  for (const auto& a : argsOf(QStringLiteral("session_toggle_option"))) toggled << a.value(QStringLiteral("value")).toString();
  EXPECT_EQ(toggled, (QStringList{"show-my-cursor", "view-only"}));

  // View-only needs no keyboard permission; it reads the cursor back.
  b.ffiModel().permissions().insert(QStringLiteral("keyboard"), false);
  b.ffiModel().showMyCursor = false;
  trigger(b, "toggle_view_only");
  // The cursor is read back last.
  ASSERT_TRUE(processUntil([&] { return b.ffiModel().showMyCursor; }));
  EXPECT_FALSE(b.ffiModel().viewOnly);
}

TEST_F(ShortcutTest, KeyboardModesFollowPermissionPeerAndInputSource) {
  FFI& b = startedBundle();
  StateGlobal state;
  registerSessionShortcutActions(b, {.stateGlobal = &state});
  struct Row {
    const char* what;
    const char* action;
    bool wayland;
    const char* inputSource;
    bool mapSupported;
    bool viewOnly, keyboard;
    std::optional<QString> set;
  };
  const Row rows[] = {
      {"translate", "keyboard_mode_translate", false, "Input source 1", true, false, true, "translate"},
      {"translate on Wayland", "keyboard_mode_translate", true, "Input source 1", true, false, true, std::nullopt},
      {"map on Wayland", "keyboard_mode_map", true, "Input source 1", true, false, true, "map"},
      {"source 2 accepts map", "keyboard_mode_map", false, "Input source 2", true, false, true, "map"},
      {"source 2 refuses legacy while map works", "keyboard_mode_legacy", false, "Input source 2", true, false, true,
       std::nullopt},
      {"source 2 takes legacy without map", "keyboard_mode_legacy", false, "Input source 2", false, false, true, "legacy"},
      {"view-only", "keyboard_mode_map", false, "Input source 1", true, true, true, std::nullopt},
      {"no keyboard permission", "keyboard_mode_map", false, "Input source 1", true, false, false, std::nullopt},
  };
  // The peer information sets a keyboard mode of its own; it is done before the first row, once the
  // input model read it back.
  ASSERT_TRUE(processUntil([&] { return !b.inputModel().keyboardMode.isEmpty(); }));
  ASSERT_TRUE(settle(b));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(script(row.mapSupported ? R"({"session_is_keyboard_mode_supported": {"answer": true}})"
                                        : R"({"session_is_keyboard_mode_supported": {"answers": [true, false, true]}})"));
    b.ffiModel().pi().platformAdditions = QJsonObject{{"is_wayland", row.wayland}};
    state.inputSource = QString::fromLatin1(row.inputSource);
    b.ffiModel().viewOnly = row.viewOnly;
    b.ffiModel().permissions().insert(QStringLiteral("keyboard"), row.keyboard);
    b.inputModel().keyboardMode = QStringLiteral("unset");
    resetLog();
    trigger(b, row.action);
    ASSERT_TRUE(settle(b));
    const auto set = argsOf(QStringLiteral("session_set_keyboard_mode"));
    if (row.set) {
      ASSERT_EQ(set.size(), 1);
      EXPECT_EQ(set[0].value(QStringLiteral("value")).toString(), *row.set);
      EXPECT_TRUE(processUntil([&] { return b.inputModel().keyboardMode == *row.set; }));
    } else {
      EXPECT_TRUE(set.isEmpty());
    }
  }
}

TEST_F(ShortcutTest, PrivacyModeActionsNeedTheirImplementation) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  PeerInfo& pi = b.ffiModel().pi();
  pi.features.privacyMode = true;
  pi.platform = QStringLiteral("Windows");
  pi.version = QStringLiteral("1.4.8");
  setDisplays(b, 1, 0);

  // No virtual-display tip: nothing.
  pi.platformAdditions = QJsonObject{
      {"supported_privacy_mode_impl", QJsonArray{QJsonArray{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}}}};
  resetLog();
  trigger(b, "privacy_mode_2");
  ASSERT_TRUE(settle(b));
  EXPECT_TRUE(argsOf(QStringLiteral("session_toggle_privacy_mode")).isEmpty());

  trigger(b, "privacy_mode_1");
  ASSERT_TRUE(settle(b));
  const auto toggled = argsOf(QStringLiteral("session_toggle_privacy_mode"));
  ASSERT_EQ(toggled.size(), 1);
  EXPECT_EQ(toggled[0].value(QStringLiteral("implKey")).toString(), QLatin1String("privacy_mode_impl_mag"));
  EXPECT_TRUE(toggled[0].value(QStringLiteral("on")).toBool());

  // An older peer without the list toggles the session option instead.
  pi.platformAdditions = QJsonObject{};
  resetLog();
  trigger(b, "privacy_mode_1");
  ASSERT_TRUE(settle(b));
  QStringList options;
  for (const auto& a : argsOf(QStringLiteral("session_toggle_option"))) options << a.value(QStringLiteral("value")).toString();
  EXPECT_EQ(options, QStringList{"privacy-mode"});

  EXPECT_EQ(findPrivacyImpl(QJsonObject{{"supported_privacy_mode_impl",
                                         QJsonArray{"x", QJsonArray{"a"}, QJsonArray{"k1", "t"}, QJsonArray{"k2", "t"}}}},
                            QStringLiteral("t")),
            QStringLiteral("k1"));
}

TEST_F(ShortcutTest, TabAndToolbarActionsExistOnlyWithTheirControllers) {
  struct Toolbar : ShortcutToolbarState {
    QStringList calls;
    void switchHide(const QString& sessionId) override { calls << QStringLiteral("hide ") + sessionId; }
    void switchPin() override { calls << QStringLiteral("pin"); }
  };
  FFI& bare = bundle();
  registerSessionShortcutActions(bare);
  for (const char* id : {"switch_tab_next", "switch_tab_prev", "close_tab", "toggle_toolbar", "pin_toolbar"})
    EXPECT_FALSE(bare.shortcutModel().hasHandler(QString::fromLatin1(id))) << id;
  int registered = 0;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    registered += bare.shortcutModel().hasHandler(e.id) ? 1 : 0;
  EXPECT_EQ(registered, 17);

  FFI& b = bundle();
  Toolbar toolbar;
  desktop::DesktopTabController tabs(desktop::DesktopTabType::remoteScreen, clock_);
  registerSessionShortcutActions(b, {.tabController = &tabs, .toolbarState = &toolbar});
  registered = 0;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    registered += b.shortcutModel().hasHandler(e.id) ? 1 : 0;
  EXPECT_EQ(registered, 22);
  b.shortcutModel().onTriggered(QStringLiteral("toggle_toolbar"));
  b.shortcutModel().onTriggered(QStringLiteral("pin_toolbar"));
  ASSERT_TRUE(processUntil([&] { return toolbar.calls.size() == 2; }));
  EXPECT_EQ(toolbar.calls, (QStringList{QStringLiteral("hide ") + b.sessionId.text(), "pin"}));
}

TEST_F(ShortcutTest, PrivacyModeOnAnotherDisplayAsksToSwitchToTheFirst) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  PeerInfo& pi = b.ffiModel().pi();
  pi.features.privacyMode = true;
  pi.platform = QStringLiteral("Windows");
  pi.version = QStringLiteral("1.4.7");  // too old to keep privacy mode across displays
  setDisplays(b, 2, 1);
  pi.platformAdditions = QJsonObject{
      {"supported_privacy_mode_impl", QJsonArray{QJsonArray{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}}}};
  resetLog();
  trigger(b, "privacy_mode_1");
  ASSERT_TRUE(settle(b));
  EXPECT_TRUE(argsOf(QStringLiteral("session_toggle_privacy_mode")).isEmpty());
  const QString tag = QStringList{b.sessionId.text(), "custom-nook-nocancel-hasclose", "info",
                                  "Please switch to Display 1 first", ""}
                          .join(QLatin1Char('-'));
  EXPECT_TRUE(b.dialogManager().existing(tag)) << b.dialogManager().tags().join(", ").toStdString();
  b.dialogManager().dismissAll();

  // On the first display of a single-session peer it goes ahead.
  pi.currentDisplay = 0;
  trigger(b, "privacy_mode_1");
  ASSERT_TRUE(settle(b));
  EXPECT_EQ(argsOf(QStringLiteral("session_toggle_privacy_mode")).size(), 1);
}

TEST_F(ShortcutTest, PlugOutNeedsAWindowsPeerWithAVirtualDisplayDriverAndNoPrivacyMode) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  PeerInfo& pi = b.ffiModel().pi();
  struct Row {
    const char* what;
    const char* platform;
    QJsonObject additions;
    const char* privacy;
    bool plugsOut;
  };
  const Row rows[] = {
      {"own driver", "Windows", {{"is_installed", true}, {"idd_impl", "kestrine_idd"}}, "", true},
      {"Amyuni with displays", "Windows", {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 2}},
       "", true},
      {"Amyuni without displays", "Windows", {{"is_installed", true}, {"idd_impl", "amyuni_idd"}}, "", false},
      {"not installed", "Windows", {{"is_installed", false}, {"idd_impl", "kestrine_idd"}}, "", false},
      {"no driver", "Windows", {{"is_installed", true}}, "", false},
      {"Linux peer", "Linux", {{"idd_impl", "kestrine_idd"}}, "", false},
      {"privacy mode on", "Windows", {{"is_installed", true}, {"idd_impl", "kestrine_idd"}}, "privacy_mode_impl_mag",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pi.platform = QString::fromLatin1(row.platform);
    pi.platformAdditions = row.additions;
    PrivacyModeState::find(states(), b.id)->set(QString::fromLatin1(row.privacy));
    resetLog();
    trigger(b, "plug_out_all_virtual_displays");
    ASSERT_TRUE(settle(b));
    const auto sent = argsOf(QStringLiteral("session_toggle_virtual_display"));
    ASSERT_EQ(sent.size(), row.plugsOut ? 1 : 0);
    if (row.plugsOut) {
      EXPECT_EQ(sent[0].value(QStringLiteral("index")).toInt(), -1);
      EXPECT_FALSE(sent[0].value(QStringLiteral("on")).toBool());
    }
  }
}

TEST_F(ShortcutTest, ReverseWheelFlipsTheSessionValueOrTheUserDefault) {
  FFI& b = startedBundle();
  registerSessionShortcutActions(b);
  ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QStringLiteral("Y"))).done);
  resetLog();
  trigger(b, "toggle_reverse_mouse_wheel");
  ASSERT_TRUE(settle(b));
  trigger(b, "toggle_reverse_mouse_wheel");
  ASSERT_TRUE(settle(b));
  QStringList values;
  for (const auto& a : argsOf(QStringLiteral("session_set_reverse_mouse_wheel")))
    values << a.value(QStringLiteral("value")).toString();
  EXPECT_EQ(values, (QStringList{"N", "Y"}));
  ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QString())).done);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
