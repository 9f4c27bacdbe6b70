// What the UI's timed steps wait on: the event loop in production, a stepping clock in tests.
#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrine::ui::utils {

class UiClock {
 public:
  virtual ~UiClock() = default;
  // Resumes the caller on its own event loop; never a nested event loop.
  virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
  // The same wait, which calling `*endEarly` (set while it runs) ends at the next turn of the loop,
  // so that a wait no longer wanted is not left suspended when the loop quits. Clocks that end
  // their waits themselves (a test's clock) need not offer it.
  virtual QCoro::Task<> endableSleep(std::chrono::milliseconds duration, std::shared_ptr<std::function<void()>> endEarly);
  // Milliseconds since 1970-01-01 UTC.
  virtual qint64 nowMs() const = 0;
  static UiClock& system();
  // The system clock's waits asked to end early that have not yet resumed their callers: a
  // program ends its loop only once none is, so that none is left suspended.
  static int sleepsEnding();
};

namespace detail {
template <typename T>
using Held = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by the task, the timer and the waiter, and counted by hand: the coroutines take it as a
// plain pointer, since GCC 12 loses the count of a shared_ptr parameter of a coroutine nobody
// awaits, and destroys twice a temporary awaiter with a destructor inside co_await.
template <typename T>
struct TimeoutRace {
  int refs = 1;
  bool finished = false;
  std::optional<Held<T>> value;  // empty when the limit came first
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
  // Ends the limit's wait once the task came first.
  std::shared_ptr<std::function<void()>> endLimit = std::make_shared<std::function<void()>>();

  TimeoutRace* ref() {
    ++refs;
    return this;
  }
  static void release(TimeoutRace* race) {
    if (--race->refs == 0) delete race;
  }
  void finish(std::optional<Held<T>> v, std::exception_ptr e) {
    if (finished) return;
    finished = true;
    value = std::move(v);
    error = std::move(e);
    if (*endLimit) (*endLimit)();
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
  struct Await {
    TimeoutRace* race;
    bool await_ready() const noexcept { return race->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
    void await_resume() const noexcept {}
  };
};

template <typename T>
QCoro::Task<> runRaced(TimeoutRace<T>* race, QCoro::Task<T> task) {
  std::optional<Held<T>> value;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace();
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  race->finish(std::move(value), std::move(error));
  TimeoutRace<T>::release(race);
}

template <typename T>
QCoro::Task<> runLimit(TimeoutRace<T>* race, UiClock* clock, std::chrono::milliseconds limit) {
  auto wait = clock->endableSleep(limit, race->endLimit);
  co_await std::move(wait);
  race->finish(std::nullopt, nullptr);
  TimeoutRace<T>::release(race);
}
}  // namespace detail

// Awaits `task` for at most `limit` on `clock`: its value (std::monostate for void), or nullopt
// when the limit came first. A failed task rethrows. A task still running past the limit is not
// cancelled: it finishes on its own and its result is dropped. A task that ends first ends the
// limit's wait as well, so no wait of the limit outlives the task.
template <typename T>
QCoro::Task<std::optional<detail::Held<T>>> withTimeout(UiClock& clock, QCoro::Task<T> task,
                                                        std::chrono::milliseconds limit) {
  auto* race = new detail::TimeoutRace<T>;
  detail::runRaced<T>(race->ref(), std::move(task));
  if (!race->finished) detail::runLimit<T>(race->ref(), &clock, limit);
  co_await typename detail::TimeoutRace<T>::Await{race};
  std::optional<detail::Held<T>> value = std::move(race->value);
  const std::exception_ptr error = race->error;
  detail::TimeoutRace<T>::release(race);
  if (error) std::rethrow_exception(error);
  co_return value;
}

}  // namespace kestrine::ui::utils
