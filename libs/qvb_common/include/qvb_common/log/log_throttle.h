#pragma once
// Rate limiting for log lines that may repeat quickly. Each throttled line has one process-wide
// LogThrottle; the line is written at most once per interval and then stands for every event
// since the last one written: "<line> (xN)" when N >= 2.
//
//   QVB_WARN_THROTTLED("libkestrine::ipc", std::chrono::seconds(5), "Rejected peer {}", pid);
//
// Time is the monotonic clock; tests may replace it (qvb_common::testing::set_throttle_clock).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "qvb_common/log.h"

namespace qvb_common::log {

class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::nanoseconds interval);
  ~LogThrottle();
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  std::chrono::nanoseconds interval() const { return interval_; }

 private:
  friend std::optional<std::uint64_t> log_throttle_tick(LogThrottle&,
                                                        std::chrono::steady_clock::time_point);
  friend void reset_throttle_site(LogThrottle&);

  std::mutex mutex_;
  std::uint64_t count_ = 0;  // events since the last report
  std::optional<std::chrono::steady_clock::time_point> last_report_;
  const std::chrono::nanoseconds interval_;
};

// Counts one event at the site. Returns the number of events to report (this one included)
// when the line is to be written now, nothing when it is suppressed.
std::optional<std::uint64_t> log_throttle_tick(LogThrottle& site);
std::optional<std::uint64_t> log_throttle_tick(LogThrottle& site,
                                               std::chrono::steady_clock::time_point now);

// The line as written for a report of `count` events: unchanged for 1, else " (xN)" appended.
std::string with_throttle_count(std::string line, std::uint64_t count);

}  // namespace qvb_common::log

#ifdef KESTRINE_TEST_HOOKS
namespace qvb_common::testing {
// Replaces the monotonic clock of every throttle site until the next process-state reset
// (which also puts every site back to its first-use state). An empty function restores it.
void set_throttle_clock(std::function<std::chrono::steady_clock::time_point()> clock);
}  // namespace qvb_common::testing
#endif

// A log line throttled at its own site; the format string is checked at compile time.
#define QVB_LOG_THROTTLED(target, lvl, interval, ...)                                        \
  do {                                                                                       \
    static ::qvb_common::log::LogThrottle qvb_throttle_site_{interval};                      \
    if (auto qvb_throttle_count_ = ::qvb_common::log::log_throttle_tick(qvb_throttle_site_)) \
      QVB_LOG(target, lvl, "{}",                                                             \
              ::qvb_common::log::with_throttle_count(::fmt::format(__VA_ARGS__),             \
                                                     *qvb_throttle_count_));                 \
  } while (0)
#define QVB_DEBUG_THROTTLED(target, interval, ...) \
  QVB_LOG_THROTTLED(target, spdlog::level::debug, interval, __VA_ARGS__)
#define QVB_INFO_THROTTLED(target, interval, ...) \
  QVB_LOG_THROTTLED(target, spdlog::level::info, interval, __VA_ARGS__)
#define QVB_WARN_THROTTLED(target, interval, ...) \
  QVB_LOG_THROTTLED(target, spdlog::level::warn, interval, __VA_ARGS__)
#define QVB_ERROR_THROTTLED(target, interval, ...) \
  QVB_LOG_THROTTLED(target, spdlog::level::err, interval, __VA_ARGS__)
