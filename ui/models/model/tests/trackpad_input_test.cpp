// Trackpad pans and pinches and the fling after them: the plain steps, Qt's scroll phases and
// native zoom gestures to the messages the stand-in core records, and the fling on a clock that
// moves only when the test moves it.
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include "input_calls_fixture.h"
#include "manual_clock.h"
#include "models/input_pointer_qt.h"
#include "models/input_trackpad.h"

namespace kestrine::ui::model::testing {
namespace {

using utils::testing::ManualClock;
using input::PanZoomEvent;

TEST(TrackpadSteps, AxisFilterUnitsPinchAndThreshold) {
  const std::pair<QPointF, QPointF> filtered[] = {
      {{0.3, 0.05}, {0.3, 0}},    // x dominant
      {{0.05, 0.05}, {0.05, 0.05}},  // inside the dead zone: unchanged
      {{0.1, 0.19}, {0.1, 0.19}},    // both below 0.2 even though y is dominant
      {{3, 20}, {0, 20}},
      {{-5, 8}, {0, 8}},   // 8 >= 1.6 x 5
      {{-5, 7}, {-5, 7}},  // neither dominant
      {{-8, 5}, {-8, 0}},
  };
  for (const auto& [in, out] : filtered) EXPECT_EQ(input::filterTrackpadDeltaAxis(in), out) << in.x() << "," << in.y();

  struct Row {
    const char* what;
    QPointF d;
    bool linuxPeer;
    QPointF remainderBefore;
    QPoint step;
    QPointF remainderAfter;
  };
  const Row rows[] = {
      {"whole units truncated", {3.7, -2.9}, false, {}, {3, -2}, {}},
      {"sub-unit still moves the dominant axis", {0.3, 0}, false, {}, {1, 0}, {}},
      {"negative sub-unit", {0, -0.5}, false, {}, {0, -1}, {}},
      {"at most 0.1: nothing", {0.1, 0.05}, false, {}, {0, 0}, {}},
      {"tie goes to y", {0.5, -0.5}, false, {}, {0, -1}, {}},
      {"Linux scales and keeps the fraction", {0, 5}, true, {0, 0.9}, {0, 1}, {0, 0.2}},
      {"Linux below a unit sends nothing", {5, 0}, true, {}, {0, 0}, {0.3, 0}},
      {"Linux negative", {-20, 0}, true, {-0.5, 0}, {-1, 0}, {-0.7, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QPointF remainder = r.remainderBefore;
    EXPECT_EQ(input::trackpadScrollStep(r.d, r.linuxPeer, remainder), r.step);
    EXPECT_NEAR(remainder.x(), r.remainderAfter.x(), 1e-9);
    EXPECT_NEAR(remainder.y(), r.remainderAfter.y(), 1e-9);
  }

  EXPECT_EQ(input::pinchStep(1.12, 1.0), 120);
  EXPECT_EQ(input::pinchStep(1.05, 1.0), 50);
  EXPECT_EQ(input::pinchStep(1.12, 1.05), 70);
  EXPECT_EQ(input::pinchStep(0.5, 1.0), -500);
  EXPECT_EQ(input::pinchStep(1.0004, 1.0), 0);
  EXPECT_DOUBLE_EQ(input::flingThreshold(1.0, false), 2);
  EXPECT_DOUBLE_EQ(input::flingThreshold(1.0, true), 5);
  EXPECT_DOUBLE_EQ(input::flingThreshold(0.5, false), 1);
  EXPECT_EQ(input::flingStep({0, 9.7}, false), QPoint(0, 9));
  EXPECT_EQ(input::flingStep({0, 9.7}, true), QPoint(0, 0));  // 0.582: no remainder kept
  EXPECT_EQ(input::flingStep({-40, 0}, true), QPoint(-2, 0));
}

class TrackpadInput : public InputCallsTest {
 protected:
  static void wheel(InputModel& m, Qt::ScrollPhase phase, QPoint pixels, QPoint angle = {}) {
    const QWheelEvent e(QPointF(10, 20), QPointF(10, 20), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
    input::WheelNotches notches;
    dispatchWheelEvent(m, e, notches);
  }
  static bool gesture(InputModel& m, Qt::NativeGestureType type, double value = 0) {
    const QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 20), QPointF(10, 20),
                                QPointF(10, 20), value, QPointF());
    return dispatchNativeGestureEvent(m, e);
  }
  static void update(InputModel& m, QPointF delta, double scale = 1.0) { m.onPointerPanZoomUpdate({{}, delta, scale}); }

  ManualClock clock_;
};

TEST_F(TrackpadInput, QtScrollPhasesAndZoomGesturesBecomeByteExactMessages) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  m.modifiers.ctrl = true;  // trackpad scrolls and pinch steps carry no modifier flags
  EXPECT_TRUE(gesture(m, Qt::BeginNativeGesture));
  EXPECT_TRUE(gesture(m, Qt::ZoomNativeGesture, 0.12));
  EXPECT_TRUE(gesture(m, Qt::ZoomNativeGesture, 0.0));  // no scale change, no pan: nothing
  EXPECT_TRUE(gesture(m, Qt::ZoomNativeGesture, -0.5));
  EXPECT_TRUE(gesture(m, Qt::EndNativeGesture));
  EXPECT_FALSE(gesture(m, Qt::RotateNativeGesture, 5));

  wheel(m, Qt::ScrollBegin, {});
  wheel(m, Qt::ScrollUpdate, {0, 7});
  wheel(m, Qt::ScrollUpdate, {3, 20});   // y dominant: x suppressed
  wheel(m, Qt::ScrollUpdate, {-4, 1});
  wheel(m, Qt::ScrollMomentum, {0, 30});  // the system's momentum: the model makes its own
  wheel(m, Qt::ScrollUpdate, {0, 2});
  wheel(m, Qt::ScrollEnd, {});  // lift-off at 2: not beyond the threshold, no fling
  wheel(m, Qt::NoScrollPhase, {}, {0, -120});  // a mouse wheel notch still is a wheel step
  EXPECT_EQ(lines(sent()), lines({
                               R"(pointer {"k":"touch","v":{"t":"scale","v":120}})",
                               R"(pointer {"k":"touch","v":{"t":"scale","v":-500}})",
                               R"(pointer {"k":"touch","v":{"t":"scale","v":0}})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "7"})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "20"})",
                               R"(mouse {"type": "trackpad", "x": "-4", "y": "0"})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "2"})",
                               R"(pointer {"k":"touch","v":{"t":"scale","v":0}})",
                               R"(mouse {"type": "wheel", "x": "0", "y": "-1"})",
                           }));
  EXPECT_FALSE(m.flingActive);
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

TEST_F(TrackpadInput, PeerPlatformsAndSubUnitPans) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  m.onPointerPanZoomStart({});
  update(m, {0.3, 0.05});
  update(m, {0.05, 0.05});
  update(m, {0, 0}, 1.05);  // pinch steps of 50 then 70
  update(m, {0, 0}, 1.12);
  update(m, {0, 9}, 1.12);  // the scale stayed: a pan
  b.ffiModel().pi().platform = QStringLiteral("Windows");
  update(m, {0, 4}, 1.12);
  b.ffiModel().pi().platform = QStringLiteral("Linux");
  for (int i = 0; i < 7; ++i) update(m, {0, 5}, 1.12);  // 0.3 a time: a unit on the 4th and the 7th
  EXPECT_NEAR(m.trackpadRemainder.y(), 0.1, 1e-9);
  EXPECT_EQ(lines(sent()), lines({
                               R"(mouse {"type": "trackpad", "x": "1", "y": "0"})",
                               R"(pointer {"k":"touch","v":{"t":"scale","v":50}})",
                               R"(pointer {"k":"touch","v":{"t":"scale","v":70}})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "9"})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "10"})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "1"})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "1"})",
                           }));
  // The remainder carries over into the next gesture.
  m.onPointerPanZoomEnd({});
  m.onPointerPanZoomStart({});
  EXPECT_NEAR(m.trackpadRemainder.y(), 0.1, 1e-9);
}

TEST_F(TrackpadInput, FlingRepeatsTheLiftOffDeltaWithDecay) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  m.onPointerPanZoomStart({});
  update(m, {0, 10});
  m.onPointerPanZoomEnd({});
  EXPECT_TRUE(m.flingActive);
  EXPECT_EQ(m.trackpadLastDelta, QPointF());
  EXPECT_EQ(lines(sent()), lines({R"(mouse {"type": "trackpad", "x": "0", "y": "10"})",
                                  R"(pointer {"k":"touch","v":{"t":"scale","v":0}})"}));
  clock_.advance(29);
  EXPECT_TRUE(sent().isEmpty());
  clock_.advance(1);
  EXPECT_EQ(lines(sent()), lines({R"(mouse {"type": "trackpad", "x": "0", "y": "9"})"}));
  clock_.advance(60);
  EXPECT_EQ(sent().size(), 2);
  clock_.advance(10'000);
  const QStringList rest = sent();
  // 10 x 0.97^n truncated: 75 steps in all down to 1, then the fling ends by itself.
  ASSERT_EQ(rest.size(), 72);
  EXPECT_EQ(rest.front().toStdString(), R"(mouse {"type": "trackpad", "x": "0", "y": "8"})");
  EXPECT_EQ(rest.back().toStdString(), R"(mouse {"type": "trackpad", "x": "0", "y": "1"})");
  EXPECT_FALSE(m.flingActive);
  EXPECT_EQ(clock_.pendingWaits(), 0);
  for (qint64 w : clock_.waits) EXPECT_EQ(w, 30);

  // A lift-off at exactly the threshold starts none.
  m.onPointerPanZoomStart({});
  update(m, {0, 2});
  m.onPointerPanZoomEnd({});
  EXPECT_FALSE(m.flingActive);
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

TEST_F(TrackpadInput, ATouchAPressOrLeavingStopsTheFling) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  auto fling = [&](QPointF d) {
    m.onPointerPanZoomStart({});
    update(m, d);
    m.onPointerPanZoomEnd({});
    clock_.advance(30);
    sent();
    ASSERT_TRUE(m.flingActive);
  };
  // A new touch: the pending step finds the fling stopped and ends it.
  fling({0, 40});
  m.onPointerPanZoomStart({});
  clock_.advance(30);
  EXPECT_TRUE(sent().isEmpty());
  EXPECT_FALSE(m.flingActive);
  m.onPointerPanZoomEnd({});
  sent();

  // A mouse press likewise.
  fling({-40, 0});
  m.onPointDownImage({QPointF(10, 10), input::kButtonLeft, input::PointerKind::mouse});
  clock_.advance(30);
  EXPECT_EQ(sent().filter(QStringLiteral("trackpad")), QStringList());
  EXPECT_FALSE(m.flingActive);
  m.onPointUpImage({QPointF(10, 10), 0, input::PointerKind::mouse});

  // Leaving the image drops the pending step; the fling stays marked until the next one ends.
  fling({0, -40});
  m.enterOrLeave(false);
  EXPECT_FALSE(m.flingTimerPending());
  clock_.advance(1000);
  EXPECT_TRUE(sent().filter(QStringLiteral("trackpad")).isEmpty());
  EXPECT_TRUE(m.flingActive);

  // The next lift-off stops the old fling without waiting on the clock and starts its own.
  const auto waitsBefore = clock_.waits.size();
  m.onPointerPanZoomStart({});
  update(m, {0, 30});
  m.onPointerPanZoomEnd({});
  EXPECT_EQ(clock_.waits.size(), waitsBefore + 1);  // only the new fling's first step
  clock_.advance(30);
  EXPECT_EQ(sent().last().toStdString(), R"(mouse {"type": "trackpad", "x": "0", "y": "29"})");
  m.waitLastFlingDone();
  EXPECT_TRUE(m.stopFling);
  EXPECT_FALSE(m.flingTimerPending());
  clock_.advance(1000);
  EXPECT_TRUE(sent().isEmpty());
}

TEST_F(TrackpadInput, TrackpadSpeedScalesPansAndTheThreshold) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  struct Row {
    const char* answer;
    int speed;
    double factor;
  };
  const Row rows[] = {{"5", 100, 1.0}, {"2000", 100, 1.0}, {"null", 100, 1.0}, {"10", 10, 0.1}, {"1000", 1000, 10.0},
                      {"50", 50, 0.5}};
  for (const Row& r : rows) {
    ASSERT_TRUE(script(QStringLiteral(R"({"session_get_trackpad_speed": {"answer": %1}})").arg(r.answer).toUtf8()));
    ASSERT_TRUE(await(m.updateTrackpadSpeed()).done);
    EXPECT_EQ(m.trackpadSpeed, r.speed) << r.answer;
    EXPECT_DOUBLE_EQ(m.trackpadSpeedFactor, r.factor) << r.answer;
  }
  ASSERT_TRUE(script("{}"));
  sent();
  m.onPointerPanZoomStart({});
  update(m, {0, 4});
  update(m, {0, 3});  // 1.5 at 50 %: beyond the halved threshold of 1
  m.onPointerPanZoomEnd({});
  EXPECT_TRUE(m.flingActive);
  clock_.advance(30);
  EXPECT_EQ(lines(sent()), lines({
                               R"(mouse {"type": "trackpad", "x": "0", "y": "2"})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "1"})",
                               R"(pointer {"k":"touch","v":{"t":"scale","v":0}})",
                               R"(mouse {"type": "trackpad", "x": "0", "y": "1"})",
                           }));
  clock_.advance(1000);
}

TEST_F(TrackpadInput, ViewOnlyCameraAndAndroidPeers) {
  FFI& b = inputBundle(&clock_);
  InputModel& m = b.inputModel();
  b.ffiModel().viewOnly = true;
  b.ffiModel().showMyCursor = true;  // still ignored
  m.onPointerSignalImage(QPointF(0, 3));
  m.onPointerPanZoomStart({});
  update(m, {0, 40}, 1.2);
  m.onPointerPanZoomEnd({});
  EXPECT_EQ(lines(sent()), lines({R"(pointer {"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_FALSE(m.flingActive);
  b.ffiModel().viewOnly = false;

  b.ffiModel().pi().platform = QStringLiteral("Android");
  m.modifiers.shift = true;  // pan events carry the modifier flags after "k" and "v"
  m.onPointerPanZoomStart({QPointF(10, 20), {}, 1.0});
  update(m, {3.7, -2.9}, 1.3);  // no pinch for Android; the delta is sent, not a position
  update(m, {0.05, 0.05});
  m.onPointerPanZoomEnd({QPointF(30, 25), {}, 1.0});
  EXPECT_EQ(lines(sent()), lines({
                               R"(pointer {"k":"touch","v":{"t":"pan_start","v":{"x":110,"y":70}},"shift":"true"})",
                               R"(pointer {"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}},"shift":"true"})",
                               R"(pointer {"k":"touch","v":{"t":"pan_end","v":{"x":130,"y":75}},"shift":"true"})",
                           }));
  EXPECT_FALSE(m.flingActive);

  b.ffiModel().pi().platform.clear();
  b.connType = ConnType::viewCamera;
  m.onPointerPanZoomStart({});
  update(m, {0, 40}, 1.2);
  m.onPointerPanZoomEnd({});
  EXPECT_TRUE(sent().isEmpty());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
