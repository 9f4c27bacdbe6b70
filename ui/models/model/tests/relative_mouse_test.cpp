// Relative mouse mode over fake session hooks and hand-stepped timers: accumulation and batching,
// the edge warp, the toggle debounce, the exit shortcut and the host's native capture.
#include <gtest/gtest.h>

#include <QTest>

#include <QCoreApplication>
#include <qcoro/qcorotimer.h>

#include <stdexcept>

#include "utils/host_channel.h"
#include "manual_timers.h"
#include "models/input_model.h"
#include "models/input_relative_mouse.h"

namespace kestrine::ui::input {
namespace {

using testing::ManualTimers;

TEST(RelativeMouseAccumulator, CarriesFractionsAndClamps) {
  struct Step {
    double dx, dy;
    std::optional<RelativeMouseDelta> out;
    double restX, restY;
  };
  struct Row {
    const char* what;
    QList<Step> steps;
  };
  const Row rows[] = {
      {"three moves of 0.4",
       {{0.4, 0, std::nullopt, 0.4, 0}, {0.4, 0, std::nullopt, 0.8, 0}, {0.4, 0, RelativeMouseDelta{1, 0}, 0.2, 0}}},
      {"whole parts truncate toward zero",
       {{-1.7, 2.9, RelativeMouseDelta{-1, 2}, -0.7, 0.9}, {-0.5, 0.2, RelativeMouseDelta{-1, 1}, -0.2, 0.1}}},
      {"25000 sends 10000 and keeps 15000",
       {{25000, 0, RelativeMouseDelta{10000, 0}, 15000, 0}, {0, 0, RelativeMouseDelta{10000, 0}, 5000, 0},
        {0, 0, RelativeMouseDelta{5000, 0}, 0, 0}}},
      {"each axis clamps alone", {{-30000, 3, RelativeMouseDelta{-10000, 3}, -20000, 0}}},
      {"opposite motion cancels", {{0.6, 0, std::nullopt, 0.6, 0}, {-0.6, 0, std::nullopt, 0, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RelativeMouseAccumulator acc;
    for (const Step& s : r.steps) {
      EXPECT_EQ(acc.add(s.dx, s.dy), s.out);
      EXPECT_NEAR(acc.accX(), s.restX, 1e-9);
      EXPECT_NEAR(acc.accY(), s.restY, 1e-9);
    }
  }
}

TEST(RelativeMouseEdges, ThresholdAndNearness) {
  const std::pair<QSizeF, double> thresholds[] = {
      {{800, 400}, 40}, {{3000, 2000}, 100}, {{150, 100}, 20}, {{1920, 1080}, 100}, {{500, 900}, 50}};
  for (const auto& [size, t] : thresholds) EXPECT_DOUBLE_EQ(relativeEdgeThreshold(size), t) << size.width();
  const QSizeF image(800, 400);  // threshold 40
  const std::pair<QPointF, bool> points[] = {{{400, 200}, false}, {{40, 40}, false},   {{39.9, 200}, true},
                                             {{400, 39}, true},   {{760, 360}, false}, {{760.5, 200}, true},
                                             {{400, 361}, true}};
  for (const auto& [p, near] : points) EXPECT_EQ(nearImageEdge(p, image), near) << p.x() << "," << p.y();
}

TEST(RelativeMouseMessages, KeysInThePeersOrderWithModifiersAppended) {
  EXPECT_EQ(relativeEnableMarker(), R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})");
  EXPECT_EQ(relativeDisableMarker(), R"({"relative_mouse_mode":"0"})");
  EXPECT_EQ(relativeMove(-3, 12), R"({"type":"move_relative","x":"-3","y":"12"})");
  EXPECT_EQ(relativeButton(true, "right"), R"({"type":"down","buttons":"right"})");
  EXPECT_EQ(session::withModifiers(relativeMove(1, 0), {.ctrl = true, .command = true}),
            R"({"type":"move_relative","x":"1","y":"0","ctrl":"true","command":"true"})");
  EXPECT_EQ(session::withModifiers(QStringLiteral("{}"), {.alt = true}), R"({"alt":"true"})");
  EXPECT_EQ(session::withModifiers(relativeDisableMarker(), {}), relativeDisableMarker());
}

// A host whose native capture answers as told and records its calls.
class FakeHost final : public HostChannel {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariantMap) override {
    calls << method;
    if (failing) throw std::runtime_error("channel closed");
    co_return answer;
  }
  QVariant answer = true;
  bool failing = false;
  QStringList calls;
};

class RelativeMouse : public ::testing::Test {
 protected:
  RelativeMouseModel::Hooks hooks() {
    RelativeMouseModel::Hooks h;
    h.getKeyboardPerm = [this] { return keyboard; };
    h.getIsViewCamera = [this] { return camera; };
    h.getPeerVersion = [this] { return version; };
    h.getPeerPlatform = [this] { return platform; };
    h.modifyMouseMessage = [this](const QString& m) { return session::withModifiers(m, modifiers); };
    h.getPointerInImage = [this] { return pointerInImage; };
    h.setPointerInImage = [this](bool in) { pointerInImage = in; };
    h.sendMouse = [this](QString msg) -> QCoro::Task<void> {
      if (sendFails) throw std::runtime_error("core gone");
      sent << msg;
      co_return;
    };
    // Dotted numbers compared part by part, as the core does.
    h.versionCmp = [](const QString& a, const QString& b) -> int64_t {
      const QStringList x = a.split('.'), y = b.split('.');
      for (int i = 0; i < 3; ++i) {
        const int d = x.value(i).toInt() - y.value(i).toInt();
        if (d != 0) return d;
      }
      return 0;
    };
    h.showToast = [this](const QString& key, bool centred) { toasts << key + (centred ? "@centre" : ""); };
    h.warpCursor = [this](QPointF screen, std::function<bool()> stillWanted) -> QCoro::Task<bool> {
      warps << screen;
      co_return warpWorks || !stillWanted();
    };
    h.lockGeometry = [this]() -> std::optional<LockGeometry> { return geometry; };
    return h;
  }
  std::unique_ptr<RelativeMouseModel> make(NativeRelativeMouse* native = nullptr) {
    auto m = std::make_unique<RelativeMouseModel>("sid", mode, hooks(), timers, native);
    m->onDisabled = [this] { ++disabledRuns; };
    return m;
  }
  // A supported peer and an image of 800 x 400 whose top-left sits at (0, 30) in its window.
  std::unique_ptr<RelativeMouseModel> enabled(NativeRelativeMouse* native = nullptr) {
    auto m = make(native);
    m->updateImageWidgetSize(QSizeF(800, 400));
    m->updatePointerRegionTopLeftGlobal(QPointF(10, 40), QPointF(10, 10));
    EXPECT_TRUE(m->setRelativeMouseMode(true));
    EXPECT_TRUE(mode.value());
    sent.clear();
    toasts.clear();
    return m;
  }

  utils::ObservableFlag mode;
  ManualTimers timers;
  bool keyboard = true, camera = false, pointerInImage = false, sendFails = false, warpWorks = true;
  QString version = "1.4.5", platform = "Windows";
  session::Modifiers modifiers;
  // Frame at (100, 50), 800 x 430 with a 30 px title bar; the view is 400 logical px high at ratio 2.
  std::optional<LockGeometry> geometry = LockGeometry{QRectF(100, 50, 800, 430), 800, 2};
  QStringList sent, toasts;
  QList<QPointF> warps;
  int disabledRuns = 0;
};

TEST_F(RelativeMouse, EnablingNeedsPermissionAnImageAndASupportedPeer) {
  struct Row {
    const char* what;
    bool keyboard, camera, sized;
    const char* platform;
    const char* version;
    bool accepted;
    QStringList toasts;
  };
  const Row rows[] = {
      {"supported Windows peer", true, false, true, "Windows", "1.4.5", true, {"rel-mouse-exit-{Cmd+G}-tip@centre"}},
      {"later macOS peer", true, false, true, "Mac OS", "1.10.0", true, {"rel-mouse-exit-{Cmd+G}-tip@centre"}},
      {"older peer", true, false, true, "Windows", "1.4.4", false, {"rel-mouse-not-supported-peer-tip"}},
      {"Linux peer", true, false, true, "Linux", "1.4.6", false, {"rel-mouse-not-supported-peer-tip"}},
      {"no version", true, false, true, "Windows", "", false, {"rel-mouse-not-supported-peer-tip"}},
      {"no image yet", true, false, false, "Windows", "1.4.5", false, {"rel-mouse-not-ready-tip"}},
      {"no keyboard permission", false, false, true, "Windows", "1.4.5", false, {}},
      {"camera view", true, true, true, "Windows", "1.4.5", false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mode.set(false);
    sent.clear();
    toasts.clear();
    keyboard = r.keyboard;
    camera = r.camera;
    platform = r.platform;
    version = r.version;
    auto m = make();
    if (r.sized) m->updateImageWidgetSize(QSizeF(800, 400));
    EXPECT_EQ(m->setRelativeMouseMode(true), r.accepted);
    EXPECT_EQ(mode.value(), r.accepted);
    EXPECT_EQ(toasts, r.toasts);
    EXPECT_EQ(sent, r.accepted ? QStringList{relativeEnableMarker()} : QStringList{});
  }
}

TEST_F(RelativeMouse, TogglesCloserThan150msAreIgnored) {
  struct Row {
    qint64 gap;
    bool secondTakes;
  };
  for (const Row r : {Row{100, false}, Row{149, false}, Row{150, true}, Row{400, true}}) {
    SCOPED_TRACE(r.gap);
    mode.set(false);
    auto m = make();
    m->updateImageWidgetSize(QSizeF(800, 400));
    m->toggleRelativeMouseMode();
    EXPECT_TRUE(mode.value());
    timers.advance(r.gap);
    m->toggleRelativeMouseMode();
    EXPECT_EQ(mode.value(), !r.secondTakes);
  }
}

TEST_F(RelativeMouse, MovesAreBatchedFor16msAndFractionsKept) {
  auto m = enabled();
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(400, 200)));  // first move engages the lock and warps
  // frame left + region left + half the width; frame top + title bar + region top + half the height
  ASSERT_EQ(warps, (QList<QPointF>{QPointF(100 + 0 + 400, 50 + 30 + 30 + 200)}));
  EXPECT_EQ(m->pointerLockCenterLocal(), QPointF(400, 200));
  EXPECT_TRUE(pointerInImage);
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(400, 200)));  // the warp's own move: skipped
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(403.4, 199)));
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(405, 197.5)));
  EXPECT_TRUE(sent.isEmpty()) << "nothing before the 16 ms";
  EXPECT_EQ(m->pending(), (RelativeMouseDelta{5, -2}));
  timers.advance(15);
  EXPECT_TRUE(sent.isEmpty());
  timers.advance(1);
  EXPECT_EQ(sent, QStringList{relativeMove(5, -2)});
  EXPECT_NEAR(m->accumulator().accY(), -0.5, 1e-9);
  modifiers.shift = true;
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(405, 197.5)));  // no motion: no timer
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(405.2, 196.4)));
  timers.advance(16);
  EXPECT_EQ(sent.last(), R"({"type":"move_relative","x":"0","y":"-1","shift":"true"})");
  EXPECT_EQ(warps.size(), 1) << "far from the edges: no warp";
}

