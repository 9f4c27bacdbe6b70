// Touch and pen gestures: timestamped QTouchEvent sequences on a hand-stepped clock, through the
// gesture arena and its recognisers, into the moves, buttons, wheel and scale steps they cause.
#include <gtest/gtest.h>

#include <algorithm>

#include <QPointingDevice>

#include "manual_timers.h"
#include "models/input_gesture_arena.h"
#include "models/input_touch.h"
#include "models/input_pointer.h"

namespace kestrine::ui::input {
namespace {

using testing::ManualTimers;

// The session as the gestures see it: a remote rectangle of 800 x 400 at the region's origin.
// Every action is written down with the time it happened.
class RecordingActions final : public TouchActions {
 public:
  explicit RecordingActions(ManualTimers& timers) : timers_(timers) {}
  QCoro::Task<bool> move(QPointF p) override {
    blocked = blockMoves;
    if (blockMoves || !isInRemoteRect(p)) co_return false;
    log(QStringLiteral("move %1,%2").arg(p.x()).arg(p.y()));
    co_return true;
  }
  bool isInRemoteRect(QPointF p) const override { return QRectF(0, 0, 800, 400).contains(p); }
  bool shouldBlock(QPointF) const override { return blockMoves; }
  bool lastMoveBlocked() const override { return blocked; }
  QCoro::Task<void> updatePan(QPointF d, QPointF p, bool) override {
    log(QStringLiteral("pan %1,%2 at %3,%4").arg(d.x()).arg(d.y()).arg(p.x()).arg(p.y()));
    co_return;
  }
  void clearRemoteWindowCoords() override {}
  QCoro::Task<void> trySetRemoteWindowCoords() override { co_return; }
  QString peerPlatform() const override { return platform; }
  bool touchMode() const override { return touch; }
  bool relativeMouseMode() const override { return relative; }
  QCoro::Task<void> tapDown(int b) override {
    log("down " + wireButtonName(b));
    co_return;
  }
  QCoro::Task<void> tapUp(int b) override {
    log("up " + wireButtonName(b));
    co_return;
  }
  QCoro::Task<void> tap(int b) override {
    log("down " + wireButtonName(b));
    log("up " + wireButtonName(b));
    co_return;
  }
  QCoro::Task<void> scroll(int step) override {
    log(QStringLiteral("wheel %1").arg(step));
    co_return;
  }
  QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy) override {
    log(QStringLiteral("relative %1,%2").arg(dx).arg(dy));
    co_return;
  }
  QCoro::Task<void> sendTouchScale(int step) override {
    log(QStringLiteral("scale %1").arg(step));
    co_return;
  }

  QStringList out;
  QString platform = QStringLiteral("Windows");
  bool touch = false, relative = false, blockMoves = false, blocked = false;

 private:
  void log(const QString& what) { out << QStringLiteral("@%1 %2").arg(timers_.now - kStart).arg(what); }
  ManualTimers& timers_;

 public:
  static constexpr qint64 kStart = 1'700'000'000'000;
};

struct Step {
  qint64 at;   // ms from the start
  int id;      // touch point
  char phase;  // 'd' down, 'm' move, 'u' up
  double x, y;
};

class TouchGestures : public ::testing::Test {
 protected:
  // Plays the steps as the window system would: one QTouchEvent per change, the other points
  // stationary, TouchBegin for the first point and TouchEnd for the last one lifted.
  void play(RawTouchGestureDetectorRegion& region, const QPointingDevice& device, const QList<Step>& steps,
            qint64 until) {
    std::map<int, QPointF> down;
    for (const Step& s : steps) {
      timers.advance(RecordingActions::kStart + s.at - timers.now);
      QList<QEventPoint> points;
      const QPointF at(s.x, s.y);
      for (const auto& [id, p] : down)
        if (id != s.id) points << QEventPoint(id, QEventPoint::State::Stationary, p, p);
      const QEventPoint::State state = s.phase == 'd'   ? QEventPoint::State::Pressed
                                       : s.phase == 'u' ? QEventPoint::State::Released
                                                        : QEventPoint::State::Updated;
      points << QEventPoint(s.id, state, at, at + QPointF(1000, 500));
      QEvent::Type type = QEvent::TouchUpdate;
      if (s.phase == 'd' && down.empty()) type = QEvent::TouchBegin;
      if (s.phase == 'u' && down.size() == 1) type = QEvent::TouchEnd;
      if (s.phase == 'u') {
        down.erase(s.id);
      } else {
        down[s.id] = at;
      }
      QTouchEvent e(type, &device, Qt::NoModifier, points);
      dispatchTouchEvent(region, e);
    }
    timers.advance(RecordingActions::kStart + until - timers.now);
  }

