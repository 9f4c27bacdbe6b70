#include "models/input_gesture_arena.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrine::ui::input {

Q_LOGGING_CATEGORY(lcGestures, "kestrine.ui.input.gestures")

bool isTouchBased(DeviceKind kind) {
  return kind == DeviceKind::touch || kind == DeviceKind::stylus || kind == DeviceKind::invertedStylus;
}

// ---- arena ------------------------------------------------------------------------------------

void GestureArena::add(int pointer, GestureArenaMember* member) {
  Arena& a = arenas_[pointer];
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) a.members.push_back(member);
}

void GestureArena::close(int pointer) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.open = false;
  tryResolve(pointer);
}

void GestureArena::sweep(int pointer) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  if (!it->second.holders.empty()) {
    it->second.pendingSweep = true;
    return;
  }
  const std::vector<GestureArenaMember*> members = it->second.members;
  arenas_.erase(it);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer, GestureArenaMember* member) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto& holders = it->second.holders;
  if (std::find(holders.begin(), holders.end(), member) == holders.end()) holders.push_back(member);
}

void GestureArena::release(int pointer, GestureArenaMember* member) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  std::erase(it->second.holders, member);
  sweepIfReleased(pointer);
}

void GestureArena::sweepIfReleased(int pointer) {
  const auto it = arenas_.find(pointer);
  if (it != arenas_.end() && it->second.holders.empty() && it->second.pendingSweep) sweep(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, bool accepted) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;  // already decided
  Arena& a = it->second;
  const auto m = std::find(a.members.begin(), a.members.end(), member);
  if (m == a.members.end()) return;
  if (!accepted) {
    a.members.erase(m);
    std::erase(a.holders, member);  // a member that left holds nothing
    member->rejectGesture(pointer);
    if (!arenas_.count(pointer)) return;
    if (!arenas_[pointer].open) tryResolve(pointer);
    sweepIfReleased(pointer);
    return;
  }
  if (a.open) {
    if (a.eagerWinner == nullptr) a.eagerWinner = member;
  } else {
    resolveInFavorOf(pointer, member);
  }
}

void GestureArena::tryResolve(int pointer) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena& a = it->second;
  if (a.members.size() == 1) {
    resolveInFavorOf(pointer, a.members.front());
  } else if (a.members.empty()) {
    arenas_.erase(it);
  } else if (a.eagerWinner != nullptr) {
    resolveInFavorOf(pointer, a.eagerWinner);
  }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember* winner) {
  const auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  const std::vector<GestureArenaMember*> members = it->second.members;
  arenas_.erase(it);
  for (GestureArenaMember* m : members)
    if (m != winner) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

void GestureArena::forget(GestureArenaMember* member) {
  for (auto& [pointer, a] : arenas_) {
    std::erase(a.members, member);
    std::erase(a.holders, member);
    if (a.eagerWinner == member) a.eagerWinner = nullptr;
  }
}

// ---- router -----------------------------------------------------------------------------------

void PointerRouter::addRoute(int pointer, GestureRecognizer* r) {
  auto& list = routes_[pointer];
  if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
}

void PointerRouter::removeRoute(int pointer, GestureRecognizer* r) {
  const auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  std::erase(it->second, r);
  if (it->second.empty()) routes_.erase(it);
}

void PointerRouter::route(const GesturePointer& e) {
  // Routes added or removed by a handler take effect for the rest of this event.
  std::vector<GestureRecognizer*> done;
  while (true) {
    const auto it = routes_.find(e.pointer);
    if (it == routes_.end()) return;
    GestureRecognizer* next = nullptr;
    for (GestureRecognizer* r : it->second)
      if (std::find(done.begin(), done.end(), r) == done.end()) {
        next = r;
        break;
      }
    if (next == nullptr) return;
    done.push_back(next);
    next->handleEvent(e);
  }
}

void PointerRouter::forget(GestureRecognizer* r) {
  for (auto it = routes_.begin(); it != routes_.end();) {
    std::erase(it->second, r);
    it = it->second.empty() ? routes_.erase(it) : std::next(it);
  }
}

GestureRecognizer::~GestureRecognizer() {
  ctx_.arena.forget(this);
  ctx_.router.forget(this);
}

namespace {
double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }
TapDetails detailsOf(const GesturePointer& e) { return {e.global, e.local, e.kind}; }
}  // namespace

