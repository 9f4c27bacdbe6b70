#include "models/input_relative_mouse.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <exception>

#include "utils/host_channel.h"
#include "models/input_model.h"
#include "models/session/input_messages.h"

namespace kestrine::ui::input {

Q_LOGGING_CATEGORY(lcRelMouse, "kestrine.ui.input.relmouse")

namespace {

QString errorOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy, int maxDelta) {
  accX_ += dx;
  accY_ += dy;
  const double wholeX = std::trunc(accX_);
  const double wholeY = std::trunc(accY_);
  if (wholeX == 0 && wholeY == 0) return std::nullopt;
  const int x = static_cast<int>(std::clamp(wholeX, -static_cast<double>(maxDelta), static_cast<double>(maxDelta)));
  const int y = static_cast<int>(std::clamp(wholeY, -static_cast<double>(maxDelta), static_cast<double>(maxDelta)));
  accX_ -= x;
  accY_ -= y;
  return RelativeMouseDelta{x, y};
}

double relativeEdgeThreshold(QSizeF size) {
  return std::clamp(std::min(size.width(), size.height()) * 0.1, 20.0, 100.0);
}

bool nearImageEdge(QPointF p, QSizeF size) {
  const double t = relativeEdgeThreshold(size);
  return p.x() < t || p.y() < t || p.x() > size.width() - t || p.y() > size.height() - t;
}

QString relativeEnableMarker() {
  return session::orderedMessage({{QStringLiteral("relative_mouse_mode"), QStringLiteral("1")},
                                  {QStringLiteral("type"), QStringLiteral("move_relative")},
                                  {QStringLiteral("x"), QStringLiteral("0")},
                                  {QStringLiteral("y"), QStringLiteral("0")}});
}

QString relativeDisableMarker() {
  return session::orderedMessage({{QStringLiteral("relative_mouse_mode"), QStringLiteral("0")}});
}

QString relativeMove(int dx, int dy) {
  return session::orderedMessage({{QStringLiteral("type"), QStringLiteral("move_relative")},
                                  {QStringLiteral("x"), QString::number(dx)},
                                  {QStringLiteral("y"), QString::number(dy)}});
}

QString relativeButton(bool down, const QString& buttonName) {
  return session::orderedMessage(
      {{QStringLiteral("type"), down ? QStringLiteral("down") : QStringLiteral("up")},
       {QStringLiteral("buttons"), buttonName}});
}

// ---- native capture ---------------------------------------------------------------------------

NativeRelativeMouse::NativeRelativeMouse(HostChannel* channel) : channel_(channel) {}

NativeRelativeMouse::~NativeRelativeMouse() {
  if (channel_ && handlerId_ != 0) channel_->removeMethodCallHandler(handlerId_);
}

QCoro::Task<NativeRelativeMouse::Answer> NativeRelativeMouse::request(RelativeMouseModel* model) {
  if (!channel_) co_return Answer::unavailable;
  if (handlerId_ == 0)
    handlerId_ = channel_->addMethodCallHandler(
        [this](const QString& method, const QVariantMap& args) { onMethodCall(method, args); });
  if (owner_ && owner_ != model) {
    qCInfo(lcRelMouse) << "[RelMouse] Another model already has native relative mouse mode active";
    co_return Answer::refused;
  }
  QPointer<RelativeMouseModel> who(model);
  try {
    ZqPlatformChannel calls(*channel_);
    auto call = calls.enableNativeRelativeMouseMode();
    const std::optional<bool> answer = co_await std::move(call);
    if (!answer) co_return Answer::unavailable;
    if (!*answer || !who) co_return Answer::refused;
    owner_ = who;
    co_return Answer::granted;
  } catch (const std::exception& e) {
    qCWarning(lcRelMouse).noquote() << "[RelMouse] Failed to enable native relative mouse mode: " + errorOf(e);
    co_return Answer::refused;
  }
}

QCoro::Task<void> NativeRelativeMouse::release(RelativeMouseModel* model) {
  if (!channel_ || !owner_ || owner_ != model) co_return;
  try {
    ZqPlatformChannel calls(*channel_);
    auto call = calls.disableNativeRelativeMouseMode();
    co_await std::move(call);
  } catch (const std::exception& e) {
    qCWarning(lcRelMouse).noquote() << "[RelMouse] Failed to disable native relative mouse mode: " + errorOf(e);
  }
  if (owner_ == model) owner_ = nullptr;
}

void NativeRelativeMouse::onMethodCall(const QString& method, const QVariantMap& args) {
  if (method != QLatin1String("onMouseDelta") || !owner_ || !owner_->relativeMouseMode.value()) return;
  const QVariant dx = args.value(QStringLiteral("dx"));
  const QVariant dy = args.value(QStringLiteral("dy"));
  bool okX = false, okY = false;
  const int x = dx.toInt(&okX);
  const int y = dy.toInt(&okY);
  if (!okX || !okY) return;  // deltas arrive as integers; anything else is not motion
  owner_->sendNativeDelta(x, y);
}

// ---- the model --------------------------------------------------------------------------------

RelativeMouseModel::RelativeMouseModel(QString sid, utils::ObservableFlag& mode, Hooks hooks, InputTimers& timers,
                                       NativeRelativeMouse* native)
    : sessionId(std::move(sid)),
      relativeMouseMode(mode),
      hooks_(std::move(hooks)),
      timers_(timers),
      native_(native),
      flushTimer_(timers) {}

RelativeMouseModel::~RelativeMouseModel() = default;

bool RelativeMouseModel::permitted() const { return hooks_.getKeyboardPerm() && !hooks_.getIsViewCamera(); }

bool RelativeMouseModel::isSupported() const {
  const QString version = hooks_.getPeerVersion();
  if (hooks_.getPeerPlatform() == QLatin1String("Linux") || version.isEmpty()) return false;
  return hooks_.versionCmp(version, QStringLiteral("1.4.5")) >= 0;
}

// Tasks start at once and run on after their handle goes; nobody waits for these.
void RelativeMouseModel::fireAndForget(QCoro::Task<bool> task) { (void)task; }
void RelativeMouseModel::fireAndForget(QCoro::Task<void> task) { (void)task; }

QCoro::Task<bool> RelativeMouseModel::sendMouseMessage(QString message, bool bypassKeyboardPerm,
                                                       bool disableRelativeOnError) {
  if ((!bypassKeyboardPerm && !hooks_.getKeyboardPerm()) || hooks_.getIsViewCamera()) co_return false;
  QPointer<RelativeMouseModel> self(this);
  try {
    auto send = hooks_.sendMouse(hooks_.modifyMouseMessage(message));
    co_await std::move(send);
    co_return true;
  } catch (const std::exception& e) {
    qCWarning(lcRelMouse).noquote() << "[RelMouse] Error sending mouse message: " + errorOf(e);
    if (self && disableRelativeOnError && relativeMouseMode.value()) disableWithCleanup();
    co_return false;
  }
}

bool RelativeMouseModel::setRelativeMouseMode(bool enabled) {
  if (!enabled) {
    ++enableSequence_;  // an enable still waiting for the host must not turn the mode back on
    fireAndForget(sendMouseMessage(relativeDisableMarker(), true, false));
    if (native_) fireAndForget(native_->release(this));
    relativeMouseMode.set(false);
    resetState();
    if (onDisabled) onDisabled();
    return true;
  }
  if (!permitted()) return false;
  if (!imageWidgetSize_) {
    hooks_.showToast(QStringLiteral("rel-mouse-not-ready-tip"), false);
    return false;
  }
  if (!isSupported()) {
    hooks_.showToast(QStringLiteral("rel-mouse-not-supported-peer-tip"), false);
    return false;
  }
  fireAndForget(enable(++enableSequence_));
  return true;
}

QCoro::Task<void> RelativeMouseModel::enable(int sequence) {
  QPointer<RelativeMouseModel> self(this);
  // Without a native capture on this platform the software lock holds the pointer.
  NativeRelativeMouse::Answer answer = NativeRelativeMouse::Answer::unavailable;
  if (native_) {
    auto request = native_->request(this);
    answer = co_await std::move(request);
  }
  if (!self || disposed_ || enableSequence_ != sequence) {
    if (self && answer == NativeRelativeMouse::Answer::granted && enableSequence_ != sequence && native_ &&
        !relativeMouseMode.value())
      fireAndForget(native_->release(this));
    co_return;
  }
  if (answer == NativeRelativeMouse::Answer::refused) co_return;
  auto complete = completeEnable();
  co_await std::move(complete);
}

QCoro::Task<void> RelativeMouseModel::completeEnable() {
  relativeMouseMode.set(true);
  hooks_.showToast(QStringLiteral("rel-mouse-exit-{Cmd+G}-tip"), true);
  auto send = sendMouseMessage(relativeEnableMarker(), false, false);
  if (!co_await std::move(send)) qCWarning(lcRelMouse) << "[RelMouse] Failed to send enable marker: not sent";
}

void RelativeMouseModel::performCleanupCore() {
  ++enableSequence_;  // an enable still waiting for the host must not turn the mode back on
  fireAndForget(sendMouseMessage(relativeDisableMarker(), true, false));
  if (native_) fireAndForget(native_->release(this));
  resetState();
}

void RelativeMouseModel::disableWithCleanup() {
  performCleanupCore();
  relativeMouseMode.set(false);
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::resetState() {
  flushTimer_.stop();
  if (pendingDx_ != 0 || pendingDy_ != 0) {
    const QString move = relativeMove(pendingDx_, pendingDy_);
    pendingDx_ = pendingDy_ = 0;
    fireAndForget(sendMouseMessage(move, false, false));
  }
  accumulator_.reset();
  pointerLockCenterLocal_.reset();
  pointerLockCenterScreen_.reset();
  pointerRegionTopLeftGlobal_.reset();
  lastPointerPosition_.reset();
  skipNextDelta_ = false;
  recentering_ = false;
  hooks_.setPointerInImage(false);
}

void RelativeMouseModel::toggleRelativeMouseMode() {
  const qint64 now = timers_.nowMs();
  if (lastToggleTime_ && now - *lastToggleTime_ <= kRelativeToggleMinMs - 1) return;
  lastToggleTime_ = now;
  setRelativeMouseMode(!relativeMouseMode.value());
}

bool RelativeMouseModel::handleKeyEvent(const KeyEvent& e, bool /*alt*/, bool meta, bool /*ctrl*/) {
  if (!permitted() || !relativeMouseMode.value()) return false;
  if (e.kind != KeyKind::down || e.logicalKey != kLogicalKeyG || !meta) return false;
  setRelativeMouseMode(false);
  return true;
}

bool RelativeMouseModel::handleRawKeyEvent(const RawKeyEvent& e) {
  if (!permitted() || !relativeMouseMode.value()) return false;
  if (!e.down || e.logicalKey != kLogicalKeyG || !e.data.meta) return false;
  setRelativeMouseMode(false);
  return true;
}

QCoro::Task<void> RelativeMouseModel::updatePointerLockCenter() {
  const std::optional<LockGeometry> g = hooks_.lockGeometry ? hooks_.lockGeometry() : std::nullopt;
  if (!g || !(g->frame.width() > 0 && g->frame.height() > 0) || !imageWidgetSize_) {
    if (!g) qCWarning(lcRelMouse) << "[RelMouse] No view available for coordinate calculation";
    if (relativeMouseMode.value()) disableWithCleanup();
    co_return;
  }
  const QPointF centre(imageWidgetSize_->width() / 2, imageWidgetSize_->height() / 2);
  pointerLockCenterLocal_ = centre;
  if (pointerRegionTopLeftGlobal_ && g->devicePixelRatio > 0) {
    const QPointF p = *pointerRegionTopLeftGlobal_ + centre;
    pointerLockCenterScreen_ =
        QPointF(g->frame.left() + p.x(),
                g->frame.top() + (g->frame.height() - g->viewHeight / g->devicePixelRatio) + p.y());
  } else {
    pointerLockCenterScreen_ = g->frame.center();
  }
}

QCoro::Task<void> RelativeMouseModel::recenterMouse() {
  if (recentering_) co_return;
  if (!relativeMouseMode.value() || !hooks_.getPointerInImage() || !pointerLockCenterScreen_) co_return;
  recentering_ = true;
  QPointer<RelativeMouseModel> self(this);
  auto stillWanted = [self] { return self && self->relativeMouseMode.value() && self->hooks_.getPointerInImage(); };
  bool moved = false;
  try {
    auto warp = hooks_.warpCursor(*pointerLockCenterScreen_, stillWanted);
    moved = co_await std::move(warp);
  } catch (const std::exception& e) {
    qCWarning(lcRelMouse).noquote() << "[RelMouse] Unexpected error in _recenterMouse: " + errorOf(e);
  }
  if (!self) co_return;
  recentering_ = false;
  if (!stillWanted()) co_return;
  if (moved) {
    skipNextDelta_ = true;
    co_return;
  }
  disableWithCleanup();
  hooks_.showToast(QStringLiteral("rel-mouse-lock-failed-tip"), false);
}

void RelativeMouseModel::recenterIfNearEdge() {
  if (!lastPointerPosition_ || !imageWidgetSize_) return;
  if (nearImageEdge(*lastPointerPosition_, *imageWidgetSize_)) fireAndForget(recenterMouse());
}

QCoro::Task<void> RelativeMouseModel::lockCenterThenRecenter() {
  QPointer<RelativeMouseModel> self(this);
  auto update = updatePointerLockCenter();
  co_await std::move(update);
  if (!self) co_return;
  auto recenter = recenterMouse();
  co_await std::move(recenter);
}

QCoro::Task<void> RelativeMouseModel::ensurePointerLockEngaged() {
  if (!relativeMouseMode.value()) co_return;
  hooks_.setPointerInImage(true);
  if (pointerLockCenterLocal_ && pointerLockCenterScreen_) co_return;
  QPointer<RelativeMouseModel> self(this);
  try {
    auto engage = lockCenterThenRecenter();
    co_await std::move(engage);
  } catch (const std::exception& e) {
    qCWarning(lcRelMouse).noquote() << "[RelMouse] updatePointerLockCenter failed: " + errorOf(e);
    if (self) disableWithCleanup();
  }
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF position) {
  if (!relativeMouseMode.value()) return false;
  if (holdsNativeCapture()) return true;
  const bool skipBefore = skipNextDelta_;
  fireAndForget(ensurePointerLockEngaged());
  if (!relativeMouseMode.value()) return true;  // engaging failed and left the mode
  if (skipNextDelta_ && !skipBefore) {
    // The warp ran just now: the move it causes comes next and is the one to skip.
    lastPointerPosition_ = position;
    return true;
  }
  if (skipNextDelta_) {
    skipNextDelta_ = false;
    lastPointerPosition_ = position;
    return true;
  }
  const std::optional<QPointF> previous = lastPointerPosition_;
  lastPointerPosition_ = position;
  if (!previous) return true;
  const QPointF delta = position - *previous;
  if (delta.isNull()) return true;
  sendRelativeMouseMove(delta.x(), delta.y());
  return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const std::optional<RelativeMouseDelta> whole = accumulator_.add(dx, dy);
  if (!whole) return;
  pendingDx_ += whole->dx;
  pendingDy_ += whole->dy;
  if (!flushTimer_.active()) flushTimer_.start(kRelativeFlushMs, [this] { fireAndForget(flushPendingDelta()); });
}

QCoro::Task<void> RelativeMouseModel::flushPendingDelta() {
  if (pendingDx_ == 0 && pendingDy_ == 0) co_return;
  const QString move = relativeMove(pendingDx_, pendingDy_);
  pendingDx_ = pendingDy_ = 0;
  QPointer<RelativeMouseModel> self(this);
  auto send = sendMouseMessage(move);
  const bool sent = co_await std::move(send);
  if (self && sent) recenterIfNearEdge();
}

void RelativeMouseModel::sendNativeDelta(int dx, int dy) { fireAndForget(sendMouseMessage(relativeMove(dx, dy))); }

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition) {
  pointerRegionTopLeftGlobal_ = windowPosition - localPosition;
}

QCoro::Task<void> RelativeMouseModel::sendRelativeMouseButton(QVariantMap event) {
  if (!relativeMouseMode.value()) co_return;
  QPointer<RelativeMouseModel> self(this);
  auto engage = ensurePointerLockEngaged();
  co_await std::move(engage);
  if (!self) co_return;
  const QString type = event.value(QStringLiteral("type")).toString();
  bool down = false;
  if (type == QLatin1String("mousedown")) {
    down = true;
  } else if (type != QLatin1String("mouseup")) {
    co_return;
  }
  const QString name = wireButtonName(event.value(QStringLiteral("buttons")).toInt());
  if (name.isEmpty()) co_return;
  auto send = sendMouseMessage(relativeButton(down, name));
  co_await std::move(send);
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  imageWidgetSize_ = size;
  if (relativeMouseMode.value()) pointerLockCenterLocal_ = QPointF(size.width() / 2, size.height() / 2);
}

void RelativeMouseModel::onEnterOrLeaveImage(bool enter) {
  if (!relativeMouseMode.value()) return;
  hooks_.setPointerInImage(enter);
  if (enter && !holdsNativeCapture()) fireAndForget(lockCenterThenRecenter());
}

void RelativeMouseModel::onWindowBlur() {
  if (relativeMouseMode.value()) hooks_.setPointerInImage(false);
}

void RelativeMouseModel::onWindowFocus() {
  if (!relativeMouseMode.value()) return;
  if (holdsNativeCapture()) {
    hooks_.setPointerInImage(false);
  } else if (!imageWidgetSize_) {
    disableWithCleanup();
  } else {
    hooks_.setPointerInImage(false);
    fireAndForget(updatePointerLockCenter());
  }
}

void RelativeMouseModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  performCleanupCore();
  imageWidgetSize_.reset();
  lastToggleTime_.reset();
  relativeMouseMode.set(false);
  if (onDisabled) onDisabled();
  onDisabled = nullptr;
}

}  // namespace kestrine::ui::input
