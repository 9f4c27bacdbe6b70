#include "models/input_trackpad.h"

#include <QJsonObject>

#include <chrono>
#include <cmath>

#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"

namespace kestrine::ui::input {

namespace {

constexpr double kDeadZone = 0.2;
constexpr double kDominance = 1.6;
constexpr double kMinimumStep = 0.1;

int truncated(double v) { return static_cast<int>(std::trunc(v)); }

int minimumStep(double v) { return v > kMinimumStep ? 1 : (v < -kMinimumStep ? -1 : 0); }

}  // namespace

QPointF filterTrackpadDeltaAxis(QPointF d) {
  const double ax = std::abs(d.x()), ay = std::abs(d.y());
  if (ax < kDeadZone && ay < kDeadZone) return d;
  if (ay >= kDominance * ax) return QPointF(0, d.y());
  if (ax >= kDominance * ay) return QPointF(d.x(), 0);
  return d;
}

int pinchStep(double scale, double lastScale) { return truncated((scale - lastScale) * kPinchStepScale); }

QPoint trackpadScrollStep(QPointF d, bool linuxPeer, QPointF& remainder) {
  if (linuxPeer) {
    remainder += d * kLinuxPanScale;
    const QPoint whole(truncated(remainder.x()), truncated(remainder.y()));
    remainder -= QPointF(whole);
    return whole;
  }
  QPoint whole(truncated(d.x()), truncated(d.y()));
  if (whole.isNull()) {
    // A slow pan still moves, one unit at a time on its dominant axis.
    if (std::abs(d.x()) > std::abs(d.y())) {
      whole.setX(minimumStep(d.x()));
    } else {
      whole.setY(minimumStep(d.y()));
    }
  }
  return whole;
}

double flingThreshold(double speedFactor, bool windowsPeer) {
  return 2 * speedFactor * (windowsPeer ? kWindowsPanMultiplier : 1.0);
}

QPoint flingStep(QPointF decayed, bool linuxPeer) {
  const QPointF d = linuxPeer ? decayed * kLinuxPanScale : decayed;
  return QPoint(truncated(d.x()), truncated(d.y()));
}

}  // namespace kestrine::ui::input

namespace kestrine::ui::model {

using namespace input;

bool InputModel::isPeer(const char* platform) const { return peerPlatform() == QLatin1String(platform); }

void InputModel::sendTrackpad(QPoint step) {
  if (auto* core = this->core()) {
    auto sent = core->sessionSendMouse(sessionId, session::mouseTrackpad(step.x(), step.y()));
    (void)sent;
  }
}

void InputModel::onPointerPanZoomStart(const PanZoomEvent& e) {
  lastTrackpadScale = 1.0;
  stopFling = true;  // a new touch stops a running fling at its next step
  if (isViewOnly() || isCameraView()) return;
  if (isPeer("Android")) handlePointerEvent(QStringLiteral("pan_start"), e.position);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEvent& e) {
  if (isViewOnly() || isCameraView()) return;
  const bool android = isPeer("Android");
  if (!android) {
    const int step = pinchStep(e.scale, lastTrackpadScale);
    lastTrackpadScale = e.scale;
    if (step != 0) {
      if (auto* core = this->core()) {
        auto sent = core->sessionSendPointer(sessionId, session::touchScale(step));
        (void)sent;
      }
      return;  // a scale change sends no scroll
    }
  }
  QPointF d = e.panDelta * trackpadSpeedFactor;
  if (isPeer("Windows")) d *= kWindowsPanMultiplier;
  d = filterTrackpadDeltaAxis(d);
  trackpadLastDelta = d;
  const QPoint step = trackpadScrollStep(d, isPeer("Linux"), trackpadRemainder);
  if (step.isNull()) return;
  if (android) {
    handlePointerEvent(QStringLiteral("pan_update"), QPointF(step));
  } else {
    sendTrackpad(step);
  }
}

void InputModel::onPointerPanZoomEnd(const PanZoomEvent& e) {
  if (isCameraView()) return;
  if (isPeer("Android")) {
    handlePointerEvent(QStringLiteral("pan_end"), e.position);
    return;
  }
  // Ends any pinch at the peer; sent for view-only sessions too.
  if (auto* core = this->core()) {
    auto sent = core->sessionSendPointer(sessionId, session::touchScale(0));
    (void)sent;
  }
  waitLastFlingDone();
  stopFling = false;
  const double threshold = flingThreshold(trackpadSpeedFactor, isPeer("Windows"));
  if (std::abs(trackpadLastDelta.x()) > threshold || std::abs(trackpadLastDelta.y()) > threshold) {
    flingActive = true;
    scheduleFling(trackpadLastDelta.x(), trackpadLastDelta.y());
  }
  trackpadLastDelta = QPointF();
}

void InputModel::scheduleFling(double x, double y) {
  if (isCameraView()) return;
  if ((x == 0 && y == 0) || stopFling) {
    flingActive = false;
    return;
  }
  const quint64 id = ++flingGeneration_;
  flingTimer_ = id;
  auto step = flingStep(id, x, y);
  (void)step;  // runs on after its wait; a newer or cancelled timer makes it stale
}

QCoro::Task<void> InputModel::flingStep(quint64 id, double x, double y) {
  QPointer<InputModel> self(this);
  auto wait = parent->clock().sleep(std::chrono::milliseconds(kFlingStepMs));
  co_await std::move(wait);
  if (!self || flingTimer_ != id) co_return;
  flingTimer_ = 0;
  if (stopFling) {
    flingActive = false;
    co_return;
  }
  x *= kFlingDecay;
  y *= kFlingDecay;
  const QPoint step = input::flingStep(QPointF(x, y), isPeer("Linux"));
  if (step.isNull()) {
    flingActive = false;
    co_return;
  }
  sendTrackpad(step);
  scheduleFling(x, y);
}

// Marks the fling stopped and drops its pending step. The fling runs on this thread, so there is
// nothing to wait for: blocking here would only freeze the window.
void InputModel::waitLastFlingDone() {
  if (flingActive) stopFling = true;
  cancelFlingTimer();
}

void InputModel::handlePointerEvent(const QString& type, QPointF point) {
  if (checkPeerControlProtected(point.x(), point.y())) return;
  QPoint at;
  if (type == QLatin1String("pan_update")) {
    at = QPoint(static_cast<int>(std::trunc(point.x())), static_cast<int>(std::trunc(point.y())));
  } else {
    const auto remote = handlePointerDevicePos(QStringLiteral("touch"), true, type, point);
    if (!remote) return;
    at = QPoint(static_cast<int>(std::trunc(remote->x())), static_cast<int>(std::trunc(remote->y())));
  }
  if (isCameraView()) return;
  const session::PointerEventToRust event{QStringLiteral("touch"), type,
                                          QJsonObject{{QStringLiteral("x"), at.x()}, {QStringLiteral("y"), at.y()}}};
  if (auto* core = this->core()) {
    auto sent = core->sessionSendPointer(sessionId, event.toJson(modifiers));
    (void)sent;
  }
}

QCoro::Task<void> InputModel::updateTrackpadSpeed() {
  QPointer<InputModel> self(this);
  auto* core = this->core();
  if (core == nullptr) co_return;
  auto read = core->sessionGetTrackpadSpeed(sessionId);
  const std::optional<int32_t> percent = co_await std::move(read);
  if (!self) co_return;
  trackpadSpeedFactor = session::trackpadSpeedFactor(percent);
  trackpadSpeed = static_cast<int>(std::lround(trackpadSpeedFactor * 100));
}

}  // namespace kestrine::ui::model
