#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "qvb_common/log.h"
#include "qvb_common/log/init_logger.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using qvb_common::log::init_logger;
using qvb_common::log::logger;

class InitLoggerTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv(qvb_common::log::kLogFilterEnv)) old_filter_ = old;
    unsetenv(qvb_common::log::kLogFilterEnv);
    TempHomeTest::SetUp();
  }
  void TearDown() override {
    TempHomeTest::TearDown();
    if (old_filter_) setenv(qvb_common::log::kLogFilterEnv, old_filter_->c_str(), 1);
  }

  fs::path log_folder(std::string_view name) const {
    return home() / "Library/Logs/Kestrine" / name;
  }
  // Files are named after the program, here the test binary.
  fs::path current_file(std::string_view name) const {
    return log_folder(name) / "qvb_common_tests_rCURRENT.log";
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::optional<std::string> old_filter_;
};

TEST_F(InitLoggerTest, WritesLinesOfEveryTargetIntoTheProcessFolder) {
  auto handle = init_logger("service", false);
  ASSERT_NE(handle, nullptr);
  QVB_INFO("qvb_common::config", "Started {}", 1);
  QVB_WARN("qvb_common::proxy", "Proxy down");
  auto content = read(current_file("service"));
  std::regex layout(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [+-]\d{2}:\d{2}\] INFO \[.*init_logger_test\.cpp:\d+\] Started 1\n)"
      R"(\[[^\]]+\] WARN \[.*init_logger_test\.cpp:\d+\] Proxy down\n)");
  EXPECT_TRUE(std::regex_match(content, layout)) << content;
}

TEST_F(InitLoggerTest, SecondCallChangesNothing) {
  auto handle = init_logger("service", false);
  ASSERT_NE(handle, nullptr);
  setenv(qvb_common::log::kLogFilterEnv, "error", 1);
  EXPECT_EQ(init_logger("other", true), nullptr);
  EXPECT_EQ(init_logger("service", false), nullptr);
  EXPECT_FALSE(fs::exists(log_folder("other")));
  EXPECT_EQ(logger("qvb_common::config")->level(), spdlog::level::debug);
  QVB_DEBUG("qvb_common::config", "still here");
  EXPECT_NE(read(current_file("service")).find("still here"), std::string::npos);
}

TEST_F(InitLoggerTest, EmptyNameLogsIntoTheLogFolderItself) {
  auto handle = init_logger("", false);
  ASSERT_NE(handle, nullptr);
  QVB_INFO("qvb_common", "top");
  EXPECT_NE(read(current_file("")).find("top"), std::string::npos);
}

struct FilterCase {
  const char* env;  // nullptr: not set
  const char* target;
  spdlog::level::level_enum expected;
};
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << (c.env ? c.env : "(default)") << " / " << c.target;
}

class InitLoggerFilterTest : public InitLoggerTest,
                             public ::testing::WithParamInterface<FilterCase> {};

TEST_P(InitLoggerFilterTest, FilterComesFromEnvironmentOrDefault) {
  auto c = GetParam();
  if (c.env) setenv(qvb_common::log::kLogFilterEnv, c.env, 1);
  auto handle = init_logger("service", false);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(logger(c.target)->level(), c.expected) << (c.env ? c.env : "(default)") << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, InitLoggerFilterTest,
    ::testing::Values(FilterCase{nullptr, "qvb_common::config", spdlog::level::debug},
                      FilterCase{nullptr, "curl", spdlog::level::warn},
                      FilterCase{nullptr, "openssl", spdlog::level::warn},
                      FilterCase{nullptr, "gst::webrtc", spdlog::level::warn},
                      FilterCase{nullptr, "gst::webrtc::peer_connection", spdlog::level::err},
                      FilterCase{nullptr, "gst::nice::agent", spdlog::level::err},
                      FilterCase{nullptr, "wayland", spdlog::level::warn},
                      FilterCase{"info,qvb_common::proxy=trace", "qvb_common::proxy",
                                 spdlog::level::trace},
                      FilterCase{"info,qvb_common::proxy=trace", "curl", spdlog::level::info}));

TEST_F(InitLoggerTest, DefaultFilterWritesDebugButNotTrace) {
  auto handle = init_logger("service", false);
  ASSERT_NE(handle, nullptr);
  QVB_DEBUG("qvb_common::config", "debug line");
  QVB_TRACE("qvb_common::config", "trace line");
  auto content = read(current_file("service"));
  EXPECT_NE(content.find("debug line"), std::string::npos);
  EXPECT_EQ(content.find("trace line"), std::string::npos);
}

TEST_F(InitLoggerTest, AsyncWritingKeepsEveryLineInOrder) {
  auto handle = init_logger("service", true);
  ASSERT_NE(handle, nullptr);
  // More lines than the queue holds, from two threads.
  std::thread other([] {
    for (int i = 0; i < 300; ++i) QVB_INFO("qvb_common::b", "b{}", i);
  });
  for (int i = 0; i < 300; ++i) QVB_INFO("qvb_common::a", "a{}", i);
  other.join();
  handle->flush();
  std::istringstream content(read(current_file("service")));
  int next_a = 0, next_b = 0;
  for (std::string line; std::getline(content, line);) {
    ASSERT_NE(line.find("init_logger_test.cpp:"), std::string::npos) << line;
    auto message = line.substr(line.rfind("] ") + 2);
    if (message[0] == 'a') { EXPECT_EQ(message, "a" + std::to_string(next_a++)); }
    else EXPECT_EQ(message, "b" + std::to_string(next_b++));
  }
  EXPECT_EQ(next_a, 300);
  EXPECT_EQ(next_b, 300);
}

TEST_F(InitLoggerTest, ReleasedHandleWritesQueuedLinesAndDetachesFiles) {
  auto handle = init_logger("service", true);
  ASSERT_NE(handle, nullptr);
  for (int i = 0; i < 100; ++i) QVB_INFO("qvb_common", "queued {}", i);
  handle.reset();
  QVB_INFO("qvb_common", "after release");
  auto content = read(current_file("service"));
  EXPECT_NE(content.find("queued 99\n"), std::string::npos);
  EXPECT_EQ(content.find("after release"), std::string::npos);
}

TEST_F(InitLoggerTest, UnusableFolderLeavesProcessWithoutLogFiles) {
  fs::create_directories(home() / "Library/Logs");
  std::ofstream(home() / "Library/Logs/Kestrine") << "a file where the folder should be";
  EXPECT_EQ(init_logger("service", false), nullptr);
  EXPECT_EQ(init_logger("service", false), nullptr);  // no second attempt
  QVB_ERROR("qvb_common", "nowhere to go");
  EXPECT_TRUE(logs.contains("nowhere to go"));  // other sinks still work
}

TEST_F(InitLoggerTest, ConcurrentFirstCallsStartOnce) {
  std::atomic<int> started{0};
  std::vector<std::unique_ptr<qvb_common::log::LoggerHandle>> handles(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      handles[i] = init_logger("service" + std::to_string(i), false);
      if (handles[i]) ++started;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(started, 1);
  int folders = 0;
  for (int i = 0; i < 8; ++i) folders += fs::exists(log_folder("service" + std::to_string(i)));
  EXPECT_EQ(folders, 1);
}

}  // namespace