// ---- tap --------------------------------------------------------------------------------------

void TapRecognizer::addPointer(const GesturePointer& down) {
  // A released tap still waiting for its arena gives way to a new press.
  if (down_ && up_) reset();
  if (down_ || down.buttons != kPrimaryButton) return;
  down_ = down;
  ctx_.arena.add(down.pointer, this);
  ctx_.router.addRoute(down.pointer, this);
  deadline_.start(kPressTimeoutMs, [this] { checkDown(); });
}

void TapRecognizer::handleEvent(const GesturePointer& e) {
  if (!down_ || e.pointer != down_->pointer) return;
  switch (e.phase) {
    case GesturePointer::Phase::down: break;
    case GesturePointer::Phase::move:
      if (!won_ && distance(e.global, down_->global) > kTouchSlop) ctx_.arena.resolve(e.pointer, this, false);
      break;
    case GesturePointer::Phase::up:
      up_ = e;
      ctx_.router.removeRoute(e.pointer, this);
      checkUp();
      break;
    case GesturePointer::Phase::cancel: ctx_.arena.resolve(e.pointer, this, false); break;
  }
}

void TapRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  checkDown();
  won_ = true;
  checkUp();
}

void TapRecognizer::rejectGesture(int pointer) {
  if (down_ && pointer == down_->pointer) reset();
}

void TapRecognizer::checkDown() {
  if (sentDown_ || !down_) return;
  sentDown_ = true;
  if (onTapDown) onTapDown(detailsOf(*down_));
}

void TapRecognizer::checkUp() {
  if (!won_ || !up_) return;
  const GesturePointer up = *up_;
  reset();
  if (onTapUp) onTapUp(detailsOf(up));
  if (onTap) onTap();
}

void TapRecognizer::reset() {
  deadline_.stop();
  if (down_) ctx_.router.removeRoute(down_->pointer, this);
  down_.reset();
  up_.reset();
  sentDown_ = won_ = false;
}

// ---- long press -------------------------------------------------------------------------------

void LongPressRecognizer::addPointer(const GesturePointer& down) {
  if (down_ || down.buttons != kPrimaryButton) return;
  down_ = down;
  accepted_ = false;
  ctx_.arena.add(down.pointer, this);
  ctx_.router.addRoute(down.pointer, this);
  if (onLongPressDown) onLongPressDown(detailsOf(down));
  const int pointer = down.pointer;
  deadline_.start(kLongPressTimeoutMs, [this, pointer] { ctx_.arena.resolve(pointer, this, true); });
}

void LongPressRecognizer::handleEvent(const GesturePointer& e) {
  if (!down_ || e.pointer != down_->pointer) return;
  switch (e.phase) {
    case GesturePointer::Phase::down: break;
    case GesturePointer::Phase::move:
      if (accepted_) {
        if (onLongPressMoveUpdate) onLongPressMoveUpdate(detailsOf(e));
      } else if (distance(e.global, down_->global) > kTouchSlop) {
        ctx_.arena.resolve(e.pointer, this, false);
      }
      break;
    case GesturePointer::Phase::up:
      if (accepted_) {
        stop();
        if (onLongPressUp) onLongPressUp();
      } else {
        ctx_.arena.resolve(e.pointer, this, false);
        stop();
      }
      break;
    case GesturePointer::Phase::cancel:
      ctx_.arena.resolve(e.pointer, this, false);
      stop();
      break;
  }
}

void LongPressRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  accepted_ = true;
  deadline_.stop();
  if (onLongPress) onLongPress();
}

void LongPressRecognizer::rejectGesture(int pointer) {
  if (down_ && pointer == down_->pointer && !accepted_) stop();
}

void LongPressRecognizer::stop() {
  deadline_.stop();
  if (down_) ctx_.router.removeRoute(down_->pointer, this);
  down_.reset();
  accepted_ = false;
}

// ---- double tap -------------------------------------------------------------------------------

