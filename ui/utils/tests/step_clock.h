// A clock that sleeps in no real time: it advances itself and records every wait.
#pragma once

#include <QList>

#include "utils/ui_clock.h"

namespace kestrine::ui::utils::testing {

class StepClock final : public UiClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    waits.append(duration.count());
    now += duration.count();
    co_return;
  }
  qint64 nowMs() const override { return now; }
  qint64 now = 1'700'000'000'000;
  QList<qint64> waits;
};

}  // namespace kestrine::ui::utils::testing
