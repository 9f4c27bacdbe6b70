// The event-loop helpers and the common awaits, compiled once for every test program.
#include "bridge_test_support.h"

namespace kestrine::bridge::testing {

bool processUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

void drainEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

template Outcome<void> await(QCoro::Task<void>);
template Outcome<bool> await(QCoro::Task<bool>);
template Outcome<QString> await(QCoro::Task<QString>);

}  // namespace kestrine::bridge::testing