namespace {
std::unique_ptr<TapTracker> makeTracker(const GesturePointer& down, InputTimers& timers) {
  auto t = std::make_unique<TapTracker>();
  t->pointer = down.pointer;
  t->initialGlobal = down.global;
  t->initialButtons = down.buttons;
  t->kind = down.kind;
  t->local = down.local;
  t->countdown = std::make_unique<OneShot>(timers);
  TapTracker* raw = t.get();
  t->countdown->start(kMinTimeBetweenTapsMs, [raw] { raw->minTimeElapsed = true; });
  return t;
}
}  // namespace

void DoubleTapRecognizer::addPointer(const GesturePointer& down) {
  if (!firstTap_ && down.buttons != kPrimaryButton) return;
  if (firstTap_) {
    if (!firstTap_->within(down, kSecondTapDistance)) return;
    if (!firstTap_->minTimeElapsed || firstTap_->initialButtons != down.buttons) {
      reset();
    } else if (onDoubleTapDown) {
      onDoubleTapDown(detailsOf(down));
    }
  }
  track(down);
}

void DoubleTapRecognizer::track(const GesturePointer& down) {
  timer_.stop();
  ctx_.arena.add(down.pointer, this);
  trackers_[down.pointer] = makeTracker(down, ctx_.timers);
  ctx_.router.addRoute(down.pointer, this);
}

void DoubleTapRecognizer::handleEvent(const GesturePointer& e) {
  const auto it = trackers_.find(e.pointer);
  if (it == trackers_.end()) return;
  switch (e.phase) {
    case GesturePointer::Phase::down: break;
    case GesturePointer::Phase::move:
      if (!it->second->within(e, kTouchSlop)) reject(e.pointer);
      break;
    case GesturePointer::Phase::cancel: reject(e.pointer); break;
    case GesturePointer::Phase::up: {
      std::unique_ptr<TapTracker> tracker = std::move(it->second);
      trackers_.erase(it);
      ctx_.router.removeRoute(e.pointer, this);
      if (!firstTap_) {
        // The first tap: the arena stays open for a second one.
        timer_.start(kTapSequenceMs, [this] { reset(); });
        ctx_.arena.hold(e.pointer, this);
        // Taken out first: resolving a pointer calls back into reject(), which erases from the map.
        const auto others = std::exchange(trackers_, {});
        for (const auto& [p, t] : others) {
          ctx_.router.removeRoute(p, this);
          ctx_.arena.resolve(p, this, false);
        }
        firstTap_ = std::move(tracker);
      } else {
        const int first = firstTap_->pointer;
        ctx_.arena.resolve(first, this, true);
        ctx_.arena.resolve(e.pointer, this, true);
        firstTap_.reset();
        timer_.stop();
        if (onDoubleTap) onDoubleTap();
        reset();
      }
      break;
    }
  }
}

void DoubleTapRecognizer::rejectGesture(int pointer) {
  if (trackers_.count(pointer) != 0 || (firstTap_ && firstTap_->pointer == pointer)) reject(pointer);
}

void DoubleTapRecognizer::reject(int pointer) {
  if (firstTap_ && firstTap_->pointer == pointer) {
    reset();
    return;
  }
  const auto it = trackers_.find(pointer);
  if (it == trackers_.end()) return;
  trackers_.erase(it);
  ctx_.router.removeRoute(pointer, this);
  ctx_.arena.resolve(pointer, this, false);
  if (firstTap_ && trackers_.empty()) reset();
}

void DoubleTapRecognizer::reset() {
  timer_.stop();
  if (firstTap_) {
    const int pointer = firstTap_->pointer;
    firstTap_.reset();
    ctx_.arena.resolve(pointer, this, false);
    ctx_.arena.release(pointer, this);
  }
  auto trackers = std::move(trackers_);
  trackers_.clear();
  for (auto& [p, t] : trackers) {
    ctx_.router.removeRoute(p, this);
    ctx_.arena.resolve(p, this, false);
  }
}

// ---- tap then hold and move ------------------------------------------------------------------

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
}

