#pragma once
// One spdlog logger per log target ("qvb_common::config", ...). Every logger writes to one
// process-wide fan-out sink; init_logger adds the log files to it, tests add a capture sink.
#include <memory>
#include <string_view>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace qvb_common::log {

// Returns the logger of a target, creating it with the current filter on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// The fan-out sink all target loggers share.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink();

// Sets the filter: "level" or "level,target=level,...". A target's level is the one of the
// longest entry that equals the target or is a "::"-prefix of it, else the default level.
void set_filter(std::string_view filter);

}  // namespace qvb_common::log

// Logging with the call site recorded, which the line layout prints.
#define QVB_LOG(target, lvl, ...)                                                          \
  ::qvb_common::log::logger(target)->log(spdlog::source_loc{__FILE__, __LINE__, nullptr}, \
                                         lvl, __VA_ARGS__)
#define QVB_TRACE(target, ...) QVB_LOG(target, spdlog::level::trace, __VA_ARGS__)
#define QVB_DEBUG(target, ...) QVB_LOG(target, spdlog::level::debug, __VA_ARGS__)
#define QVB_INFO(target, ...) QVB_LOG(target, spdlog::level::info, __VA_ARGS__)
#define QVB_WARN(target, ...) QVB_LOG(target, spdlog::level::warn, __VA_ARGS__)
#define QVB_ERROR(target, ...) QVB_LOG(target, spdlog::level::err, __VA_ARGS__)
