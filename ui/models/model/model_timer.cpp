#include "models/model/model_timer.h"

#include <qcoro/qcorotask.h>

namespace kestrine::ui::model {

namespace {

// Parameters, not captures: the frame outlives the call that started it.
QCoro::Task<void> runArm(utils::UiClock& clock, std::chrono::milliseconds delay, std::shared_ptr<bool> armed,
                         std::shared_ptr<std::function<void()>> endWait, ModelTimer* timer,
                         std::function<void()> onExpiry) {
  auto wait = clock.endableSleep(delay, std::move(endWait));
  co_await std::move(wait);
  if (!*armed) co_return;  // stopped, replaced or destroyed meanwhile
  timer->stop();
  onExpiry();
}

}  // namespace

void ModelTimer::start(utils::UiClock& clock, std::chrono::milliseconds delay, std::function<void()> onExpiry) {
  stop();
  auto armed = std::make_shared<bool>(true);
  armed_ = armed;
  endWait_ = std::make_shared<std::function<void()>>();
  auto arm = runArm(clock, delay, std::move(armed), endWait_, this, std::move(onExpiry));
  (void)arm;
}

void ModelTimer::stop() {
  if (armed_) *armed_ = false;
  armed_.reset();
  if (const auto endWait = std::move(endWait_); endWait && *endWait) (*endWait)();
}

}  // namespace kestrine::ui::model