void HoldTapMoveGestureRecognizer::addPointer(const GesturePointer& down) {
  if (!firstTap_ && (down.buttons != kPrimaryButton || !hasHandlers())) return;
  if (firstTap_) {
    if (!firstTap_->within(down, kSecondTapDistance)) return;
    if (!firstTap_->minTimeElapsed || firstTap_->initialButtons != down.buttons) reset();
  }
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
  ctx_.arena.add(down.pointer, this);
  trackers_[down.pointer] = makeTracker(down, ctx_.timers);
  lastGlobal_[down.pointer] = down.global;
  lastPointerDown_ = down;
  ctx_.router.addRoute(down.pointer, this);
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointer& e) {
  const auto it = trackers_.find(e.pointer);
  if (it == trackers_.end()) return;
  switch (e.phase) {
    case GesturePointer::Phase::down:
      if (firstTap_ && !secondTap_) {
        firstTapUpTimer_.stop();
        firstTap_.reset();  // its arena stays held until the arena is swept
        secondTapDownTimer_.start(kTapSequenceMs, [this] { resolve(); });
        ctx_.arena.hold(e.pointer, this);
        secondTap_ = e.pointer;
      }
      break;
    case GesturePointer::Phase::up:
      if (!firstTap_ && !secondTap_) {
        firstTapUpTimer_.start(kTapSequenceMs, [this] { reset(); });
        ctx_.arena.hold(e.pointer, this);
        ctx_.router.removeRoute(e.pointer, this);
        firstTap_ = std::move(it->second);
        trackers_.erase(it);
      } else if (firstTap_ && !secondTap_) {
        reject(e.pointer);
      } else if (secondTap_ == e.pointer) {
        if (onHoldDragEnd) onHoldDragEnd();
        trackers_.erase(it);
        ctx_.router.removeRoute(e.pointer, this);
        secondTap_.reset();
        started_ = false;
      }
      break;
    case GesturePointer::Phase::move: {
      const QPointF delta = e.global - lastGlobal_[e.pointer];
      lastGlobal_[e.pointer] = e.global;
      if (it->second->within(e, kTouchSlop)) break;
      if (secondTap_ == e.pointer) {
        if (!started_) resolve();
        if (onHoldDragUpdate) onHoldDragUpdate(e, delta);
      } else {
        reject(e.pointer);
      }
      break;
    }
    case GesturePointer::Phase::cancel: reject(e.pointer); break;
  }
}

void HoldTapMoveGestureRecognizer::resolve() {
  secondTapDownTimer_.stop();
  if (firstTap_) ctx_.arena.resolve(firstTap_->pointer, this, true);
  if (secondTap_) ctx_.arena.resolve(*secondTap_, this, true);
  started_ = true;
  if (onHoldDragStart) onHoldDragStart(lastPointerDown_ ? lastPointerDown_->kind : DeviceKind::touch);
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  if (trackers_.count(pointer) != 0) {
    reject(pointer);
  } else if (firstTap_ && firstTap_->pointer == pointer) {
    reset();
  }
}

void HoldTapMoveGestureRecognizer::reject(int pointer) {
  started_ = false;
  trackers_.erase(pointer);
  if (secondTap_ == pointer) secondTap_.reset();
  ctx_.arena.resolve(pointer, this, false);
  ctx_.router.removeRoute(pointer, this);
  reset();
}

void HoldTapMoveGestureRecognizer::reset() {
  started_ = false;
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
  if (firstTap_) {
    const int pointer = firstTap_->pointer;
    firstTap_.reset();
    ctx_.arena.resolve(pointer, this, false);
    ctx_.arena.release(pointer, this);
    if (secondTap_) {
      const int second = *secondTap_;
      secondTap_.reset();
      ctx_.arena.resolve(second, this, false);
      ctx_.arena.release(second, this);
    }
  }
  secondTap_.reset();
  auto trackers = std::move(trackers_);
  trackers_.clear();
  for (auto& [p, t] : trackers) {
    ctx_.router.removeRoute(p, this);
    ctx_.arena.resolve(p, this, false);
  }
}

// ---- two-finger tap ---------------------------------------------------------------------------

void DoubleFingerTapRecognizer::addPointer(const GesturePointer& down) {
  if (down.buttons != kPrimaryButton || (!onDoubleFinerTap && !onDoubleFinerTapDown)) return;
  qCDebug(lcGestures) << "addAllowedPointer";
  if (!started_) {
    started_ = true;
    firstDown_ = down;
    if (!timer_.active()) timer_.start(kTapSequenceMs, [this] { timeoutCheck(); });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown(detailsOf(down));
  }
  ctx_.arena.add(down.pointer, this);
  trackers_[down.pointer] = makeTracker(down, ctx_.timers);
  ctx_.router.addRoute(down.pointer, this);
  ctx_.arena.hold(down.pointer, this);
}

