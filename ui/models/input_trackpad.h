// Trackpad gestures over the remote image as plain values: the pan's dominant-axis filter, the
// whole units a pan delta sends, the pinch step and the fling threshold.
#pragma once

#include <QPoint>
#include <QPointF>

namespace kestrine::ui::input {

// One trackpad gesture event: the window-local point, the pan since the previous update (logical
// pixels) and the pinch scale since the gesture started (1: none).
struct PanZoomEvent {
  QPointF position;
  QPointF panDelta;
  double scale = 1.0;
};

inline constexpr double kPinchStepScale = 1000;
inline constexpr double kWindowsPanMultiplier = 2.5;
inline constexpr double kLinuxPanScale = 0.06;
inline constexpr int kFlingStepMs = 30;
inline constexpr double kFlingDecay = 0.97;

// Suppresses the weaker axis when the other is clearly dominant; small deltas stay as they are.
QPointF filterTrackpadDeltaAxis(QPointF d);

// The pinch step between two scales of one gesture.
int pinchStep(double scale, double lastScale);

// The whole units of a filtered, speed-scaled pan delta. A Linux peer gets it scaled down with the
// fractions carried in `remainder`; any other peer gets it truncated, and a sub-unit delta still
// moves its dominant axis by one when beyond 0.1.
QPoint trackpadScrollStep(QPointF d, bool linuxPeer, QPointF& remainder);

// A lift-off delta beyond this on either axis starts a fling.
double flingThreshold(double speedFactor, bool windowsPeer);

// One fling step's whole units of a decayed delta (a Linux peer's scaled down, no remainder kept).
QPoint flingStep(QPointF decayed, bool linuxPeer);

}  // namespace kestrine::ui::input
