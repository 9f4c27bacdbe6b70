#include "models/model/cursor_model.h"

#include <QTimer>

#include <cmath>
#include <stdexcept>

#include "common/shared_state.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/input_model.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::model {

namespace {
constexpr qint64 kInitialPeerMoveAgeMs = 3000LL * 1000;
constexpr qint64 kPeerControlProtectionMs = 1000;

double decimal(const QJsonObject& e, const char* key) {
  bool ok = false;
  const double v = e.value(QLatin1String(key)).toString().toDouble(&ok);
  if (!e.value(QLatin1String(key)).isString() || !ok)
    throw std::invalid_argument(std::string("cursor_position without a decimal \"") + key + "\"");
  return v;
}
}  // namespace

CursorModel::CursorModel(QPointer<FFI> parent) : parent_(std::move(parent)) {
  lastPeerMoveTimeMs = nowMs() - kInitialPeerMoveAgeMs;
}

qint64 CursorModel::nowMs() const { return parent_ ? parent_->clock().nowMs() : utils::UiClock::system().nowMs(); }

double CursorModel::scale() const { return parent_ ? parent_->canvasModel().scale() : 1.0; }

double CursorModel::devicePixelRatio() const { return parent_ ? parent_->canvasModel().devicePixelRatio() : 1.0; }

std::optional<QRectF> CursorModel::displayRect() const {
  return parent_ ? parent_->ffiModel().rect : std::nullopt;
}

CursorFrame CursorModel::frame() const {
  CursorFrame f;
  f.origin = QPointF(displayOriginX, displayOriginY);
  if (!parent_) return f;  // scale 1 at the canvas origin, an empty canvas
  const CanvasModel& canvas = parent_->canvasModel();
  f.scale = canvas.scale();
  // Vertically the cursor follows the image as drawn, stretched included.
  f.vScale = canvas.scale() * canvas.yRatio();
  f.canvas = QPointF(canvas.x(), canvas.y());
  f.size = canvas.getSize();
  return f;
}

QRectF CursorModel::getVisibleRect() const { return frame().visibleRect(); }

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF p) const {
  const CursorFrame f = frame();
  const double adjust = parent_ ? parent_->canvasModel().getAdjustY() : 0;
  const QPointF q = f.toRemote(p, adjust);
  if (!containsInclusive(f.visibleRect(), q)) return std::nullopt;
  if (const auto rect = displayRect(); rect && !containsInclusive(*rect, q)) return std::nullopt;
  return q;
}

bool CursorModel::shouldBlock(double px, double py) const {
  if (blockAll) return true;
  for (const QRectF& r : blockedRects)
    if (containsInclusive(r, QPointF(px, py))) return true;
  const bool touch = parent_ && parent_->ffiModel().touchMode;
  return touch && keyboardRect && containsInclusive(*keyboardRect, QPointF(px, py));
}

QCoro::Task<bool> CursorModel::move(double px, double py) {
  if (shouldBlock(px, py)) {
    blocked = true;
    co_return false;
  }
  blocked = false;
  const auto q = getRemotePosInRect(QPointF(px, py));
  if (!q) co_return false;
  x = q->x();
  y = q->y();
  emit changed();
  if (parent_) {
    auto moved = parent_->inputModel().moveMouse(x, y);
    co_await std::move(moved);
  }
  co_return true;
}

void CursorModel::moveLocal() {
  const QPointF q = frame().toRemote(QPointF(0, 0));
  x = q.x();
  y = q.y();
  emit changed();
}

bool CursorModel::isConnIn2Secs() {
  if (!firstPositionTimeMs) {
    firstPositionTimeMs = nowMs();
    return true;
  }
  return (nowMs() - *firstPositionTimeMs) / 1000 <= 1;
}

QCoro::Task<void> CursorModel::updateCursorPosition(QJsonObject e, QString id) {
  // Reports of the first two seconds move the drawn cursor but never take control.
  if (!isConnIn2Secs()) {
    hasLocalControl = false;
    lastPeerMoveTimeMs = nowMs();
  }
  x = decimal(e, "x");
  y = decimal(e, "y");
  if (parent_) {
    if (auto* moved = RemoteCursorMovedState::find(parent_->states(), id)) moved->set(true);
  }
  emit changed();
  co_return;
}

bool CursorModel::isPeerControlProtected() const { return nowMs() - lastPeerMoveTimeMs < kPeerControlProtectionMs; }

void CursorModel::startMoveMouse(double px, double py) {
  if (!parent_) return;
  auto moved = parent_->inputModel().moveMouse(px, py);
  (void)moved;  // not awaited: pan steps may overlap in flight
}

void CursorModel::updateDisplayOrigin(double ox, double oy, bool updateCursorPos) {
  displayOriginX = ox;
  displayOriginY = oy;
  if (updateCursorPos) {
    x = ox + 1;
    y = oy + 1;
    startMoveMouse(ox, oy);
  }
  if (parent_) parent_->canvasModel().resetOffset();
  emit changed();
}

