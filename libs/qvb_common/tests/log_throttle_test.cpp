#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qvb_common/log/log_throttle.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using qvb_common::log::log_throttle_tick;
using qvb_common::log::LogThrottle;
using qvb_common::log::with_throttle_count;
using Instant = std::chrono::steady_clock::time_point;

constexpr Instant kStart{std::chrono::hours(1)};

TEST(LogThrottleTest, ReportsFirstEventThenSuppressedEventsWithTheNextReport) {
  LogThrottle site(30s);
  EXPECT_EQ(log_throttle_tick(site, kStart), 1u);
  EXPECT_EQ(log_throttle_tick(site, kStart + 1s), std::nullopt);
  EXPECT_EQ(log_throttle_tick(site, kStart + 29s), std::nullopt);
  EXPECT_EQ(log_throttle_tick(site, kStart + 30s), 3u);  // the interval is reached exactly
  EXPECT_EQ(log_throttle_tick(site, kStart + 31s), std::nullopt);
  EXPECT_EQ(log_throttle_tick(site, kStart + 90s), 2u);
}

TEST(LogThrottleTest, ClockBeforeLastReportCountsAsNoTimePassed) {
  LogThrottle site(5s);
  EXPECT_EQ(log_throttle_tick(site, kStart), 1u);
  EXPECT_EQ(log_throttle_tick(site, kStart - 10s), std::nullopt);
  EXPECT_EQ(log_throttle_tick(site, kStart + 5s), 2u);
}

TEST(LogThrottleTest, ConcurrentEventsAreAllCounted) {
  LogThrottle site(60s);
  ASSERT_EQ(log_throttle_tick(site, kStart), 1u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) EXPECT_EQ(log_throttle_tick(site, kStart + 1s), std::nullopt);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(log_throttle_tick(site, kStart + 60s), 8001u);
}

TEST(LogThrottleTest, CountSuffixOnlyForTwoOrMore) {
  EXPECT_EQ(with_throttle_count("Peer rejected", 1), "Peer rejected");
  EXPECT_EQ(with_throttle_count("Peer rejected", 2), "Peer rejected (x2)");
  EXPECT_EQ(with_throttle_count("Peer rejected", 12345), "Peer rejected (x12345)");
}

class ThrottledLogSiteTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    qvb_common::testing::set_throttle_clock([this] { return now_; });
  }
  // One site, as production code writes it.
  static void reject_peer(int pid) {
    QVB_WARN_THROTTLED("qvb_common::test", 5s, "Rejected peer {}", pid);
  }
  Instant now_ = kStart;
};

TEST_F(ThrottledLogSiteTest, WritesOneLineForEverySuppressedRun) {
  reject_peer(1);
  now_ += 1s;
  reject_peer(2);
  reject_peer(3);
  now_ += 5s;
  reject_peer(4);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"qvb_common::test|warning|Rejected peer 1",
                                                    "qvb_common::test|warning|Rejected peer 4 (x3)"}));
}

TEST_F(ThrottledLogSiteTest, ResetStartsEverySiteAfresh) {
  reject_peer(1);
  reject_peer(2);
  qvb_common::testing::reset_process_state();
  qvb_common::testing::set_throttle_clock([this] { return now_; });
  reject_peer(3);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"qvb_common::test|warning|Rejected peer 1",
                                                    "qvb_common::test|warning|Rejected peer 3"}));
}

}  // namespace