TEST_F(RelativeMouse, NearTheEdgeTheCursorIsWarpedBackAfterTheFlush) {
  auto m = enabled();
  m->handleRelativeMouseMove(QPointF(400, 200));  // engages, warps once
  m->handleRelativeMouseMove(QPointF(400, 200));
  m->handleRelativeMouseMove(QPointF(780, 200));  // 20 px from the right edge (threshold 40)
  EXPECT_EQ(warps.size(), 1);
  timers.advance(16);
  EXPECT_EQ(sent, QStringList{relativeMove(380, 0)});
  EXPECT_EQ(warps.size(), 2);
  m->handleRelativeMouseMove(QPointF(400, 200));  // the warp's move is not motion
  m->handleRelativeMouseMove(QPointF(401, 200));
  timers.advance(16);
  EXPECT_EQ(sent.last(), relativeMove(1, 0));
}

TEST_F(RelativeMouse, ThreeFailedWarpsLeaveTheModeWithAToast) {
  auto m = enabled();
  warpWorks = false;
  m->handleRelativeMouseMove(QPointF(100, 100));
  EXPECT_FALSE(mode.value());
  EXPECT_EQ(toasts, QStringList{"rel-mouse-lock-failed-tip"});
  EXPECT_EQ(sent, QStringList{relativeDisableMarker()});
  EXPECT_EQ(disabledRuns, 1);
  EXPECT_FALSE(pointerInImage);
}

