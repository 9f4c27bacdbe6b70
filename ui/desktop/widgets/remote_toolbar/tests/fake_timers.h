// Timers that fire only when the test steps the time.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "common/widgets/toolbar/debouncer.h"

namespace kestrine::ui::testing {

class FakeTimers final : public toolbar::TimerService {
 public:
  class Timer final : public toolbar::OneShotTimer {
   public:
    // The list outlives the service, for timers of objects that outlive the test's service.
    explicit Timer(FakeTimers& owner) : owner_(owner), list_(owner.timers_) { list_->push_back(this); }
    ~Timer() override { std::erase(*list_, this); }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
      due_ = owner_.now_ + delay.count();
      fire_ = std::move(fire);
      running_ = true;
      ++owner_.starts;
    }
    void stop() override { running_ = false; }
    bool running() const { return running_; }

   private:
    friend class FakeTimers;
    FakeTimers& owner_;
    std::shared_ptr<std::vector<Timer*>> list_;
    long long due_ = 0;
    bool running_ = false;
    std::function<void()> fire_;
  };

  std::unique_ptr<toolbar::OneShotTimer> create() override { return std::make_unique<Timer>(*this); }

  // Moves the time on, firing every timer that falls due on the way, in order.
  void advance(long long ms) {
    const long long end = now_ + ms;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* t : *timers_)
        if (t->running_ && t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
      if (!next) break;
      now_ = next->due_;
      next->running_ = false;
      auto fire = next->fire_;
      fire();
    }
    now_ = end;
  }
  long long now() const { return now_; }
  int starts = 0;

 private:
  std::shared_ptr<std::vector<Timer*>> timers_ = std::make_shared<std::vector<Timer*>>();
  long long now_ = 0;
};

}  // namespace kestrine::ui::testing
