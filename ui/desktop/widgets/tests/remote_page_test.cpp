// The remote page's keyboard grab, window events, full-screen restore tickets, pointer-lock
// debounce, Wayland keyboard mode and end, driven through fakes of everything around the page.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <map>
#include <stdexcept>

#include "utils/state_global.h"
#include "desktop/pages/remote_page.h"
#include "common/widgets/remote_page_support.h"

namespace kestrine::ui::desktop::testing {
namespace {

// Keeps one-shot timers in a map instead of waiting for them, so a test decides when a delay is
// over. The delay is recorded for checking and has no part in the firing order.
class FakeTimers final : public OneShotTimers {
 public:
  int start(int ms, std::function<void()> task) override {
    // Ids count up from 1 and are not reused, even after a test empties the map by hand, so
    // begin() of the ordered map is the timer started first.
    const int id = ++next;
    timers[id] = {ms, std::move(task)};
    return id;
  }
  void cancel(int id) override { timers.erase(id); }
  // Fires every pending timer, oldest first (also those started while firing).
  void fireAll() {
    while (!timers.empty()) fire(timers.begin()->first);
  }
  void fire(int id) {
    auto it = timers.find(id);
    ASSERT_NE(it, timers.end());
    // The task is moved out and its entry erased before it runs, because it may itself start or
    // cancel timers. With the entry still there, a task cancelling its own id would leave the
    // iterator dangling.
    auto task = std::move(it->second.second);
    timers.erase(it);
    task();
  }
  std::map<int, std::pair<int, std::function<void()>>> timers;
  int next = 0;
};

// The page's surroundings: records what the controller does to them.
struct Surroundings {
  // The requestFocus and unfocus ports change this and report the change; a test that writes it
  // directly changes it without a report.
  bool nodeFocused = false;
  bool selected = true;
  bool blocked = false;
  bool relative = false;
  bool keyboardPermission = true;
  QString inputSource = QStringLiteral("Input source 1");
  QStringList calls;
  std::function<void(bool)> onFocusChange;  // what the focus system reports back

  // The lambdas hold this object's address, so a controller already built sees later changes to
  // the fields, and assigning Surroundings{} resets them while the ports stay bound. That
  // assignment also empties onFocusChange, which make() sets again.
  RemotePagePorts ports(bool withTabController = true) {
    RemotePagePorts p;
    p.enterOrLeave = [this](bool enter) { calls << (enter ? "enter" : "leave"); };
    p.tryMoveEdgeOnExit = [this](QPointF at) { calls << QStringLiteral("edge %1,%2").arg(at.x()).arg(at.y()); };
    p.relativeMouseMode = [this] { return relative; };
    p.inputWindowFocus = [this] { calls << "input focus"; };
    p.inputWindowBlur = [this] { calls << "input blur"; };
    p.updatePointerLockCenter = [this] { calls << "lock centre"; };
    p.keyboardPermission = [this] { return keyboardPermission; };
    p.rearmEdgeScroll = [this] { calls << "rearm edge"; };
    p.disableEdgeScroll = [this] { calls << "disable edge"; };
    p.hasPrimaryFocus = [this] { return nodeFocused; };
    p.requestFocus = [this] {
      calls << "request focus";
      if (nodeFocused) return;
      // Set before the callback, so that a controller asking hasPrimaryFocus from inside
      // onFocusChange gets the new state. A request while already focused is logged but reports
      // nothing.
      nodeFocused = true;
      if (onFocusChange) onFocusChange(true);
    };
    p.unfocus = [this] {
      calls << "unfocus";
      if (!nodeFocused) return;
      nodeFocused = false;
      if (onFocusChange) onFocusChange(false);
    };
    // Without a tab controller the port stays an empty std::function; calling that would throw, so
    // the controller has to test it first.
    if (withTabController) p.isSelectedTab = [this] { return selected; };
    p.middleBlocked = [this] { return blocked; };
    p.refreshInputSource = [this] { return inputSource; };
    p.hostStopSystemKeyPropagate = [this](bool stopped) { calls << QStringLiteral("stop keys %1").arg(stopped); };
    p.wakelock = [this](bool on) { calls << QStringLiteral("wakelock %1").arg(on); };
    p.log = [this](const QString& line) { calls << "log: " + line; };
    return p;
  }
  int count(const QString& call) const { return static_cast<int>(calls.count(call)); }
};

class RemotePageControllerTest : public ::testing::Test {
 public:  // the tables' steps reach the fixture
  RemotePageController& make(bool withTabController = true,
                             std::optional<AppLifecycle> lifecycle = AppLifecycle::resumed) {
    // The new controller is built before the assignment destroys the previous one, so references
    // to the earlier one end here. State, frames and timers carry over from one controller to the
    // next.
    controller = std::make_unique<RemotePageController>(QStringLiteral("123456789"), state, frames, timers,
                                                        world.ports(withTabController), lifecycle);
    // Closes the loop: a port flips the fake focus and the fake tells the controller within the
    // same call. The lambda reads the controller member when it runs, so it reaches the current
    // one.
    world.onFocusChange = [this](bool gained) { controller->onFocusChange(gained); };
    return *controller;
  }
  // Window focused, pointer over the image, keyboard entered.
  RemotePageController& entered() {
    RemotePageController& c = make();
    // The window has to be focused first, as enterView() takes no keyboard for an unfocused
    // window.
    state.setFocused(true);
    c.enterView();
    EXPECT_TRUE(c.keyboardEntered());
    world.calls.clear();
    return c;
  }