  const QPointingDevice& touchScreen() const { return touchScreen_; }
  const QPointingDevice& pen() const { return pen_; }
  const QPointingDevice& mouse() const { return mouse_; }

  ManualTimers timers;
  const QPointingDevice touchScreen_{"touch screen", 11, QInputDevice::DeviceType::TouchScreen,
                                     QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0};
  const QPointingDevice pen_{"pen", 12, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                             QInputDevice::Capability::Position, 1, 0};
  const QPointingDevice mouse_{"mouse", 13, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                               QInputDevice::Capability::Position, 1, 3};
};

TEST_F(TouchGestures, SequencesBecomeTheirMouseInput) {
  struct Row {
    const char* what;
    const QPointingDevice* device;
    QList<Step> steps;
    QStringList out;
    bool touchMode = false;
    bool blockMoves = false;
  };
  const Row rows[] = {
      {"a pen tap inside clicks there once the double-tap window has passed",
       &pen(),
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}},
       {"@350 move 100,100", "@350 down left", "@350 up left"}},
      {"a pen tap outside the remote rectangle sends nothing",
       &pen(),
       {{0, 1, 'd', 900, 100}, {50, 1, 'u', 900, 100}},
       {}},
      {"a mouse makes no gestures", &mouse(), {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}}, {}},
      {"a double tap moves at the second press and clicks twice",
       &touchScreen(),
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {150, 2, 'd', 110, 105}, {200, 2, 'u', 110, 105}},
       {"@150 move 110,105", "@200 down left", "@200 up left", "@200 down left", "@200 up left"}},
      {"a double tap whose move was refused in touch mode sends nothing",
       &touchScreen(),
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {150, 2, 'd', 110, 105}, {200, 2, 'u', 110, 105}},
       {},
       true,
       true},
      {"a second press within 40 ms of the first is no double tap: two presses lifted within 300 ms are a "
       "two-finger tap",
       &touchScreen(),
       {{0, 1, 'd', 100, 100}, {10, 1, 'u', 100, 100}, {30, 2, 'd', 104, 100}, {60, 2, 'u', 104, 100}},
       {"@300 down right", "@300 up right"}},
      {"a second press farther than 100 px is no double tap",
       &touchScreen(),
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {400, 2, 'd', 300, 100}, {450, 2, 'u', 300, 100}},
       {"@350 move 100,100", "@350 down left", "@350 up left", "@750 move 300,100", "@750 down left",
        "@750 up left"}},
      {"a long press of a pen right-clicks after 500 ms and its lift releases the left button",
       &pen(),
       {{0, 1, 'd', 200, 150}, {700, 1, 'u', 200, 150}},
       {"@500 move 200,150", "@500 down right", "@500 up right", "@700 up left"}},
      {"two fingers tapped together right-click at the second finger",
       &touchScreen(),
       {{0, 1, 'd', 100, 100}, {30, 2, 'd', 160, 100}, {100, 1, 'u', 100, 100}, {120, 2, 'u', 160, 100}},
       {"@300 down right", "@300 up right"}},
      {"three fingers tapped make no right click; the first finger's tap remains",
       &touchScreen(),
       {{0, 1, 'd', 100, 100},
        {20, 2, 'd', 160, 100},
        {40, 3, 'd', 220, 100},
        {100, 1, 'u', 100, 100},
        {110, 2, 'u', 160, 100},
        {120, 3, 'u', 220, 100}},
       {"@400 move 100,100", "@400 down left", "@400 up left"}},
      {"a pan right after a long press starts at the long-press point",
       &touchScreen(),
       {{0, 1, 'd', 200, 150}, {200, 1, 'm', 240, 150}, {220, 1, 'm', 250, 150}, {300, 1, 'u', 250, 150}},
       {"@200 move 200,150", "@200 move 200,150", "@200 down left", "@200 move 240,150", "@200 pan 40,0 at 240,150",
        "@220 pan 10,0 at 250,150", "@300 up left"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RecordingActions actions(timers);
    actions.touch = r.touchMode;
    actions.blockMoves = r.blockMoves;
    timers.now = RecordingActions::kStart;
    RawTouchGestureDetectorRegion region(actions, timers);
    play(region, *r.device, r.steps, 1500);
    EXPECT_EQ(actions.out.join('\n').toStdString(), r.out.join('\n').toStdString());
  }
}