void CursorModel::updateDisplayOriginWithCursor(double originX, double originY, double cursorX, double cursorY) {
  displayOriginX = originX;
  displayOriginY = originY;
  x = cursorX;
  y = cursorY;
  startMoveMouse(originX, originY);
  emit changed();
}

QCoro::Task<void> CursorModel::updatePan(QPointF delta, QPointF localPosition, bool touchMode) {
  if (touchMode) {
    auto step = touchPan(delta, localPosition);
    co_await std::move(step);
  } else {
    auto step = mousePan(delta);
    co_await std::move(step);
  }
}

QCoro::Task<void> CursorModel::touchPan(QPointF delta, QPointF p) {
  QPointer<CursorModel> self(this);
  // Frames, offsets and p are all logical pixels, so the same test serves every window.
  if (!remoteWindowCoords.empty() && windowFrame && !isInWindow(p, *windowFrame)) {
    if (const RemoteWindowCoords* other = findRemoteCoords(p, remoteWindowCoords)) {
      const QPointF target = remotePointInOtherWindow(p, *other);
      if (parent_) {
        auto moved = parent_->inputModel().moveMouse(target.x(), target.y());
        co_await std::move(moved);
      }
      if (self) emit changed();
      co_return;
    }
  }
  const auto rect = displayRect();
  if (!rect) co_return;
  const CursorFrame f = frame();
  const QPointF next(x + delta.x() / f.scale, y + delta.y() / f.vScale);
  const auto inDisplay = slideInto(next, *rect);
  if (!inDisplay) co_return;
  const auto visible = slideInto(*inDisplay, f.visibleRect());
  if (!visible) co_return;
  x = visible->x();
  y = visible->y();
  if (parent_) {
    auto moved = parent_->inputModel().moveMouse(x, y);
    co_await std::move(moved);
  }
  if (self) emit changed();
}

QCoro::Task<void> CursorModel::mousePan(QPointF delta) {
  if (!parent_ || !parent_->imageModel().image()) co_return;
  const CursorFrame f = frame();
  const QRectF v = f.visibleRect();
  const QPointF c = v.center();
  const auto rect = displayRect();
  // One axis: whether the canvas scrolls under the cursor, and how far the cursor goes.
  auto axis = [](double d, double pos, double origin, double extent, double lo, double hi, double centre) {
    struct Step {
      bool pan = false;
      double step = 0;
    } s;
    if (d > 0) {
      const double room = origin + extent - std::round(hi);
      s.pan = pos + d > centre && room > 0;
      s.step = s.pan ? std::min(d, room) : std::min(d, hi - pos);
    } else if (d < 0) {
      const double room = origin - std::round(lo);
      s.pan = pos + d < centre && room < 0;
      s.step = s.pan ? std::max(d, room) : std::max(d, lo - pos);
    }
    return s;
  };
  const auto sx = axis(delta.x() / f.scale, x, displayOriginX, rect ? rect->width() : 1280, v.left(), v.right(), c.x());
  const auto sy =
      axis(delta.y() / f.vScale, y, displayOriginY, rect ? rect->height() : 720, v.top(), v.bottom(), c.y());
  if ((sx.step == 0 && sy.step == 0) || !rect) co_return;
  // The pointer mapping keeps a remote point inside the display.
  const QPointF q(std::clamp(x + sx.step, rect->left(), rect->right()),
                  std::clamp(y + sy.step, rect->top(), rect->bottom()));
  const QPointF old(x, y);
  x = q.x();
  y = q.y();
  CanvasModel& canvas = parent_->canvasModel();
  if (sx.pan && x != old.x()) canvas.panX(-(x - old.x()) * f.scale);
  if (sy.pan && y != old.y()) canvas.panY(-(y - old.y()) * f.vScale);
  startMoveMouse(x, y);
  emit changed();
}

void CursorModel::clearRemoteWindowCoords() {
  windowFrame.reset();
  remoteWindowCoords.clear();
}

QCoro::Task<void> CursorModel::trySetRemoteWindowCoords() {
  QPointer<CursorModel> self(this);
  if (parent_) {
    auto slept = parent_->clock().sleep(std::chrono::milliseconds(0));
    co_await std::move(slept);
  }
  if (!self || !remoteWindowsSource) co_return;
  auto read = remoteWindowsSource();
  RemoteWindowsSnapshot snapshot = co_await std::move(read);
  if (!self) co_return;
  windowFrame = snapshot.frame;
  if (!windowFrame) co_return;
  for (RemoteWindowCoords& other : snapshot.others) {
    other.relativeOffset = other.windowRect.topLeft() - windowFrame->topLeft();
    remoteWindowCoords.push_back(std::move(other));
  }
}

void CursorModel::clear() {
  x = -10000;
  firstPositionTimeMs.reset();
  hasLocalControl = true;
}

}  // namespace kestrine::ui::model