TEST_F(RelativeMouse, DisablingSendsTheMarkerAndFlushesPendingMotion) {
  auto m = make();
  EXPECT_TRUE(m->setRelativeMouseMode(false));  // already off: still marks it
  EXPECT_EQ(sent, QStringList{relativeDisableMarker()});
  EXPECT_EQ(disabledRuns, 1);

  auto on = enabled();
  on->handleRelativeMouseMove(QPointF(400, 200));
  on->handleRelativeMouseMove(QPointF(400, 200));
  on->handleRelativeMouseMove(QPointF(410, 190));
  keyboard = false;  // the marker goes regardless; pending motion does not
  EXPECT_TRUE(on->setRelativeMouseMode(false));
  EXPECT_EQ(sent, QStringList{relativeDisableMarker()});
  keyboard = true;
  EXPECT_EQ(on->pending(), (RelativeMouseDelta{0, 0}));
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_FALSE(on->pointerLockCenterLocal().has_value());
  EXPECT_FALSE(on->handleRelativeMouseMove(QPointF(1, 1)));  // off: the pointer path takes it
}

TEST_F(RelativeMouse, SendFailureOfAMoveLeavesTheMode) {
  auto m = enabled();
  m->handleRelativeMouseMove(QPointF(400, 200));
  m->handleRelativeMouseMove(QPointF(400, 200));
  m->handleRelativeMouseMove(QPointF(402, 200));
  sendFails = true;
  timers.advance(16);
  EXPECT_FALSE(mode.value());
  EXPECT_EQ(disabledRuns, 1);
}

