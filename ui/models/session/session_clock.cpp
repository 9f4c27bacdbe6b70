#include "session_clock.h"

namespace kestrine::session {

uint64_t QtSessionClock::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const uint64_t id = ++next_;
  auto* timer = new QTimer(&owner_);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, timer, fn = std::move(fn)] {
    timers_.erase(id);
    timer->deleteLater();
    fn();
  });
  timers_.emplace(id, timer);
  timer->start(delay);
  return id;
}

void QtSessionClock::cancel(uint64_t timer) {
  const auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

QCoro::Task<> sleepFor(SessionClock& clock, std::chrono::milliseconds delay) {
  Latch<bool> woke;
  clock.after(delay, [woke]() mutable { woke.set(true); });
  co_await woke;
}

}  // namespace kestrine::session
