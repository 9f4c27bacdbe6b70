// A clock whose sleeps end only when the test moves it forward, so timers can be watched before
// and after they fire. Sleeps still pending when it goes are ended then.
#pragma once

#include <QList>

#include <coroutine>
#include <vector>

#include "utils/ui_clock.h"

namespace kestrine::ui::desktop::testing {

class ManualClock final : public utils::UiClock {
 public:
  ~ManualClock() override {
    while (!pending_.empty()) advance(pending_.front().deadline - now + 1);
  }
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    waits.append(duration.count());
    co_await Wait{this, now + duration.count()};
  }
  qint64 nowMs() const override { return now; }

  // Moves time on, ending each sleep at its own deadline, in order.
  void advance(qint64 ms) {
    const qint64 target = now + ms;
    for (;;) {
      auto next = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->deadline <= target && (next == pending_.end() || it->deadline < next->deadline)) next = it;
      }
      if (next == pending_.end()) break;
      const Pending p = *next;
      pending_.erase(next);
      now = p.deadline;
      p.handle.resume();
    }
    now = target;
  }
  size_t pendingCount() const { return pending_.size(); }

  qint64 now = 1'700'000'000'000;
  QList<qint64> waits;

 private:
  struct Pending {
    qint64 deadline;
    std::coroutine_handle<> handle;
  };
  struct Wait {
    ManualClock* clock;
    qint64 deadline;
    bool await_ready() const noexcept { return clock->now >= deadline; }
    void await_suspend(std::coroutine_handle<> h) { clock->pending_.push_back({deadline, h}); }
    void await_resume() const noexcept {}
  };
  std::vector<Pending> pending_;
};

}  // namespace kestrine::ui::desktop::testing
