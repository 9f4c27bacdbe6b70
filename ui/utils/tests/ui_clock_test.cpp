// The system clock's waits that a stopped timer no longer wants end at the next turn of the loop
// instead of running on to their time: a program whose loop quits meanwhile leaves none behind.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/model/model_timer.h"
#include "ui_test_fixture.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::utils {
namespace {

using kestrine::bridge::testing::processUntil;
using namespace std::chrono_literals;

QCoro::Task<void> clockTestWait(UiClock& clock, std::chrono::milliseconds duration,
                                std::shared_ptr<std::function<void()>> endEarly, std::shared_ptr<bool> ended) {
  auto wait = clock.endableSleep(duration, std::move(endEarly));
  co_await std::move(wait);
  *ended = true;
}

TEST(UiClockTest, AnEndableWaitEndsWhenAskedOrAtItsTime) {
  UiClock& clock = UiClock::system();
  auto endEarly = std::make_shared<std::function<void()>>();
  auto ended = std::make_shared<bool>(false);
  QElapsedTimer elapsed;
  elapsed.start();
  clockTestWait(clock, 10min, endEarly, ended);
  ASSERT_TRUE(*endEarly) << "the running wait offers its early end";
  EXPECT_FALSE(*ended);
  (*endEarly)();
  EXPECT_FALSE(*ended) << "ended on the loop's next turn, not inside the call";
  ASSERT_TRUE(processUntil([&] { return *ended; }));
  EXPECT_LT(elapsed.elapsed(), 60'000);
  EXPECT_FALSE(*endEarly) << "nothing to end once it is over";

  auto onItsOwn = std::make_shared<bool>(false);
  clockTestWait(clock, 1ms, std::make_shared<std::function<void()>>(), onItsOwn);
  EXPECT_TRUE(processUntil([&] { return *onItsOwn; }));
}

// The system clock's endable waits, counted while they run.
class UiClockTestCountingClock final : public UiClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    auto wait = UiClock::system().sleep(duration);
    co_await std::move(wait);
  }
  QCoro::Task<> endableSleep(std::chrono::milliseconds duration, std::shared_ptr<std::function<void()>> endEarly) override {
    ++running;
    auto wait = UiClock::system().endableSleep(duration, std::move(endEarly));
    co_await std::move(wait);
    --running;
  }
  qint64 nowMs() const override { return UiClock::system().nowMs(); }
  int running = 0;
};

// A stopped model timer never acts, and its wait on the system clock is over at once.
TEST(UiClockTest, AStoppedModelTimerLeavesNoWaitRunning) {
  UiClockTestCountingClock clock;
  int fired = 0;
  {
    model::ModelTimer timer;
    timer.start(clock, 10min, [&fired] { ++fired; });
    timer.start(clock, 10min, [&fired] { ++fired; });  // replaces the first
    EXPECT_EQ(clock.running, 2);
    EXPECT_TRUE(processUntil([&] { return clock.running == 1; })) << "the replaced arm's wait ended";
    timer.stop();
    EXPECT_TRUE(processUntil([&] { return clock.running == 0; })) << "the stopped arm's wait ended";
    timer.start(clock, 10min, [&fired] { ++fired; });
  }
  EXPECT_TRUE(processUntil([&] { return clock.running == 0; })) << "a destroyed timer's wait ended";
  EXPECT_EQ(fired, 0);

  model::ModelTimer due;
  due.start(clock, 1ms, [&fired] { ++fired; });
  EXPECT_TRUE(processUntil([&] { return fired == 1; })) << "a timer left alone acts at its time";
}

QCoro::Task<int> clockTestAnswer(UiClock& clock, std::chrono::milliseconds after, bool& finished) {
  auto wait = clock.sleep(after);
  co_await std::move(wait);
  finished = true;
  co_return 7;
}

// A task that ends before its time limit ends the limit's wait too (a terminal's open, answered at
// once under a limit of seconds), and the process counts that wait until it has resumed; a limit
// that comes first still answers nothing.
TEST(UiClockTest, ATaskThatEndsFirstEndsItsLimitsWait) {
  UiClockTestCountingClock clock;
  std::optional<int> answer;
  bool done = false, answered = false;
  [](UiClock& clock, std::optional<int>& answer, bool& done, bool& answered) -> QCoro::Task<> {
    auto timed = withTimeout(clock, clockTestAnswer(clock, 1ms, answered), 10min);
    const auto value = co_await std::move(timed);
    if (value) answer = *value;
    done = true;
  }(clock, answer, done, answered);
  EXPECT_EQ(clock.running, 1) << "the limit's wait runs";
  ASSERT_TRUE(processUntil([&] { return done; }));
  EXPECT_EQ(answer, 7);
  EXPECT_TRUE(processUntil([&] { return clock.running == 0 && UiClock::sleepsEnding() == 0; }))
      << "the limit's wait ended with its task";

  bool late = false, lateAnswered = false;
  answer.reset();
  [](UiClock& clock, std::optional<int>& answer, bool& late, bool& answered) -> QCoro::Task<> {
    auto timed = withTimeout(clock, clockTestAnswer(clock, 50ms, answered), 1ms);
    const auto value = co_await std::move(timed);
    if (value) answer = *value;
    late = true;
  }(clock, answer, late, lateAnswered);
  ASSERT_TRUE(processUntil([&] { return late; }));
  EXPECT_FALSE(answer) << "the limit came first";
  EXPECT_TRUE(processUntil([&] { return lateAnswered; })) << "the late task still ends on its own";
  EXPECT_TRUE(processUntil([&] { return clock.running == 0; }));
  EXPECT_EQ(UiClock::sleepsEnding(), 0);
}

}  // namespace
}  // namespace kestrine::ui::utils
