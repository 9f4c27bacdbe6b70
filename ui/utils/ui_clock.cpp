#include "utils/ui_clock.h"

#include <QDateTime>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace kestrine::ui::utils {

namespace {
int uiClockSleepsEnding = 0;

class SystemUiClock final : public UiClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    auto wait = QCoro::sleepFor(duration);
    co_await std::move(wait);
  }
  QCoro::Task<> endableSleep(std::chrono::milliseconds duration, std::shared_ptr<std::function<void()>> endEarly) override {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    bool ending = false;
    if (endEarly) {
      *endEarly = [&timer, &ending] {
        if (!ending) ++uiClockSleepsEnding;
        ending = true;
        timer.start(0);
      };
    }
    co_await timer;
    if (ending) --uiClockSleepsEnding;
    if (endEarly) *endEarly = nullptr;
  }
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};
}  // namespace

QCoro::Task<> UiClock::endableSleep(std::chrono::milliseconds duration, std::shared_ptr<std::function<void()>> endEarly) {
  Q_UNUSED(endEarly);
  auto wait = sleep(duration);
  co_await std::move(wait);
}

int UiClock::sleepsEnding() { return uiClockSleepsEnding; }

UiClock& UiClock::system() {
  static SystemUiClock clock;
  return clock;
}

}  // namespace kestrine::ui::utils