TEST_F(RelativeMouse, CommandGExitsOnKeyDownOnly) {
  auto m = enabled();
  KeyEvent g{KeyKind::down, 0x7000A, kLogicalKeyG};
  EXPECT_FALSE(m->handleKeyEvent(g, false, false, true)) << "Control+G is the peer's";
  KeyEvent h{KeyKind::down, 0x7000B, 104};
  EXPECT_FALSE(m->handleKeyEvent(h, false, true, false));
  KeyEvent gUp = g;
  gUp.kind = KeyKind::up;
  EXPECT_FALSE(m->handleKeyEvent(gUp, false, true, false));
  EXPECT_TRUE(mode.value());
  EXPECT_TRUE(m->handleKeyEvent(g, false, true, false));
  EXPECT_FALSE(mode.value());
  EXPECT_EQ(sent, QStringList{relativeDisableMarker()});
  EXPECT_FALSE(m->handleKeyEvent(gUp, false, true, false)) << "the release goes on to the peer";
  EXPECT_FALSE(m->handleKeyEvent(g, false, true, false)) << "off: Command+G is an ordinary key";

  auto raw = enabled();
  RawKeyEvent r;
  r.logicalKey = kLogicalKeyG;
  r.data.meta = false;
  EXPECT_FALSE(raw->handleRawKeyEvent(r));
  r.data.meta = true;
  camera = true;
  EXPECT_FALSE(raw->handleRawKeyEvent(r));
  camera = false;
  EXPECT_TRUE(raw->handleRawKeyEvent(r));
  EXPECT_FALSE(mode.value());
}

TEST_F(RelativeMouse, ButtonsBecomeRelativeButtons) {
  auto m = enabled();
  auto press = [&](const char* type, int buttons) {
    auto t = m->sendRelativeMouseButton({{"type", type}, {"buttons", buttons}});
    (void)t;
  };
  press("mousedown", 1);
  press("mouseup", 2);
  press("mousedown", 16);
  press("mousedown", 3);   // no single button: dropped
  press("mousemove", 1);   // not a button: dropped
  EXPECT_EQ(sent, (QStringList{relativeButton(true, "left"), relativeButton(false, "right"),
                               relativeButton(true, "forward")}));
  EXPECT_EQ(warps.size(), 1) << "the first button engaged the lock";
  m->setRelativeMouseMode(false);
  sent.clear();
  press("mousedown", 1);
  EXPECT_TRUE(sent.isEmpty());
}

TEST_F(RelativeMouse, LockCentreFallsBackToTheFrameAndFailsWithoutAView) {
  auto m = make();
  m->updateImageWidgetSize(QSizeF(800, 400));
  ASSERT_TRUE(m->setRelativeMouseMode(true));
  auto centre = m->updatePointerLockCenter();  // no region top-left known: the frame's centre
  EXPECT_EQ(m->pointerLockCenterScreen(), QPointF(500, 265));
  geometry.reset();
  auto gone = m->updatePointerLockCenter();
  EXPECT_FALSE(mode.value());
  EXPECT_EQ(disabledRuns, 1);
}

TEST_F(RelativeMouse, WindowFocusAndImageEntry) {
  auto m = enabled();
  m->onEnterOrLeaveImage(true);
  EXPECT_TRUE(pointerInImage);
  EXPECT_EQ(warps.size(), 1);
  m->onWindowBlur();
  EXPECT_FALSE(pointerInImage);
  m->onWindowFocus();
  EXPECT_TRUE(mode.value());
  m->onEnterOrLeaveImage(false);
  EXPECT_FALSE(pointerInImage);
  m->dispose();
  EXPECT_FALSE(mode.value());
  EXPECT_EQ(disabledRuns, 1);
  m->dispose();
  EXPECT_EQ(disabledRuns, 1) << "once only";
  EXPECT_FALSE(m->setRelativeMouseMode(true)) << "the image size went with the disposal";
}

