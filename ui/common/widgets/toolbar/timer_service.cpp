#include <QTimer>

#include "common/widgets/toolbar/debouncer.h"

namespace kestrine::ui::toolbar {
namespace {

class QtOneShotTimer final : public OneShotTimer {
 public:
  QtOneShotTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The callback may restart this timer, so it runs from a copy.
      auto fire = fire_;
      if (fire) fire();
    });
  }
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.start(delay);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

class QtTimerService final : public TimerService {
 public:
  std::unique_ptr<OneShotTimer> create() override { return std::make_unique<QtOneShotTimer>(); }
};

}  // namespace

TimerService& TimerService::qt() {
  static QtTimerService service;
  return service;
}

}  // namespace kestrine::ui::toolbar
