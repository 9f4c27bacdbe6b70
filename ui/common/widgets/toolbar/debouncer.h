// A value whose consumer runs once the value has rested for a while: every change restarts the
// countdown. The timers come from a service so tests step time by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace kestrine::ui::toolbar {

class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // Restarts the countdown; an earlier pending run is dropped.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual std::unique_ptr<OneShotTimer> create() = 0;
  // Timers on the calling thread's event loop.
  static TimerService& qt();
};

template <typename T>
class Debouncer {
 public:
  Debouncer(TimerService& timers, std::chrono::milliseconds delay, T initial, std::function<void(const T&)> onFire)
      : timer_(timers.create()), delay_(delay), value_(std::move(initial)), onFire_(std::move(onFire)) {}

  const T& value() const { return value_; }
  // An unchanged value keeps the running countdown as it is.
  void setValue(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    timer_->start(delay_, [this] { onFire_(value_); });
  }
  void cancel() { timer_->stop(); }

 private:
  std::unique_ptr<OneShotTimer> timer_;
  std::chrono::milliseconds delay_;
  T value_;
  std::function<void(const T&)> onFire_;
};

}  // namespace kestrine::ui::toolbar