TEST_F(RelativeMouse, NativeCaptureSwallowsMovesAndForwardsHostDeltas) {
  FakeHost host;
  NativeRelativeMouse native(&host);
  auto m = enabled(&native);
  EXPECT_EQ(host.calls, QStringList{"enableNativeRelativeMouseMode"});
  EXPECT_TRUE(m->holdsNativeCapture());
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(100, 100)));
  EXPECT_TRUE(m->handleRelativeMouseMove(QPointF(300, 50)));
  timers.advance(100);
  EXPECT_TRUE(warps.isEmpty());
  host.deliverMethodCall("onMouseDelta", {{"dx", 7}, {"dy", -3}});
  host.deliverMethodCall("onMouseDelta", {{"dx", 20000}, {"dy", 0}});  // unchanged, no clamp
  host.deliverMethodCall("onMouseDelta", {{"dx", "x"}, {"dy", 1}});
  host.deliverMethodCall("somethingElse", {{"dx", 1}, {"dy", 1}});
  EXPECT_EQ(sent, (QStringList{relativeMove(7, -3), relativeMove(20000, 0)}));

  // A second model of the window is refused while the first holds it.
  utils::ObservableFlag otherMode;
  RelativeMouseModel other("sid2", otherMode, hooks(), timers, &native);
  other.updateImageWidgetSize(QSizeF(800, 400));
  EXPECT_TRUE(other.setRelativeMouseMode(true));
  EXPECT_FALSE(otherMode.value());

  m->setRelativeMouseMode(false);
  EXPECT_EQ(host.calls.last(), "disableNativeRelativeMouseMode");
  EXPECT_EQ(native.owner(), nullptr);
  sent.clear();
  host.deliverMethodCall("onMouseDelta", {{"dx", 1}, {"dy", 1}});
  EXPECT_TRUE(sent.isEmpty());
}

// A host that answers only when the test lets it: its answers arrive on the event loop.
class SlowHost final : public HostChannel {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariantMap) override {
    calls << method;
    if (method == QLatin1String("enableNativeRelativeMouseMode")) {
      const int ticket = ++asked;
      while (answered < ticket) {
        auto tick = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(tick);
      }
    }
    co_return true;
  }
  void answerAll() { answered = asked; }
  int asked = 0;
  int answered = 0;  // requests up to this one have their answer
  QStringList calls;
};

TEST_F(RelativeMouse, OnlyTheLatestEnableCompletes) {
  SlowHost host;
  NativeRelativeMouse native(&host);
  auto m = make(&native);
  m->updateImageWidgetSize(QSizeF(800, 400));
  EXPECT_TRUE(m->setRelativeMouseMode(true));
  EXPECT_TRUE(m->setRelativeMouseMode(true));  // supersedes the first, still waiting
  EXPECT_FALSE(mode.value());
  host.answerAll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return mode.value(); }, 2000));
  EXPECT_EQ(toasts, QStringList{"rel-mouse-exit-{Cmd+G}-tip@centre"}) << "completed once";
  EXPECT_EQ(sent, QStringList{relativeEnableMarker()});
  EXPECT_TRUE(m->holdsNativeCapture());

  // Switched off while the host is still deciding: the late grant is given back.
  m->setRelativeMouseMode(false);
  sent.clear();
  host.calls.clear();
  EXPECT_TRUE(m->setRelativeMouseMode(true));
  m->setRelativeMouseMode(false);
  host.answerAll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.size() >= 2; }, 2000));
  EXPECT_FALSE(mode.value());
  EXPECT_EQ(host.calls, (QStringList{"enableNativeRelativeMouseMode", "disableNativeRelativeMouseMode"}));
  EXPECT_EQ(native.owner(), nullptr);
}

TEST_F(RelativeMouse, NativeAnswersDecideTheMode) {
  struct Row {
    const char* what;
    QVariant answer;
    bool failing;
    bool on;
    bool native;
  };
  const Row rows[] = {
      {"granted", true, false, true, true},
      {"refused", false, false, false, false},
      {"failed", true, true, false, false},
      {"no native capture on this host: the software lock", QVariant(), false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mode.set(false);
    sent.clear();
    toasts.clear();
    FakeHost host;
    host.answer = r.answer;
    host.failing = r.failing;
    NativeRelativeMouse native(&host);
    auto m = make(&native);
    m->updateImageWidgetSize(QSizeF(800, 400));
    EXPECT_TRUE(m->setRelativeMouseMode(true));
    EXPECT_EQ(mode.value(), r.on);
    EXPECT_EQ(m->holdsNativeCapture(), r.native);
    EXPECT_EQ(toasts.isEmpty(), !r.on) << "a refusal is silent";
    m->dispose();
  }
}

}  // namespace
}  // namespace kestrine::ui::input
