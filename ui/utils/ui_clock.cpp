#include "utils/ui_clock.h"

#include <QDateTime>

#include <qcoro/qcorotimer.h>

namespace kestrine::ui::utils {

namespace {
class SystemUiClock final : public UiClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    auto wait = QCoro::sleepFor(duration);
    co_await std::move(wait);
  }
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};
}  // namespace

UiClock& UiClock::system() {
  static SystemUiClock clock;
  return clock;
}

}  // namespace kestrine::ui::utils
