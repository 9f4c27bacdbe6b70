// Input timers on a clock the test moves by hand: due timers run in the order of their deadlines.
#pragma once

#include <map>
#include <utility>

#include "models/input_timers.h"

namespace kestrine::ui::input::testing {

class ManualTimers final : public InputTimers {
 public:
  qint64 nowMs() const override { return now; }
  Id start(qint64 delayMs, std::function<void()> action) override {
    const Id id = next_++;
    pending_.emplace(id, Entry{now + std::max<qint64>(0, delayMs), std::move(action)});
    return id;
  }
  void cancel(Id id) override { pending_.erase(id); }
  // Moves the clock forward, running every timer that falls due on the way at its own time.
  void advance(qint64 ms) {
    const qint64 end = now + ms;
    while (true) {
      auto due = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->second.at <= end && (due == pending_.end() || it->second.at < due->second.at)) due = it;
      if (due == pending_.end()) break;
      now = std::max(now, due->second.at);
      auto action = std::move(due->second.action);
      pending_.erase(due);
      action();
    }
    now = end;
  }
  size_t pending() const { return pending_.size(); }

  qint64 now = 1'700'000'000'000;

 protected:
  bool isActive(Id id) const override { return pending_.count(id) != 0; }

 private:
  struct Entry {
    qint64 at;
    std::function<void()> action;
  };
  std::map<Id, Entry> pending_;
  Id next_ = 1;
};

}  // namespace kestrine::ui::input::testing
