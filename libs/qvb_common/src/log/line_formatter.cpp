#include "qvb_common/log/line_formatter.h"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace qvb_common::log {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(msg.time);
  auto micros = duration_cast<microseconds>(msg.time - seconds).count();
  time_t t = system_clock::to_time_t(seconds);
  tm local{};
  localtime_r(&t, &local);
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);

  const char* file = msg.source.filename ? msg.source.filename : "<unnamed>";
  int line = msg.source.filename ? msg.source.line : 0;
  fmt::format_to(std::back_inserter(dest),
                 "[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}] {} [{}:{}] {}\n",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, micros, sign, offset / 3600, offset % 3600 / 60,
                 level_name(msg.level), file, line,
                 std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>();
}

}  // namespace qvb_common::log