TEST_F(TouchGestures, PinchSendsScaleStepsFromOneEachTime) {
  RecordingActions actions(timers);
  RawTouchGestureDetectorRegion region(actions, timers);
  // Two fingers 200 px apart (spread 100 about their centre); the second opens it to 212 and 224 px,
  // then closes it to 200 again: scales 1.06, 1.12 and 1.0.
  const QList<Step> pinch = {{0, 1, 'd', 300, 200},   {10, 2, 'd', 500, 200},  {60, 2, 'm', 512, 200},
                             {100, 2, 'm', 524, 200}, {120, 2, 'm', 500, 200}, {150, 1, 'u', 300, 200},
                             {160, 2, 'u', 500, 200}};
  play(region, touchScreen(), pinch, 600);
  EXPECT_EQ(actions.out.join('\n').toStdString(),
            QStringList({"@60 scale 60", "@100 scale 60", "@120 scale -120", "@160 scale 0", "@160 up left"})
                .join('\n')
                .toStdString());
  EXPECT_EQ(region.customRecognizer().state(), GestureState::none) << "back to none 200 ms after the end";
  actions.out.clear();
  QList<Step> again;
  for (Step s : pinch) {
    s.at += 1000;
    again << s;
  }
  play(region, touchScreen(), again, 2000);
  EXPECT_EQ(actions.out.first(), "@1060 scale 60") << "the next pinch measures from 1.0 again";
}

TEST_F(TouchGestures, ThreeFingersScrollOneStepPerFourPixelsPastOne) {
  struct Row {
    const char* platform;
    double dy;  // the fingers' vertical movement after the gesture was taken
    QStringList out;
  };
  const Row rows[] = {{"Windows", 8, {"wheel 1"}}, {"Windows", 3, {}}, {"Windows", -9, {"wheel -1"}},
                      {"Android", 8, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + std::to_string(r.dy));
    RecordingActions actions(timers);
    actions.platform = r.platform;
    timers.now = RecordingActions::kStart;
    RawTouchGestureDetectorRegion region(actions, timers);
    // Three fingers down, then moved 40 px down together, which takes the gesture.
    QList<Step> steps = {{0, 1, 'd', 100, 100}, {5, 2, 'd', 150, 100}, {10, 3, 'd', 200, 100}};
    for (int id = 1; id <= 3; ++id) steps << Step{20, id, 'm', 50.0 + 50 * id, 140};
    play(region, touchScreen(), steps, 30);
    // Taking the gesture scrolled already; only what follows is this row's.
    const qsizetype before = actions.out.size();
    region.verticalDragSum = 0;
    QList<Step> move;
    for (int id = 1; id <= 3; ++id) move << Step{40 + id, id, 'm', 50.0 + 50 * id, 140 + r.dy};
    // Each finger's move is its own update; the focal point moves by a third each time.
    play(region, touchScreen(), move, 60);
    QStringList after = actions.out.mid(before);
    for (QString& l : after) l = l.section(' ', 1);
    EXPECT_EQ(after, r.out);
  }
}

