#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "manual_clock.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::utils {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// A task that ends when the test says so, with a value or an error.
struct Gate {
  std::coroutine_handle<> waiter;
  bool open = false;
  bool fail = false;
  void release(bool withError = false) {
    open = true;
    fail = withError;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
  struct Await {
    Gate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
  };
};

QCoro::Task<int> valueAfter(Gate* gate, int value) {
  co_await Gate::Await{gate};
  if (gate->fail) throw std::runtime_error("call failed");
  co_return value;
}

QCoro::Task<> voidAfter(Gate* gate, bool* ran) {
  co_await Gate::Await{gate};
  *ran = true;
}

struct Outcome {
  bool done = false;
  std::optional<int> value;
  QString error;
};

QCoro::Task<> await(ManualClock& clock, QCoro::Task<int> task, Outcome* out) {
  try {
    auto timed = withTimeout(clock, std::move(task), 5s);
    out->value = co_await std::move(timed);
  } catch (const std::exception& e) {
    out->error = QString::fromUtf8(e.what());
  }
  out->done = true;
}

TEST(WithTimeout, TheFirstOfTheTaskAndTheLimitDecides) {
  struct Case {
    const char* name;
    qint64 advanceBeforeEnd;  // ms moved on before the task ends; <0: the task never ends
    bool taskFails;
    std::optional<int> value;
    QString error;
  };
  const Case cases[] = {
      {"ends in time", 4999, false, 42, {}},
      {"fails in time", 10, true, std::nullopt, QStringLiteral("call failed")},
      {"limit first, late value dropped", 5000, false, std::nullopt, {}},
      {"limit first, late error dropped", 6000, true, std::nullopt, {}},
      {"never ends", -1, false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Gate gate;
    Outcome out;
    await(clock, valueAfter(&gate, 42), &out);
    EXPECT_FALSE(out.done);
    clock.advance(c.advanceBeforeEnd < 0 ? 60'000 : c.advanceBeforeEnd);
    if (c.advanceBeforeEnd >= 0) gate.release(c.taskFails);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.value, c.value);
    EXPECT_EQ(out.error, c.error);
    if (!gate.open) gate.release();  // the abandoned task still finishes and frees its share
  }
}

TEST(WithTimeout, AVoidTaskThatEndsAtOnceNeedsNoTimer) {
  ManualClock clock;
  Gate gate;
  gate.open = true;
  bool ran = false;
  bool done = false;
  [](ManualClock& c, QCoro::Task<> t, bool* d) -> QCoro::Task<> {
    auto timed = withTimeout(c, std::move(t), 3s);
    const auto r = co_await std::move(timed);
    *d = r.has_value();
  }(clock, voidAfter(&gate, &ran), &done);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(done);
  EXPECT_EQ(clock.pendingWaits(), 0);
}

}  // namespace
}  // namespace kestrine::ui::utils
