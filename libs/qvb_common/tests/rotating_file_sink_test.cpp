#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "qvb_common/log/line_formatter.h"
#include "qvb_common/log/rotating_file_sink.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qvb_common::log::LineFormatter;
using qvb_common::log::RotatingFileSink;
using std::chrono::system_clock;

// 2024-05-01 13:04:05.123456 UTC
const system_clock::time_point kInstant =
    system_clock::from_time_t(1714568645) + std::chrono::microseconds(123456);

// Local time depends on TZ: each test names its zone and gets the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

spdlog::details::log_msg message(system_clock::time_point time, std::string_view text,
                                 spdlog::source_loc source = {"src/ipc/channel.cpp", 42, nullptr},
                                 spdlog::level::level_enum level = spdlog::level::info) {
  spdlog::details::log_msg msg(time, source, "libkestrine::ipc", level, text);
  return msg;
}

struct LayoutCase {
  const char* tz;
  spdlog::level::level_enum level;
  spdlog::source_loc source;
  const char* expected;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.tz << ' ' << c.level; }

class LineLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LineLayoutTest, FormatsLocalTimeOffsetLevelAndSite) {
  auto c = GetParam();
  ScopedTimeZone zone(c.tz);
  spdlog::memory_buf_t out;
  LineFormatter().format(message(kInstant, "Started", c.source, c.level), out);
  EXPECT_EQ(std::string(out.data(), out.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineLayoutTest,
    ::testing::Values(
        LayoutCase{"UTC0", spdlog::level::info, {"src/ipc/channel.cpp", 42, nullptr},
                   "[2024-05-01 13:04:05.123456 +00:00] INFO [src/ipc/channel.cpp:42] Started\n"},
        LayoutCase{"IST-5:30", spdlog::level::err, {"a.cpp", 7, nullptr},
                   "[2024-05-01 18:34:05.123456 +05:30] ERROR [a.cpp:7] Started\n"},
        LayoutCase{"ABC3", spdlog::level::warn, {"a.cpp", 7, nullptr},
                   "[2024-05-01 10:04:05.123456 -03:00] WARN [a.cpp:7] Started\n"},
        LayoutCase{"UTC0", spdlog::level::debug, {},
                   "[2024-05-01 13:04:05.123456 +00:00] DEBUG [<unnamed>:0] Started\n"},
        LayoutCase{"UTC0", spdlog::level::trace, {},
                   "[2024-05-01 13:04:05.123456 +00:00] TRACE [<unnamed>:0] Started\n"}));

class RotatingFileSinkTest : public qvb_test::TempHomeTest {
 protected:
  fs::path dir() const { return home() / "logs"; }

  std::shared_ptr<RotatingFileSink> open(std::uint64_t max_size = qvb_common::log::kMaxLogFileSize,
                                         std::size_t max_files = qvb_common::log::kMaxLogFiles) {
    auto sink = RotatingFileSink::open({.directory = dir(),
                                        .base_name = "service",
                                        .max_file_size = max_size,
                                        .max_files = max_files,
                                        .clock = [this] { return now_; }});
    EXPECT_TRUE(sink) << sink.error();
    return sink ? *sink : nullptr;
  }

  void write(RotatingFileSink& sink, std::string_view text) { sink.log(message(now_, text)); }

  // File name -> content, sorted by name.
  std::vector<std::pair<std::string, std::string>> files() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& entry : fs::directory_iterator(dir())) {
      std::ifstream in(entry.path());
      std::stringstream content;
      content << in.rdbuf();
      out.emplace_back(entry.path().filename().string(), content.str());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::size_t lines_in(const std::string& content) {
    return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
  }

  ScopedTimeZone zone_{"UTC0"};
  // Noon of 2024-05-01 UTC.
  system_clock::time_point now_ = system_clock::from_time_t(1714564800);
};

TEST_F(RotatingFileSinkTest, LinesGoToCurrentFileInLineLayout) {
  auto sink = open();
  write(*sink, "one");
  now_ += 1h;
  write(*sink, "two");
  auto all = files();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "service_rCURRENT.log");
  EXPECT_EQ(all[0].second,
            "[2024-05-01 12:00:00.000000 +00:00] INFO [src/ipc/channel.cpp:42] one\n"
            "[2024-05-01 13:00:00.000000 +00:00] INFO [src/ipc/channel.cpp:42] two\n");
}

TEST_F(RotatingFileSinkTest, FileThatReachedSizeLimitIsFinishedUnderItsStartTime) {
  auto line_size = [] {
    spdlog::memory_buf_t out;
    LineFormatter().format(message(system_clock::time_point{}, "xxxx"), out);
    return out.size();
  }();
  auto sink = open(/*max_size=*/2 * line_size);
  write(*sink, "xxxx");
  now_ += 1s;
  write(*sink, "xxxx");  // reaches the limit exactly
  now_ += 1s;
  write(*sink, "xxxx");
  auto all = files();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "service_r2024-05-01_12-00-00.000000.log");
  EXPECT_EQ(all[0].second.size(), 2 * line_size);
  EXPECT_EQ(all[1].first, "service_rCURRENT.log");
  EXPECT_EQ(lines_in(all[1].second), 1u);
}

