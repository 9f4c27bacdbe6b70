// A small gesture arena and the touch recognisers that compete in it. Every pointer that goes down
// opens an arena; the recognisers that may take it join, and the first to claim it (or the last
// left) wins while the others are told they lost. A member may hold an arena open past the
// pointer's release while it waits for a second tap.
#pragma once

#include <QPointF>
#include <QSet>
#include <QString>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/input_timers.h"

namespace kestrine::ui::input {

enum class DeviceKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };
// Touch screens and pens act through gestures; mice and trackpads through the pointer path.
bool isTouchBased(DeviceKind kind);

inline constexpr int kPrimaryButton = 1;
inline constexpr qint64 kPressTimeoutMs = 100;
inline constexpr qint64 kLongPressTimeoutMs = 500;
inline constexpr qint64 kTapSequenceMs = 300;
inline constexpr qint64 kMinTimeBetweenTapsMs = 40;
inline constexpr double kTouchSlop = 18;
inline constexpr double kSecondTapDistance = 100;
inline constexpr double kPanSlop = 36;
inline constexpr double kScaleSlop = 18;
inline constexpr qint64 kFingerStateDebounceMs = 200;

struct GesturePointer {
  enum class Phase { down, move, up, cancel };
  Phase phase = Phase::down;
  int pointer = 0;
  QPointF local;
  QPointF global;
  DeviceKind kind = DeviceKind::touch;
  int buttons = kPrimaryButton;
};

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena {
 public:
  void add(int pointer, GestureArenaMember* member);
  // After the pointer's down went to every route: a lone member wins.
  void close(int pointer);
  // After the pointer's release: the first member left wins, unless the arena is held.
  void sweep(int pointer);
  // Each member holds and releases for itself: the arena stays held while any member that is
  // still in it holds it.
  void hold(int pointer, GestureArenaMember* member);
  void release(int pointer, GestureArenaMember* member);
  void resolve(int pointer, GestureArenaMember* member, bool accepted);
  bool has(int pointer) const { return arenas_.count(pointer) != 0; }
  // Drops a member from every arena (it is going away).
  void forget(GestureArenaMember* member);

 private:
  struct Arena {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    std::vector<GestureArenaMember*> holders;
    bool pendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void tryResolve(int pointer);
  void sweepIfReleased(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* member);
  std::map<int, Arena> arenas_;
};

class GestureRecognizer;

// Delivers a pointer's events to the recognisers tracking it, the down included for routes that
// were added while the down is dispatched.
class PointerRouter {
 public:
  void addRoute(int pointer, GestureRecognizer* r);
  void removeRoute(int pointer, GestureRecognizer* r);
  void route(const GesturePointer& e);
  void forget(GestureRecognizer* r);

 private:
  std::map<int, std::vector<GestureRecognizer*>> routes_;
};

struct GestureContext {
  GestureArena& arena;
  PointerRouter& router;
  InputTimers& timers;
};

class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureContext& ctx) : ctx_(ctx) {}
  ~GestureRecognizer() override;
  // A pointer went down over the region; the recogniser decides whether it takes part.
  virtual void addPointer(const GesturePointer& down) = 0;
  virtual void handleEvent(const GesturePointer& e) = 0;

 protected:
  GestureContext& ctx_;
};

// Details handed to the handlers.
struct TapDetails {
  QPointF global;
  QPointF local;
  DeviceKind kind = DeviceKind::touch;
};

// A single tap: down reported after 100 ms or on winning, up when it wins after the release.
class TapRecognizer final : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onTapDown, onTapUp;
  std::function<void()> onTap;
  void addPointer(const GesturePointer& down) override;
  void handleEvent(const GesturePointer& e) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void checkDown();
  void checkUp();
  void reset();
  std::optional<GesturePointer> down_;
  std::optional<GesturePointer> up_;
  bool sentDown_ = false;
  bool won_ = false;
  OneShot deadline_{ctx_.timers};
};

// A press held for 500 ms without moving more than 18 px.
class LongPressRecognizer final : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onLongPressDown, onLongPressMoveUpdate;
  std::function<void()> onLongPress, onLongPressUp;
  void addPointer(const GesturePointer& down) override;
  void handleEvent(const GesturePointer& e) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void stop();
  std::optional<GesturePointer> down_;
  bool accepted_ = false;
  OneShot deadline_{ctx_.timers};
};

