// Pointer input over the remote image as plain values: button masks and their changes, the mapping
// of a canvas point to the remote screen, and the snapping of a point against a display rectangle.
// The input model and the Qt adapter build on these.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

#include "models/model/canvas_math.h"

namespace kestrine::ui::input {

inline constexpr int kButtonLeft = 1;
inline constexpr int kButtonRight = 2;
inline constexpr int kButtonWheel = 4;
inline constexpr int kButtonBack = 8;
inline constexpr int kButtonForward = 16;

// "left", "right", "wheel", "back", "forward" for a single known bit; "" for anything else.
QString wireButtonName(int mask);

enum class PointerKind { mouse, touch, pen };

// One pointer event over the image: the window-local point (logical pixels) and the held buttons.
struct PointerEvent {
  QPointF position;
  int buttons = 0;
  PointerKind kind = PointerKind::mouse;
};

// The raw event of one pointer event: "mousedown", "mouseup" or "mousemove" and its button mask.
struct RawMouseEvent {
  int buttons = 0;
  QString type;
};

// Turns a pointer event into raw events against the buttons of the previous one, updating `lastButtons`.
// A move whose buttons changed becomes a release of the bits that went away and a press of the bits
// that were added, in that order (masks compared bit by bit: 3 -> 4 releases "" (left and right) and
// presses "wheel"). A press or release carries the event's buttons, or the previous ones when it has none.
QList<RawMouseEvent> rawMouseEvents(int eventButtons, const QString& rawType, int& lastButtons);

// The wheel step of a scroll delta (positive: towards the content's end) on its dominant axis, ties
// going to y: -1 for a positive delta, 1 for a negative one, 0 below one unit.
QPoint wheelStepOf(QPointF delta);

// Qt reports wheels in eighths of a degree, 120 to a notch, and high-resolution wheels in parts of
// one. Parts are summed so that every whole notch scrolls the peer once, none lost.
class WheelNotches {
 public:
  // The whole notches of this event with what earlier events left over, as a scroll delta.
  QPointF add(QPoint angleDelta);

 private:
  QPoint rest_;
};

// Moves the point onto the rectangle's nearest edge; a tie moves nothing.
QPointF setNearestEdge(const QRectF& rect, QPointF p);

// Snaps a remote point within 5 pixels of the display onto it and filters points outside.
// isLocal: the local pointer (points outside dropped, except a left release; touch never dropped);
// otherwise a pan of the cursor (dropped only when outside on both axes, else clamped).
std::optional<QPointF> getPointInRemoteRect(bool isLocal, const QString& peerPlatform, const QString& kind,
                                            const QString& type, const QRectF& rect, int buttons, QPointF p);

// A canvas point (window-local less the window edges) to the remote screen, or none without a display.
std::optional<QPointF> canvasToRemote(const QString& kind, const model::CanvasCoords& canvas,
                                      const std::optional<QRectF>& rect, const QString& peerPlatform,
                                      const QString& type, int buttons, QPointF p, bool onExit);

}  // namespace kestrine::ui::input