TEST_F(RotatingFileSinkTest, NewFileBeginsWhenCalendarDayChanges) {
  auto sink = open();
  write(*sink, "monday");
  now_ += 11h + 59min;  // 23:59 the same day
  write(*sink, "late monday");
  now_ += 2min;
  write(*sink, "tuesday");
  auto all = files();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "service_r2024-05-01_12-00-00.000000.log");
  EXPECT_EQ(lines_in(all[0].second), 2u);
  EXPECT_NE(all[1].second.find("[2024-05-02 00:01:00.000000 +00:00]"), std::string::npos);
}

TEST_F(RotatingFileSinkTest, DayChangeBeforeFirstLineLeavesNoEmptyFile) {
  auto sink = open();
  now_ += 24h;
  write(*sink, "first");
  now_ += 1h;
  write(*sink, "second");
  auto all = files();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(lines_in(all[0].second), 2u);
}

TEST_F(RotatingFileSinkTest, KeepsNewestFilesUpToLimitCountingCurrent) {
  auto sink = open(/*max_size=*/1);
  for (int i = 1; i <= 100; ++i) {
    write(*sink, "line " + std::to_string(i));
    now_ += 1s;
  }
  auto all = files();
  ASSERT_EQ(all.size(), qvb_common::log::kMaxLogFiles);
  // The oldest kept file is the one begun for line 11; lines 1-10 are gone.
  EXPECT_NE(all.front().second.find("] line 11\n"), std::string::npos);
  EXPECT_EQ(all.back().first, "service_rCURRENT.log");
  EXPECT_NE(all.back().second.find("] line 100\n"), std::string::npos);
}

TEST_F(RotatingFileSinkTest, OpeningFinishesFileOfEarlierProcessAndSparesOtherFiles) {
  fs::create_directories(dir());
  std::ofstream(dir() / "service_rCURRENT.log") << "earlier process\n";
  std::ofstream(dir() / "notes.txt") << "keep\n";
  std::ofstream(dir() / "ui_r2020-01-01_00-00-00.000000.log") << "other program\n";
  auto sink = open(qvb_common::log::kMaxLogFileSize, /*max_files=*/2);
  write(*sink, "new process");
  auto all = files();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first, "notes.txt");
  EXPECT_TRUE(all[1].first.starts_with("service_r2")) << all[1].first;
  EXPECT_EQ(all[1].second, "earlier process\n");
  EXPECT_EQ(all[2].first, "service_rCURRENT.log");
  EXPECT_EQ(all[3].first, "ui_r2020-01-01_00-00-00.000000.log");
}

TEST_F(RotatingFileSinkTest, FilesBegunInSameInstantStayApartAndInOrder) {
  auto sink = open(/*max_size=*/1);
  for (int i = 1; i <= 3; ++i) write(*sink, "same instant " + std::to_string(i));
  auto all = files();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, "service_r2024-05-01_12-00-00.000000.log");
  EXPECT_NE(all[0].second.find("same instant 1"), std::string::npos);
  EXPECT_EQ(all[1].first, "service_r2024-05-01_12-00-00.000000_001.log");
  EXPECT_NE(all[1].second.find("same instant 2"), std::string::npos);
}

TEST_F(RotatingFileSinkTest, FolderThatCannotBeCreatedFailsToOpen) {
  std::ofstream(home() / "logs") << "a file where the folder should be";
  auto sink = RotatingFileSink::open({.directory = dir(), .base_name = "service", .clock = {}});
  ASSERT_FALSE(sink);
  EXPECT_NE(sink.error().find("cannot create"), std::string::npos) << sink.error();
}

TEST_F(RotatingFileSinkTest, CurrentFileNameTakenByFolderFailsToOpen) {
  fs::create_directories(dir() / "service_rCURRENT.log");
  auto sink = RotatingFileSink::open({.directory = dir(), .base_name = "service", .clock = {}});
  EXPECT_FALSE(sink);
}

}  // namespace
