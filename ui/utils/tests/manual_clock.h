// A clock whose waits end only when the test advances it, in the order of their ends. Waits still
// pending when it goes are ended then, so no waiting task is left behind.
#pragma once

#include <QList>

#include <algorithm>
#include <coroutine>
#include <vector>

#include "utils/ui_clock.h"

namespace kestrine::ui::utils::testing {

class ManualClock final : public UiClock {
 public:
  ~ManualClock() override { endAll(); }

  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    waits.append(duration.count());
    co_await Wait{this, now + duration.count()};
  }
  qint64 nowMs() const override { return now; }

  // Moves time on by `ms`, ending every wait due by then.
  void advance(qint64 ms) {
    const qint64 target = now + ms;
    for (;;) {
      auto due = std::min_element(pending_.begin(), pending_.end(),
                                  [](const Pending& a, const Pending& b) { return a.due < b.due || (a.due == b.due && a.seq < b.seq); });
      if (due == pending_.end() || due->due > target) break;
      const Pending p = *due;
      pending_.erase(due);
      now = p.due;
      p.handle.resume();
    }
    now = target;
  }
  void endAll() {
    while (!pending_.empty()) {
      const Pending p = pending_.front();
      pending_.erase(pending_.begin());
      p.handle.resume();
    }
  }
  int pendingWaits() const { return static_cast<int>(pending_.size()); }

  qint64 now = 1'700'000'000'000;
  QList<qint64> waits;

 private:
  struct Pending {
    qint64 due;
    quint64 seq;
    std::coroutine_handle<> handle;
  };
  struct Wait {
    ManualClock* clock;
    qint64 due;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { clock->pending_.push_back({due, clock->seq_++, h}); }
    void await_resume() const noexcept {}
  };
  std::vector<Pending> pending_;
  quint64 seq_ = 0;
};

}  // namespace kestrine::ui::utils::testing
