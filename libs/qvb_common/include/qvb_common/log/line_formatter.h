#pragma once
// The layout of a line in the log files:
//   [2024-05-01 13:04:05.123456 +02:00] INFO [src/config/paths.cpp:42] message
// Local time with the offset from UTC; "<unnamed>" and 0 when the site has no source location.
#include <memory>

#include <spdlog/formatter.h>

namespace qvb_common::log {

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace qvb_common::log