void DoubleFingerTapRecognizer::handleEvent(const GesturePointer& e) {
  const auto it = trackers_.find(e.pointer);
  if (it == trackers_.end()) return;
  switch (e.phase) {
    case GesturePointer::Phase::down: break;
    case GesturePointer::Phase::up:
      qCDebug(lcGestures) << "PointerUpEvent";
      lifted_.insert(e.pointer);
      break;
    case GesturePointer::Phase::move:
      if (!it->second->within(e, kTouchSlop)) reject(e.pointer);
      break;
    case GesturePointer::Phase::cancel: reject(e.pointer); break;
  }
}

void DoubleFingerTapRecognizer::timeoutCheck() {
  started_ = false;
  if (lifted_.size() == 2) {
    const DeviceKind kind = firstDown_ ? firstDown_->kind : DeviceKind::touch;
    if (onDoubleFinerTap) onDoubleFinerTap(kind);
    std::vector<int> pointers;
    for (const auto& [p, t] : trackers_) pointers.push_back(p);
    for (int p : pointers) ctx_.arena.resolve(p, this, true);
    reset();
  } else {
    reset();
  }
  lifted_.clear();
}

void DoubleFingerTapRecognizer::reject(int pointer) {
  const auto it = trackers_.find(pointer);
  if (it == trackers_.end()) return;
  trackers_.erase(it);
  // A pointer another gesture took (the second tap of a double tap) is no finger of this one.
  lifted_.remove(pointer);
  ctx_.arena.resolve(pointer, this, false);
  ctx_.router.removeRoute(pointer, this);
}

void DoubleFingerTapRecognizer::reset() {
  timer_.stop();
  std::vector<int> pointers;
  for (const auto& [p, t] : trackers_) pointers.push_back(p);
  for (int p : pointers) reject(p);
}

// ---- finger states ----------------------------------------------------------------------------

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& ctx) : GestureRecognizer(ctx) {
  qCDebug(lcGestures) << "CustomTouchGestureRecognizer init";
}

void CustomTouchGestureRecognizer::addPointer(const GesturePointer& down) {
  fingers_[down.pointer] = Finger{down.global, down.local, down.kind};
  ctx_.arena.add(down.pointer, this);
  ctx_.router.addRoute(down.pointer, this);
  if (phase_ == Phase::ready) phase_ = Phase::possible;
  reconfigure();
}

static QPointF centroid(const std::vector<QPointF>& points) {
  QPointF sum;
  for (const QPointF& p : points) sum += p;
  return points.empty() ? QPointF() : sum / static_cast<double>(points.size());
}

ScaleUpdate CustomTouchGestureRecognizer::current() const {
  std::vector<QPointF> global, local;
  for (const auto& [p, f] : fingers_) {
    global.push_back(f.global);
    local.push_back(f.local);
  }
  ScaleUpdate u;
  u.pointerCount = static_cast<int>(fingers_.size());
  if (!fingers_.empty()) u.kind = fingers_.begin()->second.kind;
  u.focalPoint = centroid(global);
  u.localFocalPoint = centroid(local);
  u.focalPointDelta = u.focalPoint - lastFocal_;
  const double s = span(u.focalPoint);
  u.scale = initialSpan_ > 0 ? s / initialSpan_ : 1.0;
  return u;
}

double CustomTouchGestureRecognizer::span(const QPointF& focal) const {
  if (fingers_.empty()) return 0;
  double sum = 0;
  for (const auto& [p, f] : fingers_) sum += distance(f.global, focal);
  return sum / static_cast<double>(fingers_.size());
}

void CustomTouchGestureRecognizer::reconfigure() {
  const ScaleUpdate u = current();
  initialFocal_ = lastFocal_ = u.focalPoint;
  initialSpan_ = span(u.focalPoint);
}

