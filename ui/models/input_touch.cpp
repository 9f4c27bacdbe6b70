#include "models/input_touch.h"

#include <QPointingDevice>

#include <cmath>

#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "utils/native_model.h"
#include "models/input_pointer.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "models/session/input_messages.h"

namespace kestrine::ui::input {

namespace {
// Handlers run as tasks that nobody waits for; each awaits its own steps in order.
void detach(QCoro::Task<void> task) { (void)task; }
}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(TouchActions& actions, InputTimers& timers,
                                                             bool camera)
    : isCamera(camera), actions_(actions), timers_(timers) {
  auto tap = std::make_unique<TapRecognizer>(ctx_);
  tap->onTapDown = [this](const TapDetails& d) {
    lastDeviceKind = d.kind;
    tapDownGlobalPosition = d.global;
    if (!touchBased()) return;
    lastTapPosition = d.local;
    lastTapDownDetails = d;
  };
  tap->onTapUp = [this](const TapDetails& d) { detach(onTapUp(d)); };
  tap->onTap = [] {};

  auto doubleTap = std::make_unique<DoubleTapRecognizer>(ctx_);
  doubleTap->onDoubleTapDown = [this](const TapDetails& d) { detach(onDoubleTapDown(d)); };
  doubleTap->onDoubleTap = [this] { detach(onDoubleTap()); };

  auto longPress = std::make_unique<LongPressRecognizer>(ctx_);
  longPress->onLongPressDown = [this](const TapDetails& d) { detach(onLongPressDown(d)); };
  longPress->onLongPress = [this] { detach(onLongPress()); };
  longPress->onLongPressMoveUpdate = [this](const TapDetails& d) { detach(onLongPressMoveUpdate(d)); };
  longPress->onLongPressUp = [this] { detach(onLongPressUp()); };

  // Recognised, so it takes part in the arena, but a tap-then-hold drag does nothing here.
  auto holdTap = std::make_unique<HoldTapMoveGestureRecognizer>(ctx_);
  holdTap->onHoldDragStart = [](DeviceKind) {};
  holdTap->onHoldDragUpdate = [](const GesturePointer&, QPointF) {};
  holdTap->onHoldDragEnd = [] {};
  holdTap_ = holdTap.get();

  auto twoFingers = std::make_unique<DoubleFingerTapRecognizer>(ctx_);
  twoFingers->onDoubleFinerTapDown = [this](const TapDetails& d) {
    lastDeviceKind = d.kind;
    if (touchBased()) doubleFingerTapPosition = d.local;
  };
  twoFingers->onDoubleFinerTap = [this](DeviceKind kind) {
    lastDeviceKind = kind;
    detach(onDoubleFinerTap());
  };

  auto custom = std::make_unique<CustomTouchGestureRecognizer>(ctx_);
  custom->onOneFingerPanStart = [this](const ScaleUpdate& u) { detach(onOneFingerPanStart(u)); };
  custom->onOneFingerPanUpdate = [this](const ScaleUpdate& u) { detach(onOneFingerPanUpdate(u)); };
  custom->onOneFingerPanEnd = [this] { detach(onOneFingerPanEnd()); };
  custom->onOneFingerPanCancel = [this] { panStarted = false; };
  custom->onTwoFingerScaleStart = [this](const ScaleUpdate&) {
    lastTapDownDetails.reset();
    lastTouchScale = 1.0;
  };
  custom->onTwoFingerScaleUpdate = [this](const ScaleUpdate& u) { detach(onTwoFingerScaleUpdate(u)); };
  custom->onTwoFingerScaleEnd = [this] { detach(onTwoFingerScaleEnd()); };
  // Decided when the detector is made, as the peer is known then.
  if (!android())
    custom->onThreeFingerVerticalDragUpdate = [this](const ScaleUpdate& u) { onThreeFingerVerticalDragUpdate(u); };
  custom_ = custom.get();

  recognizers_.push_back(std::move(tap));
  recognizers_.push_back(std::move(doubleTap));
  recognizers_.push_back(std::move(longPress));
  recognizers_.push_back(std::move(holdTap));
  recognizers_.push_back(std::move(twoFingers));
  recognizers_.push_back(std::move(custom));
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  // The recognisers' timers and arena entries go before the arena they point into.
  recognizers_.clear();
}

bool RawTouchGestureDetectorRegion::android() const { return actions_.peerPlatform() == QLatin1String("Android"); }

void RawTouchGestureDetectorRegion::handlePointer(const GesturePointer& e) {
  if (e.phase == GesturePointer::Phase::down)
    for (auto& r : recognizers_) r->addPointer(e);
  router_.route(e);
  if (e.phase == GesturePointer::Phase::down) {
    arena_.close(e.pointer);
  } else if (e.phase == GesturePointer::Phase::up || e.phase == GesturePointer::Phase::cancel) {
    arena_.sweep(e.pointer);
  }
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTapUp(TapDetails d) {
  const std::optional<TapDetails> pending = std::exchange(lastTapDownDetails, std::nullopt);
  if (!touchBased()) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  auto move = actions_.move(d.local);
  if (!co_await std::move(move) || !self) co_return;
  if (pending && !panStarted) {
    auto down = actions_.tapDown(kButtonLeft);
    co_await std::move(down);
    if (!self) co_return;
    auto up = actions_.tapUp(kButtonLeft);
    co_await std::move(up);
  }
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTapDown(TapDetails d) {
  lastDeviceKind = d.kind;
  if (!touchBased()) co_return;
  lastTapPosition = d.local;
  auto move = actions_.move(d.local);
  co_await std::move(move);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTap() {
  if (!touchBased()) co_return;
  if (actions_.touchMode() && actions_.lastMoveBlocked()) co_return;
  if (!actions_.isInRemoteRect(lastTapPosition)) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  auto first = actions_.tap(kButtonLeft);
  co_await std::move(first);
  if (!self) co_return;
  auto second = actions_.tap(kButtonLeft);
  co_await std::move(second);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressDown(TapDetails d) {
  lastDeviceKind = d.kind;
  if (!touchBased()) co_return;
  lastTapPosition = d.local;
  longPressPosition = d.local;
  if (!actions_.isInRemoteRect(d.local)) co_return;
  longPressTime = timers_.nowMs();
  if (!android()) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  auto move = actions_.move(d.local);
  co_await std::move(move);
  if (!self) co_return;
  auto down = actions_.tapDown(kButtonLeft);
  co_await std::move(down);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPress() {
  if (!touchBased() || android()) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  auto move = actions_.move(longPressPosition);
  if (!co_await std::move(move) || !self) co_return;
  auto tap = actions_.tap(kButtonRight);
  co_await std::move(tap);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(TapDetails d) {
  if (!touchBased() || !android() || !actions_.isInRemoteRect(d.local)) co_return;
  auto move = actions_.move(d.local);
  co_await std::move(move);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressUp() {
  if (!touchBased()) co_return;
  auto up = actions_.tapUp(kButtonLeft);
  co_await std::move(up);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleFinerTap() {
  if (!touchBased() || !actions_.isInRemoteRect(doubleFingerTapPosition)) co_return;
  auto tap = actions_.tap(kButtonRight);
  co_await std::move(tap);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanStart(ScaleUpdate u) {
  const std::optional<TapDetails> pending = std::exchange(lastTapDownDetails, std::nullopt);
  lastDeviceKind = u.kind;
  if (!touchBased()) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  if (pending) {
    auto move = actions_.move(pending->local);
    co_await std::move(move);
    if (!self) co_return;
  }
  if (actions_.shouldBlock(u.localFocalPoint) || !actions_.isInRemoteRect(u.localFocalPoint)) co_return;
  panStarted = true;
  detach(actions_.trySetRemoteWindowCoords());
  if (timers_.nowMs() - longPressTime < kLongPressTimeoutMs) {
    auto move = actions_.move(longPressPosition);
    co_await std::move(move);
    if (!self) co_return;
  }
  if (!actions_.relativeMouseMode()) {
    auto down = actions_.tapDown(kButtonLeft);
    co_await std::move(down);
    if (!self) co_return;
  }
  auto move = actions_.move(u.localFocalPoint);
  co_await std::move(move);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(ScaleUpdate u) {
  if (!touchBased() || actions_.shouldBlock(u.localFocalPoint) || !panStarted) co_return;
  if (actions_.relativeMouseMode()) {
    auto move = actions_.sendMobileRelativeMouseMove(u.focalPointDelta.x(), u.focalPointDelta.y());
    co_await std::move(move);
  } else {
    auto pan = actions_.updatePan(u.focalPointDelta, u.localFocalPoint, actions_.touchMode());
    co_await std::move(pan);
  }
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanEnd() {
  panStarted = false;
  if (!touchBased()) co_return;
  actions_.clearRemoteWindowCoords();
  if (actions_.relativeMouseMode()) co_return;
  auto up = actions_.tapUp(kButtonLeft);
  co_await std::move(up);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(ScaleUpdate u) {
  if (!touchBased()) co_return;
  const int step = pinchStep(u.scale, lastTouchScale);
  lastTouchScale = u.scale;
  if (step == 0 || isCamera) co_return;
  auto send = actions_.sendTouchScale(step);
  co_await std::move(send);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd() {
  if (!touchBased() || isCamera) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  auto send = actions_.sendTouchScale(0);
  co_await std::move(send);
  if (!self) co_return;
  auto up = actions_.tapUp(kButtonLeft);
  co_await std::move(up);
}

void RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(const ScaleUpdate& u) {
  verticalDragSum += u.focalPointDelta.y() / kThreeFingerDivisor;
  if (verticalDragSum > 1) {
    detach(actions_.scroll(1));
    verticalDragSum = 0;
  } else if (verticalDragSum < -1) {
    detach(actions_.scroll(-1));
    verticalDragSum = 0;
  }
}

// ---- Qt -----------------------------------------------------------------------------------------

DeviceKind deviceKindOf(const QPointingDevice* device) {
  if (device == nullptr) return DeviceKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen: return DeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad: return DeviceKind::trackpad;
    case QInputDevice::DeviceType::Mouse: return DeviceKind::mouse;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? DeviceKind::invertedStylus
                                                                           : DeviceKind::stylus;
    default: return DeviceKind::unknown;
  }
}

void dispatchTouchEvent(RawTouchGestureDetectorRegion& region, const QTouchEvent& e, QPointF origin) {
  const DeviceKind kind = deviceKindOf(e.pointingDevice());
  for (const QEventPoint& p : e.points()) {
    GesturePointer g;
    g.pointer = p.id();
    g.local = p.scenePosition() - origin;
    g.global = p.globalPosition();
    g.kind = kind;
    g.buttons = kPrimaryButton;
    switch (p.state()) {
      case QEventPoint::State::Pressed: g.phase = GesturePointer::Phase::down; break;
      case QEventPoint::State::Updated: g.phase = GesturePointer::Phase::move; break;
      case QEventPoint::State::Released: g.phase = GesturePointer::Phase::up; break;
      default: continue;  // stationary points carry nothing new
    }
    if (e.type() == QEvent::TouchCancel) g.phase = GesturePointer::Phase::cancel;
    region.handlePointer(g);
  }
}

// ---- the session's actions ---------------------------------------------------------------------

BundleTouchActions::BundleTouchActions(model::FFI& bundle) : bundle_(&bundle) {}

QCoro::Task<bool> BundleTouchActions::move(QPointF local) {
  if (!bundle_) co_return false;
  auto moved = bundle_->cursorModel().move(local.x(), local.y());
  co_return co_await std::move(moved);
}
bool BundleTouchActions::isInRemoteRect(QPointF local) const {
  return bundle_ && bundle_->cursorModel().isInRemoteRect(local);
}
bool BundleTouchActions::shouldBlock(QPointF local) const {
  return bundle_ && bundle_->cursorModel().shouldBlock(local.x(), local.y());
}
bool BundleTouchActions::lastMoveBlocked() const { return bundle_ && bundle_->cursorModel().blocked; }
QCoro::Task<void> BundleTouchActions::updatePan(QPointF delta, QPointF local, bool touchMode) {
  if (!bundle_) co_return;
  auto pan = bundle_->cursorModel().updatePan(delta, local, touchMode);
  co_await std::move(pan);
}
void BundleTouchActions::clearRemoteWindowCoords() {
  if (bundle_) bundle_->cursorModel().clearRemoteWindowCoords();
}
QCoro::Task<void> BundleTouchActions::trySetRemoteWindowCoords() {
  if (!bundle_) co_return;
  auto fetch = bundle_->cursorModel().trySetRemoteWindowCoords();
  co_await std::move(fetch);
}
QString BundleTouchActions::peerPlatform() const { return bundle_ ? bundle_->ffiModel().pi().platform : QString(); }
bool BundleTouchActions::touchMode() const { return bundle_ && bundle_->ffiModel().touchMode; }
bool BundleTouchActions::relativeMouseMode() const {
  return bundle_ && bundle_->inputModel().relativeMouseMode.value();
}

bool BundleTouchActions::mayClick() const {
  return bundle_ && bundle_->inputModel().keyboardPerm() && bundle_->connType != model::ConnType::viewCamera;
}

QCoro::Task<void> BundleTouchActions::sendMouse(QString msg) {
  if (!bundle_ || bundle_->env().platform == nullptr || !bundle_->platform().isBound()) co_return;
  auto send = bundle_->platform().bind().sessionSendMouse(bundle_->sessionId, msg);
  co_await std::move(send);
}

QCoro::Task<void> BundleTouchActions::tapDown(int button) {
  if (!mayClick()) co_return;
  auto send = sendMouse(bundle_->inputModel().modify(relativeButton(true, wireButtonName(button))));
  co_await std::move(send);
}

QCoro::Task<void> BundleTouchActions::tapUp(int button) {
  if (!mayClick()) co_return;
  auto send = sendMouse(bundle_->inputModel().modify(relativeButton(false, wireButtonName(button))));
  co_await std::move(send);
}

QCoro::Task<void> BundleTouchActions::tap(int button) {
  auto down = tapDown(button);
  co_await std::move(down);
  auto up = tapUp(button);
  co_await std::move(up);
}

QCoro::Task<void> BundleTouchActions::scroll(int step) {
  if (!bundle_ || bundle_->connType == model::ConnType::viewCamera) co_return;
  auto send = sendMouse(bundle_->inputModel().modify(session::orderedMessage(
      {{QStringLiteral("id"), bundle_->id}, {QStringLiteral("type"), QStringLiteral("wheel")},
       {QStringLiteral("y"), QString::number(step)}})));
  co_await std::move(send);
}

QCoro::Task<void> BundleTouchActions::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!mayClick() || !bundle_->inputModel().relativeMouse().isSupported() || !relativeMouseMode()) co_return;
  const double ax = remainderX_ + dx, ay = remainderY_ + dy;
  const double x = std::trunc(ax), y = std::trunc(ay);
  remainderX_ = ax - x;
  remainderY_ = ay - y;
  if (x == 0 && y == 0) co_return;
  auto send =
      sendMouse(bundle_->inputModel().modify(relativeMove(static_cast<int>(x), static_cast<int>(y))));
  co_await std::move(send);
}

QCoro::Task<void> BundleTouchActions::sendTouchScale(int step) {
  if (!bundle_ || bundle_->env().platform == nullptr || !bundle_->platform().isBound()) co_return;
  auto send = bundle_->platform().bind().sessionSendPointer(bundle_->sessionId, session::touchScale(step));
  co_await std::move(send);
}

}  // namespace kestrine::ui::input
