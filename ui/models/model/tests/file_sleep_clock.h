// A clock for the file model's tests: its sleeps end only when the test moves it.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "models/session/latch.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::model::testing {

// A clock whose sleeps end only when the test moves it past them, in the order of their ends.
class ManualClock final : public utils::UiClock {
 public:
  ~ManualClock() override { advance(std::chrono::hours(24 * 365)); }
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    session::Latch<bool> done = begin(duration);
    co_await done;
  }
  // Ended early, the sleep is over at once and no longer counts.
  QCoro::Task<> endableSleep(std::chrono::milliseconds duration, std::shared_ptr<std::function<void()>> endEarly) override {
    const quint64 id = nextId_;
    session::Latch<bool> done = begin(duration);
    if (endEarly) *endEarly = [this, id] { end(id); };
    co_await done;
    if (endEarly) *endEarly = nullptr;
  }
  qint64 nowMs() const override { return now; }
  size_t sleeping() const { return waits_.size(); }
  void advance(std::chrono::milliseconds by) {
    const qint64 end = now + by.count();
    while (true) {
      auto due = waits_.end();
      for (auto it = waits_.begin(); it != waits_.end(); ++it)
        if (it->first <= end && (due == waits_.end() || it->first < due->first)) due = it;
      if (due == waits_.end()) break;
      now = std::max(now, due->first);
      auto latch = due->second;
      lengths_.erase(lengths_.begin() + (due - waits_.begin()));
      ids_.erase(ids_.begin() + (due - waits_.begin()));
      waits_.erase(due);
      latch.set(true);
    }
    now = end;
  }
  // Moves to the end of the next sleep of at most `longest` that ends no later than `limit`; false
  // when there is none. Longer sleeps (time limits) end only when the clock passes them anyway.
  bool advanceToNext(qint64 limit, qint64 longest) {
    qint64 next = limit + 1;
    for (size_t i = 0; i < waits_.size(); ++i)
      if (lengths_[i] <= longest) next = std::min(next, waits_[i].first);
    if (next > limit) return false;
    advance(std::chrono::milliseconds(std::max<qint64>(0, next - now)));
    return true;
  }
  qint64 now = 1'700'000'000'000;

 private:
  session::Latch<bool> begin(std::chrono::milliseconds duration) {
    session::Latch<bool> done;
    waits_.push_back({now + duration.count(), done});
    lengths_.push_back(duration.count());
    ids_.push_back(nextId_++);
    return done;
  }
  void end(quint64 id) {
    const auto at = std::find(ids_.begin(), ids_.end(), id);
    if (at == ids_.end()) return;
    const auto i = at - ids_.begin();
    auto latch = waits_[static_cast<size_t>(i)].second;
    waits_.erase(waits_.begin() + i);
    lengths_.erase(lengths_.begin() + i);
    ids_.erase(at);
    latch.set(true);
  }
  std::vector<std::pair<qint64, session::Latch<bool>>> waits_;
  std::vector<qint64> lengths_;
  std::vector<quint64> ids_;
  quint64 nextId_ = 0;
};

}  // namespace kestrine::ui::model::testing
