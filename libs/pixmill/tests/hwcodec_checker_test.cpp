#include "pixmill/common/hwcodec_checker.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qvb_common/config/options.h"
#include "qvb_common/platform/child_process.h"
#include "support/identity_env.h"

namespace {

using namespace pixmill::common::hwcodec;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kInterval = 20ms;

// Checkers over the process's store (fresh for each test), started on threads the test joins,
// with short polls.
class HwcodecCheckerTest : public qvb_test::IdentityTest {
 protected:
  void TearDown() override {
    join();
    qvb_test::IdentityTest::TearDown();
  }

  HwcodecCheckerSettings settings(std::optional<fs::path> program, int polls = 250) {
    HwcodecCheckerSettings s;
    s.executable = [program] { return program; };
    s.start_thread = [this](std::function<void()> body) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(body));
    };
    s.sleep = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(d);
      }
      std::this_thread::sleep_for(d);
    };
    s.polls = polls;
    s.poll_interval = kInterval;
    return s;
  }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::size_t threads_started() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::vector<std::string> checker_lines() {
    std::vector<std::string> lines;
    for (auto& l : logs.lines())
      if (l.starts_with("pixmill::common::hwcodec|")) lines.push_back(l);
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(HwcodecCheckerTest, EnableOptionOfExactlyNStopsTheCheck) {
  struct Case {
    const char* value;
    bool starts;
  };
  const Case cases[] = {{"N", false}, {"n", true}, {"Y", true}, {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    qvb_common::config::set_option("enable-hwcodec", c.value);
    ASSERT_EQ(qvb_common::config::get_option("enable-hwcodec"), c.value);
    HwcodecChecker checker(settings(HWCODEC_PROBE_OK_PATH));
    checker.check();
    EXPECT_EQ(checker.started(), c.starts);
    EXPECT_EQ(threads_started(), c.starts ? 1u : 0u);
    join();
    EXPECT_EQ(logs.count("Check hwcodec config, exit with: exit status: 0"), c.starts ? 1 : 0);
    logs.clear();
  }
}

TEST_F(HwcodecCheckerTest, StoredResultStopsTheCheck) {
  ASSERT_TRUE(set_hwcodec_config(R"({"signature":1})"));
  HwcodecChecker checker(settings(HWCODEC_PROBE_OK_PATH));
  checker.check();
  EXPECT_FALSE(checker.started());
  EXPECT_EQ(threads_started(), 0u);
}

TEST_F(HwcodecCheckerTest, OnlyOneCheckerPerProcessWhileRunningOrAfter) {
  HwcodecChecker checker(settings(HWCODEC_PROBE_HANG_PATH, 10));
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { checker.check(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(threads_started(), 1u);
  join();
  checker.check();
  EXPECT_EQ(threads_started(), 0u);
  EXPECT_TRUE(checker.started());
}

TEST_F(HwcodecCheckerTest, LogsHowTheChildEnded) {
  struct Case {
    const char* name;
    const char* program;
    std::string line;
  };
  const Case cases[] = {
      {"quick success", HWCODEC_PROBE_OK_PATH, "exit status: 0"},
      // The answer travels its own way to the store; the checker reads the status alone.
      {"broken answer", HWCODEC_PROBE_BAD_ANSWER_PATH, "exit status: 0"},
      {"failure exit", HWCODEC_PROBE_FAIL_PATH, "exit status: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    HwcodecChecker checker(settings(c.program));
    checker.check();
    join();
    EXPECT_EQ(checker_lines(),
              std::vector<std::string>{"pixmill::common::hwcodec|info|Check hwcodec config, exit with: " + c.line});
    // Found ended at a poll well before the last one, then the settle pause.
    const auto slept = sleeps();
    ASSERT_GE(slept.size(), 2u);
    EXPECT_LT(slept.size(), 251u);
    EXPECT_EQ(slept.back(), 30ms);
    EXPECT_FALSE(hwcodec_checked());
  }
}

TEST_F(HwcodecCheckerTest, OverrunningChildIsKilledAfterThePolls) {
  HwcodecChecker checker(settings(HWCODEC_PROBE_HANG_PATH, 5));
  const auto started = std::chrono::steady_clock::now();
  checker.check();
  join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  std::vector<std::chrono::milliseconds> expected(5, kInterval);
  expected.push_back(30ms);
  EXPECT_EQ(sleeps(), expected);
  const auto lines = checker_lines();
  const std::vector<std::string> killed_at_once = {
      "pixmill::common::hwcodec|info|Check hwcodec config, exit with: signal: 9 (SIGKILL)"};
  const std::vector<std::string> killed_later = {
      "pixmill::common::hwcodec|info|Check hwcodec config, status not ready yet, let's really wait",
      "pixmill::common::hwcodec|info|Check hwcodec config, wait result: signal: 9 (SIGKILL)"};
  EXPECT_TRUE(lines == killed_at_once || lines == killed_later) << ::testing::PrintToString(lines);
}

TEST_F(HwcodecCheckerTest, NoProgramEndsSilently) {
  struct Case {
    const char* name;
    std::optional<fs::path> program;
  };
  const Case cases[] = {
      {"path unknown", std::nullopt},
      {"path without a file name", fs::path("/usr/bin/")},
      {"program missing", fs::path("/nonexistent/kestrine")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HwcodecChecker checker(settings(c.program));
    checker.check();
    join();
    EXPECT_TRUE(checker.started());
    EXPECT_TRUE(sleeps().empty());
    EXPECT_TRUE(checker_lines().empty());
  }
}

TEST_F(HwcodecCheckerTest, ThreadThatCannotStartIsLoggedAndTriedAgainLater) {
  auto s = settings(HWCODEC_PROBE_OK_PATH);
  auto real_start = s.start_thread;
  std::atomic<int> attempts = 0;
  s.start_thread = [&](std::function<void()> body) {
    if (++attempts == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    real_start(std::move(body));
  };
  HwcodecChecker checker(s);
  checker.check();
  EXPECT_FALSE(checker.started());
  EXPECT_EQ(logs.count("Failed to start the hwcodec checker thread"), 1);
  checker.check();
  EXPECT_TRUE(checker.started());
  EXPECT_EQ(threads_started(), 1u);
  join();
  EXPECT_EQ(logs.count("Check hwcodec config, exit with: exit status: 0"), 1);
}

// The child's answer reaches the store as a message the handler passes on; here its output
// stands in for that message.
TEST_F(HwcodecCheckerTest, ChildAnswersGoodOrBrokenReachTheStoreSafely) {
  auto answer = [](const char* program) {
    auto run = qvb_common::platform::run_child_process({program, {std::string(kCheckSwitch)}}, 20s);
    EXPECT_TRUE(run && run->status.success());
    return run ? run->out : std::string();
  };
  HwcodecStore store;
  const HwCodecConfig expected{42, {CodecInfo{"h264_vaapi", std::nullopt, CodecFormat::H264, 0, HwDeviceType::Vaapi}}, {}};

  ASSERT_TRUE(store.set(answer(HWCODEC_PROBE_OK_PATH)));
  EXPECT_EQ(store.get(), expected);
  EXPECT_FALSE(store.set(answer(HWCODEC_PROBE_BAD_ANSWER_PATH)));
  EXPECT_EQ(store.get(), expected);
  EXPECT_EQ(logs.count("Rejected hwcodec config"), 1);
}

TEST_F(HwcodecCheckerTest, HandlerCallStartsNothingWhenSwitchedOffOrDone) {
  qvb_common::config::set_option("enable-hwcodec", "N");
  check_hwcodec_config();
  EXPECT_FALSE(process_hwcodec_checker().started());

  qvb_common::config::set_option("enable-hwcodec", "Y");
  ASSERT_TRUE(set_hwcodec_config(R"({"signature":1})"));
  check_hwcodec_config();
  EXPECT_FALSE(process_hwcodec_checker().started());
}

}  // namespace