// One pointer of the tap-sequence recognisers.
struct TapTracker {
  int pointer = 0;
  QPointF initialGlobal;
  int initialButtons = 0;
  DeviceKind kind = DeviceKind::touch;
  QPointF local;
  bool minTimeElapsed = false;  // the 40 ms countdown
  std::unique_ptr<OneShot> countdown;
  bool within(const GesturePointer& e, double tolerance) const {
    const QPointF d = e.global - initialGlobal;
    return std::hypot(d.x(), d.y()) <= tolerance;
  }
};

// Two taps within 300 ms, the second within 100 px of the first and at least 40 ms after it.
class DoubleTapRecognizer final : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  void addPointer(const GesturePointer& down) override;
  void handleEvent(const GesturePointer& e) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;

 private:
  void track(const GesturePointer& down);
  void reject(int pointer);
  void reset();
  std::map<int, std::unique_ptr<TapTracker>> trackers_;
  std::unique_ptr<TapTracker> firstTap_;
  OneShot timer_{ctx_.timers};
};

// A tap, then within 300 ms a second press that is held and moved (or held for 300 ms).
class HoldTapMoveGestureRecognizer final : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~HoldTapMoveGestureRecognizer() override;
  std::function<void(DeviceKind)> onHoldDragStart;
  std::function<void(const GesturePointer& e, QPointF delta)> onHoldDragUpdate;
  std::function<void()> onHoldDragEnd;
  void addPointer(const GesturePointer& down) override;
  void handleEvent(const GesturePointer& e) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;

 private:
  bool hasHandlers() const { return onHoldDragStart || onHoldDragUpdate || onHoldDragEnd; }
  void resolve();
  void reject(int pointer);
  void reset();
  bool started_ = false;
  OneShot firstTapUpTimer_{ctx_.timers};
  OneShot secondTapDownTimer_{ctx_.timers};
  std::unique_ptr<TapTracker> firstTap_;
  std::optional<int> secondTap_;  // a pointer of trackers_
  std::optional<GesturePointer> lastPointerDown_;
  std::map<int, std::unique_ptr<TapTracker>> trackers_;
  std::map<int, QPointF> lastGlobal_;
};

// Two pointers pressed and lifted within 300 ms of the first press.
class DoubleFingerTapRecognizer final : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDetails&)> onDoubleFinerTapDown;
  std::function<void(DeviceKind)> onDoubleFinerTap;
  void addPointer(const GesturePointer& down) override;
  void handleEvent(const GesturePointer& e) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override { reject(pointer); }

 private:
  void timeoutCheck();
  void reject(int pointer);
  void reset();
  bool started_ = false;
  std::optional<GesturePointer> firstDown_;
  QSet<int> lifted_;
  std::map<int, std::unique_ptr<TapTracker>> trackers_;
  OneShot timer_{ctx_.timers};
};

struct ScaleUpdate {
  int pointerCount = 0;
  QPointF focalPoint;       // global
  QPointF localFocalPoint;
  QPointF focalPointDelta;  // since the previous update
  double scale = 1.0;       // spread against the spread when the set of fingers last changed
  DeviceKind kind = DeviceKind::touch;
};

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

// The scale recogniser with the finger states on top: one finger pans, two pinch, three scroll;
// switching from more fingers to fewer waits 200 ms without updates.
class CustomTouchGestureRecognizer final : public GestureRecognizer {
 public:
  explicit CustomTouchGestureRecognizer(GestureContext& ctx);
  std::function<void(const ScaleUpdate&)> onOneFingerPanStart, onOneFingerPanUpdate, onTwoFingerScaleStart,
      onTwoFingerScaleUpdate, onThreeFingerVerticalDragUpdate;
  std::function<void()> onOneFingerPanEnd, onOneFingerPanCancel, onTwoFingerScaleEnd;
  GestureState state() const { return state_; }

  void addPointer(const GesturePointer& down) override;
  void handleEvent(const GesturePointer& e) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  struct Finger {
    QPointF global, local;
    DeviceKind kind;
  };
  void reconfigure();
  ScaleUpdate current() const;
  double span(const QPointF& focal) const;
  void onUpdate(const ScaleUpdate& u);
  void onEnd();
  void startOneFinger(const ScaleUpdate& u);
  void startTwoFingers(const ScaleUpdate& u);

  enum class Phase { ready, possible, started } phase_ = Phase::ready;
  std::map<int, Finger> fingers_;
  QPointF initialFocal_, lastFocal_;
  double initialSpan_ = 0;
  GestureState state_ = GestureState::none;
  OneShot debounce_{ctx_.timers};
};

}  // namespace kestrine::ui::input
