#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

#include "ui_test_fixture.h"
#include "utils/event_loop.h"

namespace kestrine::ui::utils {
namespace {

using kestrine::bridge::testing::processUntil;
using namespace std::chrono_literals;
using Loop = BaseEventLoop<QString, int>;
using Event = Loop::Event;

// Records the hooks and the consumed events in one trace.
class RecordingLoop : public Loop {
 public:
  QStringList trace;

 protected:
  QCoro::Task<> onPreConsume(const Event& e) override {
    trace << QStringLiteral("pre %1").arg(e.data);
    co_return;
  }
  QCoro::Task<> onEventsClear() override {
    trace << QStringLiteral("clear");
    co_return;
  }
};

Event recordEvent(QStringList& trace, int n, bool fail = false) {
  return Event{QStringLiteral("t"), n, [&trace, fail](const Event& e) -> QCoro::Task<> {
                 trace << QStringLiteral("run %1").arg(e.data);
                 if (fail) throw std::runtime_error("dialog failed");
                 co_return;
               }};
}

TEST(EventLoop, RunsQueuedEventsInOrderWithHooksThenGoesIdle) {
  RecordingLoop loop;
  loop.pushEvent(recordEvent(loop.trace, 1));
  loop.pushEvent(recordEvent(loop.trace, 2));
  loop.onReady();
  EXPECT_TRUE(loop.trace.isEmpty());  // nothing before the first tick
  ASSERT_TRUE(processUntil([&] { return loop.trace.contains(QStringLiteral("clear")); }));
  EXPECT_EQ(loop.trace, (QStringList{"pre 1", "run 1", "pre 2", "run 2", "clear"}));
  EXPECT_TRUE(loop.timerActive());
  EXPECT_EQ(loop.pending(), 0u);
}

TEST(EventLoop, EventsPushedWhileDrainingRunInTheSameRunOneAtATime) {
  RecordingLoop loop;
  bool release = false;
  int running = 0, maxRunning = 0;
  const auto slow = [&](const Event& e) -> QCoro::Task<> {
    ++running;
    maxRunning = std::max(maxRunning, running);
    loop.trace << QStringLiteral("run %1").arg(e.data);
    if (e.data == 1) {
      loop.pushEvent(recordEvent(loop.trace, 3));
      while (!release) {
        auto wait = QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await std::move(wait);
      }
    }
    --running;
  };
  loop.pushEvent(Event{QStringLiteral("t"), 1, slow});
  loop.pushEvent(Event{QStringLiteral("t"), 2, slow});
  loop.onReady();
  ASSERT_TRUE(processUntil([&] { return loop.trace.contains(QStringLiteral("run 1")); }));
  EXPECT_FALSE(loop.timerActive());  // stopped while it drains
  release = true;
  ASSERT_TRUE(processUntil([&] { return loop.trace.contains(QStringLiteral("clear")); }));
  EXPECT_EQ(loop.trace, (QStringList{"pre 1", "run 1", "pre 2", "run 2", "pre 3", "run 3", "clear"}));
  EXPECT_EQ(maxRunning, 1);
}

TEST(EventLoop, FailingEventIsDroppedAndLaterEventsStillRun) {
  RecordingLoop loop;
  loop.pushEvent(recordEvent(loop.trace, 1, true));
  loop.pushEvent(recordEvent(loop.trace, 2));
  loop.onReady();
  ASSERT_TRUE(processUntil([&] { return loop.trace.contains(QStringLiteral("clear")); }));
  EXPECT_EQ(loop.trace, (QStringList{"pre 1", "run 1", "pre 2", "run 2", "clear"}));
  // The loop is idle again and takes the next event.
  loop.trace.clear();
  loop.pushEvent(recordEvent(loop.trace, 3));
  ASSERT_TRUE(processUntil([&] { return loop.trace.contains(QStringLiteral("clear")); }));
  EXPECT_EQ(loop.trace, (QStringList{"pre 3", "run 3", "clear"}));
}

TEST(EventLoop, EventPushedWhileIdleRunsOnTheNextTick) {
  RecordingLoop loop;
  loop.onReady();
  QCoreApplication::processEvents();
  loop.pushEvent(recordEvent(loop.trace, 7));
  // Due timers fire in the order they fall due, however late the test runs: an event taken on
  // the next tick (within 100 ms) has started when a timer of one and a half ticks fires.
  bool referenceFired = false, startedBefore = false;
  QTimer::singleShot(150ms, [&] {
    referenceFired = true;
    startedBefore = loop.trace.contains(QStringLiteral("pre 7"));
  });
  ASSERT_TRUE(processUntil([&] { return loop.trace.contains(QStringLiteral("run 7")) && referenceFired; }));
  EXPECT_TRUE(startedBefore) << "the event waited for a second tick";
}

TEST(EventLoop, CloseKeepsEventsUnconsumedAndModelEventsSkipAGoneModel) {
  RecordingLoop loop;
  loop.onReady();
  loop.close();
  loop.pushEvent(recordEvent(loop.trace, 1));
  QElapsedTimer elapsed;
  elapsed.start();
  processUntil([&] { return elapsed.elapsed() > 250; });
  EXPECT_TRUE(loop.trace.isEmpty());
  EXPECT_EQ(loop.pending(), 1u);
  EXPECT_FALSE(loop.timerActive());

  struct Model {
    int handled = 0;
  };
  auto model = std::make_shared<Model>();
  const auto handle = [](Model& m, const Event&) -> QCoro::Task<> {
    ++m.handled;
    co_return;
  };
  RecordingLoop second;
  second.pushEvent(Event{QStringLiteral("t"), 1, Event::forModel<Model>(model, handle)});
  auto gone = std::make_shared<Model>();
  second.pushEvent(Event{QStringLiteral("t"), 2, Event::forModel<Model>(gone, handle)});
  gone.reset();
  second.onReady();
  ASSERT_TRUE(processUntil([&] { return second.trace.contains(QStringLiteral("clear")); }));
  EXPECT_EQ(model->handled, 1);
  EXPECT_EQ(second.trace, (QStringList{"pre 1", "pre 2", "clear"}));
}

}  // namespace
}  // namespace kestrine::ui::utils
