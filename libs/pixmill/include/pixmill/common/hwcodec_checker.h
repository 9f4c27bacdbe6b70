#pragma once
// Starts the running program once more as a checker child ("--check-hwcodec-config") that probes
// the machine's hardware codecs, at most once per process and only while no result is stored.
// The child reports its result by its own way to the store; here only its exit status is read,
// to log it. A child that overruns its time is killed with its process group.
//
// check() may be called from any thread and returns at once; the child is watched on a thread
// of its own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pixmill/common/hwcodec_store.h"

namespace pixmill::common::hwcodec {

inline constexpr std::string_view kCheckSwitch = "--check-hwcodec-config";

struct HwcodecCheckerSettings {
  // The program to start; the running executable in production.
  std::function<std::optional<std::filesystem::path>()> executable;
  // Runs the watcher; a detached thread in production. May throw std::system_error.
  std::function<void(std::function<void()>)> start_thread;
  std::function<void(std::chrono::milliseconds)> sleep;
  int polls = 30;
  std::chrono::milliseconds poll_interval{1000};
  // The pause between the kill and the last look at the child.
  std::chrono::milliseconds settle{30};
};

// The production settings.
HwcodecCheckerSettings default_hwcodec_checker_settings();

// The watcher's body, on the thread check() starts: start the child, poll it, kill it when it
// overruns, log how it ended.
void run_hwcodec_checker(const HwcodecCheckerSettings& settings);

class HwcodecChecker {
 public:
  explicit HwcodecChecker(HwcodecCheckerSettings settings);
  HwcodecChecker(const HwcodecChecker&) = delete;
  HwcodecChecker& operator=(const HwcodecChecker&) = delete;

  // Starts the watcher unless "enable-hwcodec" is "N", the process's store holds a result
  // (hwcodec_checked), or one was started.
  void check();
  bool started() const;

#ifdef KESTRINE_TEST_HOOKS
  void reset_for_test();
#endif

 private:
  HwcodecCheckerSettings settings_;
  mutable std::mutex start_mutex_;
  bool started_ = false;
};

// The process-wide checker.
HwcodecChecker& process_hwcodec_checker();

// The call of the request handler, on the process-wide checker.
void check_hwcodec_config();

}  // namespace pixmill::common::hwcodec