  StateGlobal state;
  // In manual mode frame tasks wait for runFrame() and queued ones for runQueued(), which lets a
  // test look at the state between the stages.
  FrameScheduler frames{nullptr, FrameScheduler::Mode::manual};
  FakeTimers timers;
  Surroundings world;
  // Declared last so that it is destroyed first, while the state, scheduler, timers and world it
  // works with still exist.
  std::unique_ptr<RemotePageController> controller;
};

// Whether the session holds the keyboard, one condition broken per row.
TEST_F(RemotePageControllerTest, GrabTable) {
  using Arrange = void (*)(RemotePageControllerTest&, RemotePageController&);
  // A row starts with the conditions met and arrange breaks one; a null arrange leaves the
  // decision to the lifecycle and allowInactive. An inactive app, for instance, gets no grab with
  // allowInactive false, but gets it with true.
  struct Row {
    const char* name;
    bool withTabController;
    Arrange arrange;
    bool allowInactive;
    std::optional<AppLifecycle> lifecycle;
    bool entered;
  } rows[] = {
      {"everything holds", true, nullptr, false, AppLifecycle::resumed, true},
      {"no tab controller counts as selected", false, [](auto& t, auto&) { t.world.selected = false; }, false,
       AppLifecycle::resumed, true},
      {"another tab is selected", true, [](auto& t, auto&) { t.world.selected = false; }, false,
       AppLifecycle::resumed, false},
      {"window not focused", true, [](auto& t, auto&) { t.state.setFocused(false); }, false, AppLifecycle::resumed,
       false},
      {"window blurred", true, [](auto&, auto& c) { c.onWindowBlur(); }, false, AppLifecycle::resumed, false},
      {"overlay blocks the middle", true, [](auto& t, auto&) { t.world.blocked = true; }, false,
       AppLifecycle::resumed, false},
      {"input released", true, [](auto&, auto& c) { c.releaseInput(); }, false, AppLifecycle::resumed, false},
      {"pointer off the image", true, [](auto&, auto& c) { c.cursorOverImage.set(false); }, false,
       AppLifecycle::resumed, false},
      {"suspended by a focus lost to another widget", true,
       [](auto& t, auto& c) {
         // The loss is reported by hand and the flag then put back without a report. The node
         // looks focused again, so what keeps the grab away is the suspension left by
         // onFocusChange(false), not a missing focus.
         t.world.nodeFocused = false;
         c.onFocusChange(false);
         t.world.nodeFocused = true;
       },
       false, AppLifecycle::resumed, false},
      {"app inactive", true, nullptr, false, AppLifecycle::inactive, false},
      {"app inactive, inactive allowed", true, nullptr, true, AppLifecycle::inactive, true},
      {"app hidden, inactive allowed", true, nullptr, true, AppLifecycle::hidden, true},
      {"no lifecycle state yet", true, nullptr, false, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world = Surroundings{};
    RemotePageController& c = make(row.withTabController, row.lifecycle);
    state.setFocused(true);
    c.cursorOverImage.set(true);
    world.nodeFocused = true;
    if (row.arrange) row.arrange(*this, c);
    world.calls.clear();
    c.syncKeyboardGrab(row.allowInactive);
    EXPECT_EQ(c.keyboardEntered(), row.entered);
    EXPECT_EQ(c.grabWanted(row.allowInactive), row.entered);
    // Not wanted: the key node lets its focus go; wanted: it keeps it.
    EXPECT_EQ(world.nodeFocused, row.entered);
    EXPECT_EQ(world.count("enter"), row.entered ? 1 : 0) << world.calls.join(", ").toStdString();
  }
}

TEST_F(RemotePageControllerTest, TheGrabCompletesWhenTheFocusArrives) {
  RemotePageController& c = make();
  state.setFocused(true);
  c.cursorOverImage.set(true);
  // Without the callback the fake still flips nodeFocused but tells nobody, so the sync ends after
  // its request: no enter yet, and the allowance is kept for the report to come.
  world.onFocusChange = nullptr;  // the focus comes later
  c.syncKeyboardGrab(true);
  EXPECT_EQ(world.calls, QStringList{"request focus"});
  EXPECT_FALSE(c.keyboardEntered());
  EXPECT_TRUE(c.allowInactiveOnFocus());
  // The focus arrives while the app is inactive: the allowance taken at request time still holds.
  c.didChangeAppLifecycleState(AppLifecycle::inactive);
  world.nodeFocused = true;
  c.onFocusChange(true);
  EXPECT_TRUE(c.keyboardEntered());
  EXPECT_FALSE(c.allowInactiveOnFocus());
  EXPECT_EQ(world.count("enter"), 1);
  EXPECT_TRUE(world.calls.contains("log: onFocusChange(window active:true) true"));
}

TEST_F(RemotePageControllerTest, EnteringAndLeavingTheImage) {
  RemotePageController& c = make();
  state.setFocused(true);
  c.enterView();
  EXPECT_TRUE(c.cursorOverImage.value());
  EXPECT_TRUE(c.keyboardEntered());
  EXPECT_EQ(world.calls.first(), "rearm edge");
  EXPECT_EQ(world.count("enter"), 1);
  // A second enter re-asserts the grab.
  c.enterView();
  EXPECT_EQ(world.count("enter"), 2);

  world.calls.clear();
  c.leaveView(QPointF(5, 7));
  EXPECT_FALSE(c.cursorOverImage.value());
  EXPECT_FALSE(c.keyboardEntered());
  // Edge scrolling is switched off before the edge move, and the exit point reaches the port as
  // given: (5, 7) is logged as "edge 5,7".
  EXPECT_EQ(world.calls.mid(0, 2), (QStringList{"disable edge", "edge 5,7"}));
  EXPECT_EQ(world.count("leave"), 1);

  // Without keyboard permission the pointer leaves without the edge move.
  world.keyboardPermission = false;
  world.calls.clear();
  c.enterView();
  c.leaveView(QPointF(1, 1));
  EXPECT_EQ(world.count("edge 1,1"), 0);
}

TEST_F(RemotePageControllerTest, PointerPressesByInputSource) {
  struct Row {
    const char* source;
    int entersAfterTwoPresses;  // the second press re-asserts only outside "Input source 2"
  } rows[] = {{"Input source 1", 2}, {"Input source 2", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    world = Surroundings{};
    world.inputSource = QString::fromLatin1(row.source);
    RemotePageController& c = make();
    // The first press finds a new page without pointer or grab and supplies both, so either source
    // logs one enter. The second finds the keyboard entered: source 1 enters again, giving 2,
    // while source 2 stays at 1.
    c.onPointerDown(true);
    EXPECT_TRUE(state.focused()) << "a press focuses the window's state";
    EXPECT_EQ(state.inputSource, QString::fromLatin1(row.source));
    EXPECT_TRUE(c.cursorOverImage.value());
    c.onPointerDown(true);
    EXPECT_EQ(world.count("enter"), row.entersAfterTwoPresses);
  }
}

TEST_F(RemotePageControllerTest, PressOnTheQualityMonitorChangesNothingButRepairsABlur) {
  RemotePageController& c = make();
  state.setFocused(true);
  c.onWindowBlur();
  world.calls.clear();
  // False marks the press on the quality monitor. It clears the blur flag but does not undo the
  // rest of the blur: the window's focus stays off, and the log line is the one port call.
  c.onPointerDown(false);
  EXPECT_FALSE(c.windowBlurred()) << "the press repairs the flag";
  EXPECT_FALSE(c.cursorOverImage.value());
  EXPECT_EQ(world.calls, QStringList{
                             "log: Unexpected status: onPointerDown is triggered while the remote window is in blur "
                             "status"});
  EXPECT_FALSE(state.focused());
}

// A restore has two stages: the ticket queues a frame task, and that task starts a zero-delay
// timer which does the restoring. Two tickets give two timers, but a timer acts only while its
// ticket is the pending one.
TEST_F(RemotePageControllerTest, OnlyTheNewestFullScreenTicketRestoresTheGrab) {
  RemotePageController& c = make();
  state.setFocused(true);
  c.cursorOverImage.set(true);
  c.onWindowEnterFullScreen();
  EXPECT_TRUE(state.fullscreen());
  const std::optional<int> first = c.focusRecovery().pending();
  ASSERT_TRUE(first);
  // Focus again before the first restore ran: a second ticket supersedes it.
  c.onWindowFocus();
  const std::optional<int> second = c.focusRecovery().pending();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(frames.pendingFrameTasks(), 2u);
  EXPECT_TRUE(timers.timers.empty()) << "the zero-delay timers start after the frame";
  frames.runFrame();
  ASSERT_EQ(timers.timers.size(), 2u);
  for (const auto& [id, timer] : timers.timers) EXPECT_EQ(timer.first, 0);
  world.calls.clear();
  // It must neither restore nor clear the pending ticket, or the newer restore would be lost.
  timers.fire(timers.timers.begin()->first);  // the older ticket
  EXPECT_TRUE(world.calls.isEmpty()) << world.calls.join(", ").toStdString();
  EXPECT_EQ(c.focusRecovery().pending(), second);
  timers.fireAll();  // the newer one
  EXPECT_EQ(world.count("enter"), 1) << "re-asserted once";
  EXPECT_FALSE(c.focusRecovery().pending());
}

TEST_F(RemotePageControllerTest, FocusInFullScreenWithThePointerOffTheImageRestoresTheGrab) {
  RemotePageController& c = make();
  state.setFullscreen(true);
  c.onWindowFocus();
  EXPECT_FALSE(c.cursorOverImage.value());
  EXPECT_FALSE(c.keyboardEntered());
  frames.runFrame();
  timers.fireAll();
  EXPECT_TRUE(c.cursorOverImage.value()) << "assumed over the image";
  EXPECT_TRUE(c.keyboardEntered());
  // The same with relative mouse mode on queues no ticket (the input model takes the pointer).
  world = Surroundings{};
  world.relative = true;
  // This make() destroys the controller that c refers to, so the rest uses r. The shared state is
  // still full screen from above, so focus alone would queue a ticket if relative mode were off.
  RemotePageController& r = make();
  r.onWindowFocus();
  EXPECT_FALSE(r.focusRecovery().pending());
  EXPECT_TRUE(r.cursorOverImage.value());
  EXPECT_EQ(world.count("input focus"), 1);
}

TEST_F(RemotePageControllerTest, EventsThatCancelThePendingTicket) {
  using Act = void (*)(RemotePageControllerTest&, RemotePageController&);
  struct Row {
    const char* name;
    Act act;
  } rows[] = {
      {"blur", [](auto&, auto& c) { c.onWindowBlur(); }},
      {"minimize", [](auto&, auto& c) { c.onWindowMinimize(); }},
      {"tab switched away",
       [](auto& t, auto& c) {
         t.world.selected = false;
         c.onTabStateChanged();
       }},
      {"app paused", [](auto&, auto& c) { c.didChangeAppLifecycleState(AppLifecycle::paused); }},
      {"app detached", [](auto&, auto& c) { c.didChangeAppLifecycleState(AppLifecycle::detached); }},
      {"input released", [](auto&, auto& c) { c.releaseInput(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world = Surroundings{};
    timers.timers.clear();
    RemotePageController& c = make();
    state.setFocused(true);
    state.setFullscreen(false);
    c.cursorOverImage.set(true);
    c.onWindowEnterFullScreen();
    ASSERT_TRUE(c.focusRecovery().pending());
    row.act(*this, c);
    EXPECT_FALSE(c.focusRecovery().pending());
    // The stages are still played through after the event: the frame, then any timer it starts.
    // With the ticket gone they must not enter the keyboard.
    frames.runFrame();
    world.calls.clear();
    timers.fireAll();
    EXPECT_EQ(world.count("enter"), 0) << world.calls.join(", ").toStdString();
  }
}

TEST_F(RemotePageControllerTest, LifecycleChanges) {
  RemotePageController& c = entered();
  c.didChangeAppLifecycleState(AppLifecycle::inactive);
  // The exact list shows that going inactive leaves the keyboard without an unfocus: the node
  // still has its focus when the app resumes.
  EXPECT_EQ(world.calls, QStringList{"leave"});
  EXPECT_FALSE(c.keyboardEntered());
  c.didChangeAppLifecycleState(AppLifecycle::inactive);  // the same state again: nothing
  EXPECT_EQ(world.calls.size(), 1);
  c.didChangeAppLifecycleState(AppLifecycle::resumed);
  EXPECT_TRUE(c.keyboardEntered());
  EXPECT_EQ(world.count("enter"), 1);

  // A queued restore waits for the frame; the app coming back schedules it once more.
  c.onWindowLeaveFullScreen();
  // Hidden holds the ticket back without dropping it, unlike paused and detached, which cancel it.
  // This frame and its timers pass without effect, so resuming has to schedule the restore anew.
  c.didChangeAppLifecycleState(AppLifecycle::hidden);
  frames.runFrame();
  world.calls.clear();
  timers.fireAll();
  EXPECT_TRUE(world.calls.isEmpty()) << "no restore while hidden";
  EXPECT_TRUE(c.focusRecovery().pending());
  c.didChangeAppLifecycleState(AppLifecycle::resumed);
  frames.runFrame();
  timers.fireAll();
  EXPECT_FALSE(c.focusRecovery().pending());

  // Paused: a full-screen change queues nothing.
  c.didChangeAppLifecycleState(AppLifecycle::paused);
  c.onWindowEnterFullScreen();
  EXPECT_FALSE(c.focusRecovery().pending());
  EXPECT_EQ(frames.pendingFrameTasks(), 0u);
}

TEST_F(RemotePageControllerTest, TabSwitches) {
  RemotePageController& c = entered();
  world.selected = false;
  c.onTabStateChanged();
  EXPECT_FALSE(c.keyboardEntered());
  EXPECT_EQ(world.count("leave"), 1);
  world.selected = true;
  c.onTabStateChanged();
  EXPECT_EQ(world.count("enter"), 0) << "the grab comes back in a queued task";
  frames.runQueued();
  EXPECT_TRUE(c.keyboardEntered());
  // A page that ended does not run its queued grab.
  world.selected = false;
  c.onTabStateChanged();
  world.selected = true;
  c.onTabStateChanged();
  world.calls.clear();
  // The calls were emptied before this reset, so the empty list at the end also shows that
  // destroying a controller without dispose() reaches no logged port.
  controller.reset();
  frames.runQueued();
  EXPECT_TRUE(world.calls.isEmpty());
}

TEST_F(RemotePageControllerTest, WindowEventTable) {
  struct Row {
    const char* event;
    void (RemotePageController::*handler)();
    bool relative;
    QStringList expected;  // calls besides the grab's
  } rows[] = {
      {"minimize", &RemotePageController::onWindowMinimize, true, {"wakelock 0", "leave", "input blur"}},
      {"blur", &RemotePageController::onWindowBlur, false, {"leave"}},
      {"blur, relative", &RemotePageController::onWindowBlur, true, {"leave", "input blur"}},
      {"maximize", &RemotePageController::onWindowMaximize, false, {"wakelock 1"}},
      {"restore", &RemotePageController::onWindowRestore, false, {"wakelock 1"}},
      {"resize", &RemotePageController::onWindowResize, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    world = Surroundings{};
    RemotePageController& c = entered();
    // Set after entered(), so that the page enters in the same way in each row and the mode
    // matters to the handler alone.
    world.relative = row.relative;
    (c.*row.handler)();
    // Unfocus and log entries are left out and the rest keep their order: minimize must give up
    // the wakelock, then leave the keyboard, then blur the input.
    QStringList seen;
    for (const QString& call : world.calls)
      if (!call.startsWith("unfocus") && !call.startsWith("log")) seen << call;
    EXPECT_EQ(seen, row.expected) << seen.join(", ").toStdString();
  }
  // Minimize also takes the pointer off the image and the window's focus.
  world = Surroundings{};
  RemotePageController& c = entered();
  c.onWindowMinimize();
  EXPECT_FALSE(c.cursorOverImage.value());
  EXPECT_TRUE(c.windowBlurred());
  EXPECT_FALSE(state.focused());
}

TEST_F(RemotePageControllerTest, PointerLockCentreIsDebouncedAndOnlyInRelativeMode) {
  RemotePageController& c = make();
  c.onWindowMove();
  EXPECT_TRUE(timers.timers.empty()) << "not in relative mouse mode";
  world.relative = true;
  c.onWindowMove();
  c.onWindowResize();
  c.onWindowMaximize();
  // Move, resize and maximize each ask for a new centre, but one timer stands for all three, so
  // firing it calls the port once.
  ASSERT_EQ(timers.timers.size(), 1u) << "one timer per burst";
  EXPECT_EQ(timers.timers.begin()->second.first, RemotePageController::kPointerLockDebounceMs);
  timers.fireAll();
  EXPECT_EQ(world.count("lock centre"), 1);
  // Relative mode ended before the timer fired: nothing.
  c.onWindowMove();
  // The mode is asked again when the timer fires, so a timer started before the change has no
  // effect and the count stays at 1.
  world.relative = false;
  timers.fireAll();
  EXPECT_EQ(world.count("lock centre"), 1);
  // The input model cancels a pending recomputation.
  world.relative = true;
  c.onWindowMove();
  c.cancelPointerLockCenterDebounceTimer();
  EXPECT_TRUE(timers.timers.empty());
  EXPECT_FALSE(c.pointerLockTimerPending());
}

// A fake session whose keyboard-mode calls answer at once (or fail).
struct WaylandPeer {
  bool wayland = true;
  bool supported = true;
  std::optional<QString> mode;
  bool fail = false;
  QStringList calls;
  // Replaces ports on a controller that is already built. The lambdas point at this peer, so the
  // controller must not call them once the peer is gone.
  void wire(RemotePagePorts& p) {
    p.isLinuxWayland = [this] { return wayland; };
    p.isKeyboardModeSupported = [this](const QString& m) {
      calls << "supported " + m;
      return supported;
    };
    // The co_return makes this lambda a coroutine, so the exception is kept in the task and comes
    // out where the task is awaited, not at the call to the port.
    p.getKeyboardMode = [this]() -> QCoro::Task<std::optional<QString>> {
      calls << "get";
      if (fail) throw std::runtime_error("core gone");
      co_return mode;
    };
    p.setKeyboardMode = [this](QString m) -> QCoro::Task<void> {
      calls << "set " + m;
      co_return;
    };
    p.updateKeyboardMode = [this]() -> QCoro::Task<void> {
      calls << "reload";
      co_return;
    };
  }
};

TEST_F(RemotePageControllerTest, WaylandKeyboardModeTable) {
  struct Row {
    const char* name;
    bool wayland;
    bool supported;
    std::optional<QString> mode;
    bool fail;
    QStringList calls;
    // True once the mode is known to be map, after which later calls ask nothing. Legacy gets
    // there through get, set and reload; an unsupported map, another platform or a failure leaves
    // it false.
    bool settled;
  } rows[] = {
      {"already map", true, true, QStringLiteral("map"), false, {"supported map", "get"}, true},
      {"legacy becomes map", true, true, QStringLiteral("legacy"), false,
       {"supported map", "get", "set map", "reload"}, true},
      {"no mode yet becomes map", true, true, std::nullopt, false, {"supported map", "get", "set map", "reload"}, true},
      {"map not supported", true, false, std::nullopt, false, {"supported map"}, false},
      {"not Wayland", false, true, std::nullopt, false, {}, false},
      {"the core fails", true, true, std::nullopt, true, {"supported map", "get"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world = Surroundings{};
    WaylandPeer peer{row.wayland, row.supported, row.mode, row.fail, {}};
    controller = std::make_unique<RemotePageController>("1", state, frames, timers, world.ports());
    peer.wire(controller->ports());
    // The peer's tasks finish without suspending, so the whole chain is done when this returns and
    // can be checked without an event loop.
    controller->normalizeWaylandKeyboardModeIfNeeded();
    EXPECT_EQ(peer.calls, row.calls) << peer.calls.join(", ").toStdString();
    EXPECT_EQ(controller->waylandKeyboardNormalized(), row.settled);
    EXPECT_FALSE(controller->waylandKeyboardNormalizing());
    // The exception stops inside the controller: it becomes one log line carrying its text and
    // does not reach the caller.
    EXPECT_EQ(world.calls.filter("Failed to normalize Wayland keyboard mode: core gone").size(), row.fail ? 1 : 0);
    // Settled pages do it only once.
    peer.calls.clear();
    controller->normalizeWaylandKeyboardModeIfNeeded();
    if (row.settled) { EXPECT_TRUE(peer.calls.isEmpty()); }
  }
}

// The end of a page, in order, for a real close and for a tab moving to another window.
TEST_F(RemotePageControllerTest, DisposeWithAndWithoutClosingTheSession) {
  struct Row {
    // Closing first leaves the keyboard and drops the focus, and later resets the Wayland prompt
    // and the system UI. A tab that moves skips these, and its textures and bundle get 0 instead
    // of 1. The steps common to both keep the same order.
    bool closeSession;
    QStringList expected;
  } rows[] = {
      {true,
       {"leave", "unfocus", "log: onFocusChange(window active:true) false", "unsubscribe", "log: REMOTE PAGE dispose session S 123456789", "stop keys 1",
        "pointer-lock cancel removed", "textures 1", "hide mobile", "images", "wayland prompt reset", "close 1",
        "dismiss", "system ui", "wakelock 0", "unregister", "shared states"}},
      {false,
       {"unsubscribe", "log: REMOTE PAGE dispose session S 123456789", "stop keys 1", "pointer-lock cancel removed",
        "textures 0", "hide mobile", "images", "close 0", "dismiss", "wakelock 0", "unregister", "shared states"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.closeSession);
    world = Surroundings{};
    RemotePageController& c = entered();
    // The steps write to the same list as the ports, so one comparison covers the order of both.
    // They capture by reference, which holds because they finish at once, within this row.
    QStringList& calls = world.calls;
    RemotePageDisposeSteps steps;
    steps.unsubscribe = [&] { calls << "unsubscribe"; };
    steps.removePointerLockCancel = [&] { calls << "pointer-lock cancel removed"; };
    steps.disposeTextures = [&](bool close) -> QCoro::Task<void> {
      calls << QStringLiteral("textures %1").arg(close);
      co_return;
    };
    steps.hideMobileActions = [&] { calls << "hide mobile"; };
    steps.disposeImages = [&] { calls << "images"; };
    steps.clearWaylandPromptSuppressed = [&] { calls << "wayland prompt reset"; };
    steps.closeBundle = [&](bool close) -> QCoro::Task<void> {
      calls << QStringLiteral("close %1").arg(close);
      co_return;
    };
    steps.dismissDialogs = [&] { calls << "dismiss"; };
    steps.resetSystemUi = [&] { calls << "system ui"; };
    steps.unregisterBundle = [&] { calls << "unregister"; };
    steps.removeSharedStates = [&] { calls << "shared states"; };
    c.dispose(row.closeSession, std::move(steps), "S");
    EXPECT_EQ(calls.join("\n").toStdString(), row.expected.join("\n").toStdString());
    EXPECT_EQ(c.remoteInputReleased(), row.closeSession);
    EXPECT_FALSE(c.mounted());
  }
}

// take() reads and removes: "a" gives false once, then falls back to the default true as if it had
// not been set. The entry for "b" is untouched by that.
TEST(CloseSessionOnDisposeTest, AnEntryIsReadOnceAndNoEntryMeansClose) {
  CloseSessionOnDispose map;
  EXPECT_TRUE(map.take("a"));
  map.set("a", false);
  map.set("b", true);
  EXPECT_TRUE(map.contains("a"));
  EXPECT_FALSE(map.take("a"));
  EXPECT_FALSE(map.contains("a"));
  EXPECT_TRUE(map.take("a")) << "removed when read";
  EXPECT_TRUE(map.take("b"));
}

TEST(FrameSchedulerTest, TasksRunInRegistrationOrderAfterTheirFrame) {
  FrameScheduler frames(nullptr, FrameScheduler::Mode::manual);
  QStringList ran;
  // A task registered while a frame runs belongs to the next frame, whereas runQueued() goes on
  // until the queue is empty and so also runs q3, added by q1.
  frames.afterFrame([&] {
    ran << "a";
    frames.afterFrame([&] { ran << "next frame"; });
  });
  frames.afterFrame([&] { ran << "b"; });
  frames.queue([&] {
    ran << "q1";
    frames.queue([&] { ran << "q3"; });
  });
  frames.queue([&] { ran << "q2"; });
  EXPECT_TRUE(ran.isEmpty());
  frames.runQueued();
  EXPECT_EQ(ran, (QStringList{"q1", "q2", "q3"}));
  frames.runFrame();
  EXPECT_EQ(ran, (QStringList{"q1", "q2", "q3", "a", "b"}));
  frames.runFrame();
  EXPECT_EQ(ran.last(), "next frame");
}

TEST(FrameSchedulerTest, AutomaticModeRunsOnTheEventLoopAndLivenessGuardsTheTasks) {
  FrameScheduler frames;
  QStringList ran;
  auto alive = std::make_unique<Liveness>();
  frames.afterFrame([&] { ran << "frame"; });
  frames.afterFrame(alive->wrap([&] { ran << "ended page"; }));
  frames.queue([&] { ran << "queued"; });
  // The wrapped task stays registered; ending the Liveness before the loop runs makes it do
  // nothing, so a task can outlast its page without touching it.
  alive.reset();
  EXPECT_TRUE(ran.isEmpty());
  QTest::qWait(20);
  // The queued task comes first although it was registered last: the queue runs ahead of the
  // frame's tasks.
  EXPECT_EQ(ran, (QStringList{"queued", "frame"}));
}

}  // namespace
}  // namespace kestrine::ui::desktop::testing