TEST_F(TouchGestures, APanWithin200msOfTheLastEndIsNotStartedButReleases) {
  RecordingActions actions(timers);
  RawTouchGestureDetectorRegion region(actions, timers);
  const QList<Step> first = {{0, 1, 'd', 100, 100}, {100, 1, 'm', 140, 100}, {120, 1, 'm', 150, 100},
                             {150, 1, 'u', 150, 100}};
  play(region, touchScreen(), first, 200);
  EXPECT_EQ(actions.out.join('\n').toStdString(),
            QStringList({"@100 move 100,100", "@100 move 100,100", "@100 down left", "@100 move 140,100",
                         "@100 pan 40,0 at 140,100", "@120 pan 10,0 at 150,100", "@150 up left"})
                .join('\n')
                .toStdString());
  actions.out.clear();
  // Its updates begin 70 ms after the first pan ended: the state is still the old one.
  const QList<Step> second = {{200, 2, 'd', 300, 100}, {220, 2, 'm', 340, 100}, {240, 2, 'm', 350, 100},
                              {260, 2, 'u', 350, 100}};
  play(region, touchScreen(), second, 1200);
  EXPECT_EQ(actions.out, QStringList{"@260 up left"});
  EXPECT_FALSE(region.panStarted);
}

TEST_F(TouchGestures, RelativeModePansMoveRelativelyWithoutButtons) {
  RecordingActions actions(timers);
  actions.relative = true;
  RawTouchGestureDetectorRegion region(actions, timers);
  play(region, touchScreen(),
       {{0, 1, 'd', 100, 100}, {100, 1, 'm', 140, 100}, {120, 1, 'm', 143, 98}, {150, 1, 'u', 143, 98}}, 700);
  EXPECT_EQ(actions.out.join('\n').toStdString(),
            QStringList({"@100 move 100,100", "@100 move 100,100", "@100 move 140,100", "@100 relative 40,0",
                         "@120 relative 3,-2"})
                .join('\n')
                .toStdString());
}

TEST_F(TouchGestures, TapThenHoldAndMoveIsADragOfTheSecondPress) {
  struct Row {
    const char* what;
    QList<Step> steps;
    QStringList drag;
  };
  const Row rows[] = {
      {"second press near and moved",
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {150, 2, 'd', 120, 100}, {200, 2, 'm', 150, 100},
        {220, 2, 'm', 160, 100}, {300, 2, 'u', 160, 100}},
       {"@200 start", "@200 update 30,0", "@220 update 10,0", "@300 end"}},
      {"second press held 300 ms starts the drag by itself",
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {150, 2, 'd', 120, 100}, {500, 2, 'u', 120, 100}},
       {"@450 start", "@500 end"}},
      {"second press farther than 100 px",
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {150, 2, 'd', 250, 100}, {200, 2, 'm', 290, 100},
        {300, 2, 'u', 290, 100}},
       {}},
      {"second press within 40 ms of the first",
       {{0, 1, 'd', 100, 100}, {10, 1, 'u', 100, 100}, {30, 2, 'd', 110, 100}, {80, 2, 'm', 150, 100},
        {100, 2, 'u', 150, 100}},
       {}},
      {"second press after the 300 ms window",
       {{0, 1, 'd', 100, 100}, {50, 1, 'u', 100, 100}, {400, 2, 'd', 110, 100}, {450, 2, 'm', 150, 100},
        {500, 2, 'u', 150, 100}},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RecordingActions actions(timers);
    timers.now = RecordingActions::kStart;
    RawTouchGestureDetectorRegion region(actions, timers);
    QStringList drag;
    auto at = [&] { return QStringLiteral("@%1 ").arg(timers.now - RecordingActions::kStart); };
    HoldTapMoveGestureRecognizer& hold = region.holdTapRecognizer();
    hold.onHoldDragStart = [&](DeviceKind) { drag << at() + "start"; };
    hold.onHoldDragUpdate = [&](const GesturePointer&, QPointF d) {
      drag << at() + QStringLiteral("update %1,%2").arg(d.x()).arg(d.y());
    };
    hold.onHoldDragEnd = [&] { drag << at() + "end"; };
    play(region, touchScreen(), r.steps, 1500);
    EXPECT_EQ(drag, r.drag);
    if (!r.drag.isEmpty()) { EXPECT_FALSE(actions.out.join(' ').contains("down left @")) << "the drag took the press"; }
  }
}

