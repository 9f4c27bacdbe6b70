// Touch and pen gestures over the remote image turned into remote mouse input: taps click, double
// taps double-click, a long press or a two-finger tap right-clicks, one finger drags (or moves
// relatively in relative mouse mode), two fingers pinch and three fingers scroll. Mice and
// trackpads are left to the pointer path.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTouchEvent>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "models/input_gesture_arena.h"
#include "models/input_timers.h"
#include "models/input_trackpad.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::input {

inline constexpr double kThreeFingerDivisor = 4;

// What the gestures act on: the cursor model, the session's state and the input model's actions.
class TouchActions {
 public:
  virtual ~TouchActions() = default;
  // The cursor model's move to a local point; whether it moved.
  virtual QCoro::Task<bool> move(QPointF local) = 0;
  virtual bool isInRemoteRect(QPointF local) const = 0;
  virtual bool shouldBlock(QPointF local) const = 0;
  virtual bool lastMoveBlocked() const = 0;
  virtual QCoro::Task<void> updatePan(QPointF delta, QPointF local, bool touchMode) = 0;
  virtual void clearRemoteWindowCoords() = 0;
  virtual QCoro::Task<void> trySetRemoteWindowCoords() = 0;
  virtual QString peerPlatform() const = 0;
  virtual bool touchMode() const = 0;
  virtual bool relativeMouseMode() const = 0;
  // Button masks of the pointer path (kButtonLeft, kButtonRight).
  virtual QCoro::Task<void> tapDown(int button) = 0;
  virtual QCoro::Task<void> tapUp(int button) = 0;
  virtual QCoro::Task<void> tap(int button) = 0;
  virtual QCoro::Task<void> scroll(int step) = 0;
  virtual QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy) = 0;
  // session_send_pointer with a touch scale step.
  virtual QCoro::Task<void> sendTouchScale(int step) = 0;
};

// The gesture detector of the remote image and its state.
class RawTouchGestureDetectorRegion : public QObject {
  Q_OBJECT
 public:
  RawTouchGestureDetectorRegion(TouchActions& actions, InputTimers& timers, bool isCamera = false);
  ~RawTouchGestureDetectorRegion() override;

  // One pointer's event in the region's local points.
  void handlePointer(const GesturePointer& e);

  const bool isCamera;
  std::optional<DeviceKind> lastDeviceKind;
  std::optional<TapDetails> lastTapDownDetails;
  QPointF lastTapPosition;
  std::optional<QPointF> tapDownGlobalPosition;
  QPointF longPressPosition;
  qint64 longPressTime = 0;
  QPointF doubleFingerTapPosition;
  bool panStarted = false;
  double verticalDragSum = 0;
  double lastTouchScale = 1.0;

  CustomTouchGestureRecognizer& customRecognizer() { return *custom_; }
  HoldTapMoveGestureRecognizer& holdTapRecognizer() { return *holdTap_; }

 private:
  bool touchBased() const { return lastDeviceKind && isTouchBased(*lastDeviceKind); }
  bool android() const;
  QCoro::Task<void> onTapUp(TapDetails d);
  QCoro::Task<void> onDoubleTapDown(TapDetails d);
  QCoro::Task<void> onDoubleTap();
  QCoro::Task<void> onLongPressDown(TapDetails d);
  QCoro::Task<void> onLongPress();
  QCoro::Task<void> onLongPressMoveUpdate(TapDetails d);
  QCoro::Task<void> onLongPressUp();
  QCoro::Task<void> onDoubleFinerTap();
  QCoro::Task<void> onOneFingerPanStart(ScaleUpdate u);
  QCoro::Task<void> onOneFingerPanUpdate(ScaleUpdate u);
  QCoro::Task<void> onOneFingerPanEnd();
  QCoro::Task<void> onTwoFingerScaleUpdate(ScaleUpdate u);
  QCoro::Task<void> onTwoFingerScaleEnd();
  void onThreeFingerVerticalDragUpdate(const ScaleUpdate& u);

  TouchActions& actions_;
  InputTimers& timers_;
  GestureArena arena_;
  PointerRouter router_;
  GestureContext ctx_{arena_, router_, timers_};
  std::vector<std::unique_ptr<GestureRecognizer>> recognizers_;
  CustomTouchGestureRecognizer* custom_ = nullptr;
  HoldTapMoveGestureRecognizer* holdTap_ = nullptr;
  QPointF lastCustomFocal_;
};

// The touch-screen or pen kind of a Qt pointing device.
DeviceKind deviceKindOf(const QPointingDevice* device);
// Hands the points of a touch event to the region; `origin` is the region's top-left in the
// window (scene) coordinates of the points.
void dispatchTouchEvent(RawTouchGestureDetectorRegion& region, const QTouchEvent& e, QPointF origin = {});

// The actions over a session bundle: moves through its cursor model, buttons, wheel steps,
// relative moves and scale steps to the core.
class BundleTouchActions final : public TouchActions {
 public:
  explicit BundleTouchActions(model::FFI& bundle);
  QCoro::Task<bool> move(QPointF local) override;
  bool isInRemoteRect(QPointF local) const override;
  bool shouldBlock(QPointF local) const override;
  bool lastMoveBlocked() const override;
  QCoro::Task<void> updatePan(QPointF delta, QPointF local, bool touchMode) override;
  void clearRemoteWindowCoords() override;
  QCoro::Task<void> trySetRemoteWindowCoords() override;
  QString peerPlatform() const override;
  bool touchMode() const override;
  bool relativeMouseMode() const override;
  QCoro::Task<void> tapDown(int button) override;
  QCoro::Task<void> tapUp(int button) override;
  QCoro::Task<void> tap(int button) override;
  QCoro::Task<void> scroll(int step) override;
  QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy) override;
  QCoro::Task<void> sendTouchScale(int step) override;

 private:
  bool mayClick() const;
  QCoro::Task<void> sendMouse(QString msg);
  QPointer<model::FFI> bundle_;
  double remainderX_ = 0, remainderY_ = 0;
};

}  // namespace kestrine::ui::input
