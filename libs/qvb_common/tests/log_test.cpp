#include <gtest/gtest.h>

#include "qvb_common/log.h"
#include "support/test_env.h"

namespace {

using qvb_common::log::logger;
using qvb_common::log::set_filter;

struct FilterCase {
  const char* filter;
  const char* target;
  spdlog::level::level_enum expected;
};

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {
 protected:
  void TearDown() override { set_filter("debug"); }
};

TEST_P(LogFilterTest, TargetGetsLevelOfLongestMatchingEntry) {
  auto c = GetParam();
  set_filter(c.filter);
  EXPECT_EQ(logger(c.target)->level(), c.expected) << c.filter << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, LogFilterTest,
    ::testing::Values(
        FilterCase{"debug", "qvb_common::config", spdlog::level::debug},
        FilterCase{"warn,qvb_common=trace", "qvb_common::config", spdlog::level::trace},
        FilterCase{"warn,qvb_common=trace,qvb_common::config=error", "qvb_common::config",
                   spdlog::level::err},
        FilterCase{"info,qvb_common=trace", "qvb_commonx", spdlog::level::info},
        FilterCase{"info, qvb_common::proxy = error ", "qvb_common::proxy", spdlog::level::err},
        FilterCase{"bogus,qvb_common=nonsense", "qvb_common", spdlog::level::debug}));

TEST(LogTest, LinesReachCaptureWithTargetName) {
  qvb_test::LogCapture capture;
  set_filter("debug");
  QVB_ERROR("qvb_common::config", "Failed to load config '{}': {}", "/x", "Bad TOML data");
  QVB_TRACE("qvb_common::config", "not written at debug");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "qvb_common::config|error|Failed to load config '/x': Bad TOML data");
}

}  // namespace