TEST_F(TouchGestures, AFirstTapLeavesTheOtherPressesWhileTheirArenasCallBack) {
  // The first tap's lift leaves the arenas of the other presses. Leaving one calls back: the
  // recogniser's own rejectGesture drops that press, and a rival that wins it claims the other
  // presses too (as the scale recogniser takes all its fingers), which drops them as well.
  GestureArena arena;
  PointerRouter router;
  GestureContext ctx{arena, router, timers};
  struct Rival final : GestureArenaMember {
    explicit Rival(GestureArena& arena) : arena(arena) {}
    void acceptGesture(int p) override {
      won << p;
      for (int other : {2, 3})
        if (other != p) arena.resolve(other, this, true);
    }
    void rejectGesture(int) override {}
    GestureArena& arena;
    QList<int> won;
  } rival(arena);
  DoubleTapRecognizer doubleTap(ctx);
  int doubleTaps = 0;
  doubleTap.onDoubleTap = [&] { ++doubleTaps; };
  auto event = [](GesturePointer::Phase phase, int pointer, double x) {
    GesturePointer e;
    e.phase = phase;
    e.pointer = pointer;
    e.global = e.local = QPointF(x, 100);
    return e;
  };
  auto press = [&](int pointer, double x) {
    arena.add(pointer, &rival);
    doubleTap.addPointer(event(GesturePointer::Phase::down, pointer, x));
    router.route(event(GesturePointer::Phase::down, pointer, x));
    arena.close(pointer);
  };
  press(1, 100);
  press(2, 130);
  press(3, 160);
  timers.advance(50);
  router.route(event(GesturePointer::Phase::up, 1, 100));
  std::sort(rival.won.begin(), rival.won.end());
  EXPECT_EQ(rival.won, (QList<int>{2, 3})) << "the recogniser left the arenas of the other presses";
  EXPECT_FALSE(arena.has(2));
  EXPECT_FALSE(arena.has(3));
  router.route(event(GesturePointer::Phase::up, 2, 130));  // no longer the recogniser's
  EXPECT_EQ(doubleTaps, 0);

  timers.advance(50);
  press(4, 105);
  router.route(event(GesturePointer::Phase::up, 4, 105));
  EXPECT_EQ(doubleTaps, 1) << "the first tap was kept through the callbacks";
}

TEST(GestureArena, HeldArenasSweepOnReleaseAndLoneMembersWin) {
  struct Member final : GestureArenaMember {
    explicit Member(QStringList& log, QString name) : log(log), name(std::move(name)) {}
    void acceptGesture(int p) override { log << QStringLiteral("%1 won %2").arg(name).arg(p); }
    void rejectGesture(int p) override { log << QStringLiteral("%1 lost %2").arg(name).arg(p); }
    QStringList& log;
    QString name;
  };
  QStringList log;
  Member a(log, "a"), b(log, "b"), c(log, "c");
  GestureArena arena;
  arena.add(1, &a);
  arena.add(1, &b);
  arena.close(1);
  arena.hold(1, &a);
  arena.hold(1, &b);
  arena.sweep(1);
  EXPECT_TRUE(log.isEmpty()) << "held: the sweep waits";
  arena.release(1, &b);
  EXPECT_TRUE(log.isEmpty()) << "still held by a";
  arena.release(1, &a);
  EXPECT_EQ(log, (QStringList{"a won 1", "b lost 1"}));

  log.clear();
  arena.add(2, &a);
  arena.add(2, &b);
  arena.add(2, &c);
  arena.resolve(2, &c, true);  // while open: the eager winner
  EXPECT_TRUE(log.isEmpty());
  arena.close(2);
  EXPECT_EQ(log, (QStringList{"a lost 2", "b lost 2", "c won 2"}));

  log.clear();
  arena.add(3, &a);
  arena.add(3, &b);
  arena.close(3);
  arena.resolve(3, &a, false);
  EXPECT_EQ(log, (QStringList{"a lost 3", "b won 3"}));
  arena.resolve(3, &b, true);  // decided already
  EXPECT_EQ(log.size(), 2);
  EXPECT_FALSE(arena.has(3));

  log.clear();
  arena.add(4, &a);
  arena.add(4, &b);
  arena.add(4, &c);
  arena.close(4);
  arena.hold(4, &b);
  arena.sweep(4);
  arena.resolve(4, &b, false);  // the holder leaves: its hold goes with it and the sweep runs
  EXPECT_EQ(log, (QStringList{"b lost 4", "a won 4", "c lost 4"}));
}

}  // namespace
}  // namespace kestrine::ui::input
