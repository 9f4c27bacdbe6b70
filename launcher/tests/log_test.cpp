#include <gtest/gtest.h>

#include "log.h"

namespace launcher {
namespace {

using namespace std::chrono;

class FakeClock {
 public:
  steady_clock::time_point now{steady_clock::time_point{} + hours(1)};
  Log::Clock clock() {
    return [this] { return now; };
  }
};

TEST(LogPrefix, RightAlignsOneDecimalInSixCharacters) {
  struct Case {
    float seconds;
    const char* text;
  } cases[] = {{0.0f, "[+   0.0s] "},   {5.0f, "[+   5.0s] "},       {12.3f, "[+  12.3s] "},
               {1234.5f, "[+1234.5s] "}, {10800.0f, "[+10800.0s] "}, {12345.6f, "[+12345.6s] "}};
  for (const auto& c : cases) EXPECT_EQ(Log::prefix(c.seconds), c.text);
}

TEST(Log, TimesAreMeasuredFromTheFirstEntryEvenAfterClearing) {
  FakeClock clock;
  Log log(clock.clock());
  log.log("启动器 v0.3.24");
  clock.now += seconds(5);
  log.log("five");
  EXPECT_EQ(log.text(), "[+   0.0s] 启动器 v0.3.24\n[+   5.0s] five");
  log.clear();
  EXPECT_EQ(log.text(), "");
  clock.now += hours(3) - seconds(5);
  log.log("later");
  EXPECT_EQ(log.text(), "[+10800.0s] later");
}

TEST(Log, KeepsTheNewest500EntriesAndCountsMultiLineMessagesOnce) {
  FakeClock clock;
  Log log(clock.clock());
  log.log("banner");
  log.log("two\nlines");
  for (int i = 0; i < 499; ++i) log.log("line " + std::to_string(i));
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front(), "[+   0.0s] two\nlines");
  EXPECT_EQ(entries.back(), "[+   0.0s] line 498");
  EXPECT_EQ(log.text().find("banner"), std::string::npos);
}

TEST(Log, OneEntryHasNoTrailingLineFeed) {
  FakeClock clock;
  Log log(clock.clock());
  EXPECT_EQ(log.text(), "");
  log.log("only");
  EXPECT_EQ(log.text(), "[+   0.0s] only");
}

TEST(Log, RegisteredSecretsNeverReachAnEntry) {
  FakeClock clock;
  Log log(clock.clock());
  log.add_secret("tok-123456789", "<token>");
  log.add_secret("Pw12345678901234", "<password>");
  log.add_secret("abc", "<short>");  // too short to mask safely
  log.log("reply {\"token\":\"tok-123456789\"} pw=Pw12345678901234 tok-123456789 abc");
  EXPECT_EQ(log.text(), "[+   0.0s] reply {\"token\":\"<token>\"} pw=<password> <token> abc");
}

}  // namespace
}  // namespace launcher