void CustomTouchGestureRecognizer::handleEvent(const GesturePointer& e) {
  const auto it = fingers_.find(e.pointer);
  if (it == fingers_.end()) return;
  switch (e.phase) {
    case GesturePointer::Phase::down: break;
    case GesturePointer::Phase::move: {
      it->second.global = e.global;
      it->second.local = e.local;
      const ScaleUpdate u = current();
      if (phase_ == Phase::possible) {
        if (std::abs(span(u.focalPoint) - initialSpan_) > kScaleSlop ||
            distance(u.focalPoint, initialFocal_) > kPanSlop || std::max(u.scale, 1 / u.scale) > 1.05) {
          std::vector<int> pointers;
          for (const auto& [p, f] : fingers_) pointers.push_back(p);
          for (int p : pointers) ctx_.arena.resolve(p, this, true);
        }
      }
      // The delta is this event's: the previous event's focal point, started or not.
      lastFocal_ = u.focalPoint;
      if (phase_ == Phase::started) onUpdate(u);
      break;
    }
    case GesturePointer::Phase::up:
    case GesturePointer::Phase::cancel:
      fingers_.erase(it);
      ctx_.router.removeRoute(e.pointer, this);
      reconfigure();
      if (fingers_.empty()) {
        if (phase_ == Phase::started) onEnd();
        phase_ = Phase::ready;
      }
      break;
  }
}

void CustomTouchGestureRecognizer::acceptGesture(int) {
  if (phase_ == Phase::possible) phase_ = Phase::started;
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  if (fingers_.erase(pointer) != 0) {
    ctx_.router.removeRoute(pointer, this);
    reconfigure();
  }
  if (fingers_.empty() && phase_ != Phase::started) phase_ = Phase::ready;
  if (state_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  state_ = GestureState::none;
}

void CustomTouchGestureRecognizer::startOneFinger(const ScaleUpdate& u) {
  state_ = GestureState::oneFingerPan;
  if (onOneFingerPanStart) onOneFingerPanStart(u);
}

void CustomTouchGestureRecognizer::startTwoFingers(const ScaleUpdate& u) {
  state_ = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart(u);
}

void CustomTouchGestureRecognizer::onUpdate(const ScaleUpdate& u) {
  debounce_.stop();
  if (u.pointerCount == 1 && state_ != GestureState::oneFingerPan) {
    if (state_ == GestureState::none) {
      qCDebug(lcGestures) << "start oneFingerPan";
      startOneFinger(u);
    } else {
      debounce_.start(kFingerStateDebounceMs, [this, u] {
        qCDebug(lcGestures) << "debounce start oneFingerPan";
        startOneFinger(u);
      });
    }
  } else if (u.pointerCount == 2 && state_ != GestureState::twoFingerScale) {
    if (state_ != GestureState::threeFingerVerticalDrag) {
      qCDebug(lcGestures) << "start twoFingerScale";
      startTwoFingers(u);
    } else {
      debounce_.start(kFingerStateDebounceMs, [this, u] {
        qCDebug(lcGestures) << "debounce start twoFingerScale";
        startTwoFingers(u);
      });
    }
  } else if (u.pointerCount == 3 && state_ != GestureState::threeFingerVerticalDrag) {
    qCDebug(lcGestures) << "start threeFingerScale";
    state_ = GestureState::threeFingerVerticalDrag;
  }
  switch (state_) {
    case GestureState::none: break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(u);
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(u);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(u);
      break;
  }
}

void CustomTouchGestureRecognizer::onEnd() {
  qCDebug(lcGestures) << "ScaleGestureRecognizer onEnd";
  debounce_.stop();
  switch (state_) {
    case GestureState::twoFingerScale:
      qCDebug(lcGestures) << "TwoFingerState.scale onEnd";
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd();
      break;
    case GestureState::oneFingerPan:
      qCDebug(lcGestures) << "OneFingerState.pan onEnd";
      if (onOneFingerPanEnd) onOneFingerPanEnd();
      break;
    case GestureState::threeFingerVerticalDrag: qCDebug(lcGestures) << "ThreeFingerState.vertical onEnd"; break;
    case GestureState::none: break;
  }
  debounce_.start(kFingerStateDebounceMs, [this] { state_ = GestureState::none; });
}

}  // namespace kestrine::ui::input
