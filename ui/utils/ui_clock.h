// What the UI's timed steps wait on: the event loop in production, a stepping clock in tests.
#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kestrine::ui::utils {

class UiClock {
 public:
  virtual ~UiClock() = default;
  // Resumes the caller on its own event loop; never a nested event loop.
  virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
  // Milliseconds since 1970-01-01 UTC.
  virtual qint64 nowMs() const = 0;
  static UiClock& system();
};

}  // namespace kestrine::ui::utils
