#pragma once
// A file sink that begins a new log file when the local calendar day changes or when the
// current file has reached its size limit, and keeps only the newest files.
//
// Lines go to <directory>/<base>_rCURRENT.log and are written to the file one by one (no
// buffering in the process). A finished file is renamed after the time it was begun,
// <base>_r2024-05-01_13-04-05.123456.log, so its name sorts by age; a current file left by an
// earlier process is finished when the sink opens. At most `max_files` files remain, the current
// one included; the oldest are deleted.
//
// Thread-safe (spdlog's base_sink mutex). The clock and the limits are injectable for tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "qvb_common/result.h"

namespace qvb_common::log {

inline constexpr std::uint64_t kMaxLogFileSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxLogFiles = 90;

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    std::filesystem::path directory;
    std::string base_name;
    std::uint64_t max_file_size = kMaxLogFileSize;
    std::size_t max_files = kMaxLogFiles;
    Clock clock;  // empty: the system clock
  };

  // Creates the folder and opens the current file; the error text says what failed.
  static Result<std::shared_ptr<RotatingFileSink>> open(Options options);

  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  std::filesystem::path current_path() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  explicit RotatingFileSink(Options options);

  Result<void> open_current();
  void finish_current(std::chrono::system_clock::time_point begun);
  void rotate(std::chrono::system_clock::time_point now);
  void remove_old_files();
  std::filesystem::path finished_path(std::chrono::system_clock::time_point begun) const;

  Options options_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::chrono::system_clock::time_point begun_;
};

}  // namespace qvb_common::log
