// Time limits of the session flows: a clock the tests can replace, a one-shot result that several
// coroutines may await, and the timed wait built from the two.
#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrine::session {

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  // Runs `fn` once after `delay` on the UI's event loop, unless cancelled first.
  virtual uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel(uint64_t timer) = 0;
};

// Qt timers on the instance's event loop.
class QtSessionClock final : public SessionClock {
 public:
  uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(uint64_t timer) override;

 private:
  QObject owner_;
  uint64_t next_ = 0;
  std::map<uint64_t, QTimer*> timers_;
};

// A result set once (the first set wins) and awaited by any number of coroutines.
template <typename T>
class Latch {
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool set() const { return value.has_value() || error != nullptr; }
  };

 public:
  bool isSet() const { return s_->set(); }
  bool set(T v) {
    if (s_->set()) return false;
    s_->value.emplace(std::move(v));
    wake();
    return true;
  }
  bool fail(std::exception_ptr e) {
    if (s_->set()) return false;
    s_->error = std::move(e);
    wake();
    return true;
  }

  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const noexcept { return s->set(); }
    void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
    T await_resume() const {
      if (s->error) std::rethrow_exception(s->error);
      return *s->value;
    }
  };
  Awaiter operator co_await() const { return Awaiter{s_}; }

 private:
  void wake() {
    auto keep = s_;  // a woken coroutine may drop the latch
    auto waiters = std::move(keep->waiters);
    keep->waiters.clear();
    for (auto h : waiters) h.resume();
  }
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

QCoro::Task<> sleepFor(SessionClock& clock, std::chrono::milliseconds delay);

namespace detail {
template <typename T>
using Held = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
template <typename T>
struct Timed {
  bool timedOut = false;
  std::optional<Held<T>> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> forward(QCoro::Task<T> task, Latch<Timed<T>> latch) {
  Timed<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out.value.emplace();
    } else {
      out.value.emplace(co_await task);
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  latch.set(std::move(out));
}
}  // namespace detail

// Awaits `task` for at most `limit`: its value (std::monostate for void), or nullopt on time-out.
// A failed task rethrows. After a time-out the task still runs to its end and its reply is consumed.
template <typename T>
QCoro::Task<std::optional<detail::Held<T>>> withTimeout(SessionClock& clock, QCoro::Task<T> task,
                                                        std::chrono::milliseconds limit) {
  Latch<detail::Timed<T>> latch;
  const uint64_t timer = clock.after(limit, [latch]() mutable { latch.set(detail::Timed<T>{true, {}, {}}); });
  detail::forward<T>(std::move(task), latch);
  detail::Timed<T> out = co_await latch;
  clock.cancel(timer);
  if (out.error) std::rethrow_exception(out.error);
  co_return std::move(out.value);
}

}  // namespace kestrine::session
