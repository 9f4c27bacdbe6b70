#include "models/input_pointer.h"

#include <algorithm>
#include <cmath>

namespace kestrine::ui::input {

QString wireButtonName(int mask) {
  switch (mask) {
    case kButtonLeft: return QStringLiteral("left");
    case kButtonRight: return QStringLiteral("right");
    case kButtonWheel: return QStringLiteral("wheel");
    case kButtonBack: return QStringLiteral("back");
    case kButtonForward: return QStringLiteral("forward");
    default: return {};
  }
}

QList<RawMouseEvent> rawMouseEvents(int eventButtons, const QString& rawType, int& lastButtons) {
  const int previous = lastButtons;
  const bool upSame = rawType == QLatin1String("mouseup") && eventButtons == previous;
  lastButtons = upSame ? 0 : eventButtons;
  if (rawType == QLatin1String("mousemove")) {
    if (eventButtons == previous) return {{previous, rawType}};
    QList<RawMouseEvent> out;
    const int released = previous & ~eventButtons;
    const int pressed = eventButtons & ~previous;
    if (released != 0) out << RawMouseEvent{released, QStringLiteral("mouseup")};
    if (pressed != 0) out << RawMouseEvent{pressed, QStringLiteral("mousedown")};
    return out;
  }
  return {{eventButtons != 0 ? eventButtons : previous, rawType}};
}

QPoint wheelStepOf(QPointF delta) {
  auto step = [](double d) {
    const auto whole = static_cast<qint64>(std::trunc(d));
    return whole > 0 ? -1 : (whole < 0 ? 1 : 0);
  };
  if (std::abs(delta.x()) > std::abs(delta.y())) return QPoint(step(delta.x()), 0);
  return QPoint(0, step(delta.y()));
}

QPointF WheelNotches::add(QPoint angleDelta) {
  constexpr int kNotch = 120;
  rest_ += angleDelta;
  const QPoint whole(rest_.x() / kNotch, rest_.y() / kNotch);
  rest_ -= whole * kNotch;
  // Qt's positive angle turns the wheel away from the user, which scrolls towards the content's start.
  return QPointF(-whole.x(), -whole.y());
}

QPointF setNearestEdge(const QRectF& rect, QPointF p) {
  const double dl = p.x() - rect.left();
  const double dr = (rect.right() - 1) - p.x();
  const double dt = p.y() - rect.top();
  const double db = (rect.bottom() - 1) - p.y();
  if (dl < dr && dl < dt && dl < db) p.setX(rect.left());
  if (dr < dl && dr < dt && dr < db) p.setX(rect.right() - 1);
  if (dt < dl && dt < dr && dt < db) p.setY(rect.top());
  if (db < dl && db < dr && db < dt) p.setY(rect.bottom() - 1);
  return p;
}

std::optional<QPointF> getPointInRemoteRect(bool isLocal, const QString& peerPlatform, const QString& kind,
                                            const QString& type, const QRectF& rect, int buttons, QPointF p) {
  const bool windows = peerPlatform == QLatin1String("Windows");
  const double left = rect.left(), top = rect.top();
  const double right = windows ? rect.right() : rect.right() - 1;
  const double bottom = windows ? rect.bottom() : rect.bottom() - 1;
  constexpr double kSnap = 5;
  auto snap = [](double v, double lo, double hi) {
    if (v >= lo - kSnap && v < lo) return lo;
    if (v > hi && v <= hi + kSnap) return hi;
    return v;
  };
  double x = snap(p.x(), left, right);
  double y = snap(p.y(), top, bottom);
  const bool xIn = x >= left && x <= right;
  const bool yIn = y >= top && y <= bottom;
  if (isLocal) {
    const bool leftRelease = buttons == kButtonLeft && type == QLatin1String("up");
    if (kind == QLatin1String("mouse") && !(xIn && yIn) && !leftRelease) return std::nullopt;
    return QPointF(x, y);
  }
  if (!xIn && !yIn) return std::nullopt;
  return QPointF(std::clamp(x, left, right), std::clamp(y, top, bottom));
}

std::optional<QPointF> canvasToRemote(const QString& kind, const model::CanvasCoords& canvas,
                                      const std::optional<QRectF>& rect, const QString& peerPlatform,
                                      const QString& type, int buttons, QPointF p, bool onExit) {
  if (!rect) return std::nullopt;
  const double s = canvas.scale;
  const double sy = s * canvas.yRatio;
  const double w = rect->width() * s;
  const double h = rect->height() * sy;
  const double vw = canvas.size.width(), vh = canvas.size.height();
  double rx = 0, ry = 0;
  if (canvas.scrollStyle == model::ScrollStyle::scrollauto) {
    rx = p.x() - canvas.x;
    ry = p.y() - canvas.y;
  } else {
    rx = p.x() + w * canvas.scrollX - (vw > w ? (vw - w) / 2 : 0);
    ry = p.y() + h * canvas.scrollY - (vh > h ? (vh - h) / 2 : 0);
  }
  rx /= s;
  ry /= sy;
  // A scaled-down image would otherwise never reach the last remote column and row.
  if (s > 0 && s < 1 && vw - p.x() < 3) rx += 1 / s - 1;
  if (sy > 0 && sy < 1 && vh - p.y() < 3) ry += 1 / sy - 1;
  QPointF remote(rx + rect->left(), ry + rect->top());
  if (onExit) remote = setNearestEdge(*rect, remote);
  return getPointInRemoteRect(true, peerPlatform, kind, type, *rect, buttons, remote);
}

}  // namespace kestrine::ui::input
