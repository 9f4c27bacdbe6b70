#include "pixmill/common/hwcodec_checker.h"

#include <system_error>
#include <thread>

#include "qvb_common/call_site.h"
#include "qvb_common/config/options.h"
#include "qvb_common/log.h"
#include "qvb_common/platform/child_process.h"
#include "qvb_common/testing/reset_hooks.h"

namespace pixmill::common::hwcodec {

namespace {

namespace platform = qvb_common::platform;

constexpr std::string_view kEnableOption = "enable-hwcodec";

using qvb_common::CallSite;

// An error the watcher can do nothing about, with where it was met.
void log_ignored_error(const std::error_code& error, CallSite where = CallSite::current()) {
  QVB_DEBUG(kLogTarget, "{}, {}:{}:{}:{}", error.message(), kLogTarget, where.file_name(),
            where.line(), where.column());
}

}  // namespace

HwcodecCheckerSettings default_hwcodec_checker_settings() {
  HwcodecCheckerSettings settings;
  settings.executable = [] { return platform::current_executable_path(); };
  settings.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  settings.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  return settings;
}

HwcodecChecker::HwcodecChecker(HwcodecCheckerSettings settings) : settings_(std::move(settings)) {}

void HwcodecChecker::check() {
  if (qvb_common::config::get_option(kEnableOption) == "N") return;
  if (hwcodec_checked()) return;
  std::lock_guard lock(start_mutex_);
  if (started_) return;
  try {
    settings_.start_thread([this] { run_hwcodec_checker(settings_); });
  } catch (const std::system_error& e) {
    // Left unmarked so that a later request can try again.
    QVB_ERROR(kLogTarget, "Failed to start the hwcodec checker thread: {}", e.what());
    return;
  }
  started_ = true;
}

void run_hwcodec_checker(const HwcodecCheckerSettings& settings) {
  auto program = settings.executable ? settings.executable() : std::nullopt;
  if (!program || !program->has_filename()) return;
  auto child = platform::ChildProcess::start({*program, {std::string(kCheckSwitch)}});
  if (!child) return;

  bool ended = false;
  for (int poll = 0; poll < settings.polls && !ended; ++poll) {
    settings.sleep(settings.poll_interval);
    auto status = child->try_wait();
    ended = status && status->has_value();
  }
  if (!ended) {
    if (auto error = child->kill_group()) log_ignored_error(error);
  }
  settings.sleep(settings.settle);

  auto status = child->try_wait();
  if (!status) {
    QVB_ERROR(kLogTarget, "Check hwcodec config, error attempting to wait: {}", status.error().message());
  } else if (*status) {
    QVB_INFO(kLogTarget, "Check hwcodec config, exit with: {}", (*status)->describe());
  } else {
    QVB_INFO(kLogTarget, "Check hwcodec config, status not ready yet, let's really wait");
    auto waited = child->wait();
    QVB_INFO(kLogTarget, "Check hwcodec config, wait result: {}",
             waited ? waited->describe() : waited.error().message());
  }
}

bool HwcodecChecker::started() const {
  std::lock_guard lock(start_mutex_);
  return started_;
}

#ifdef KESTRINE_TEST_HOOKS
void HwcodecChecker::reset_for_test() {
  std::lock_guard lock(start_mutex_);
  started_ = false;
}
#endif

HwcodecChecker& process_hwcodec_checker() {
  static HwcodecChecker checker(default_hwcodec_checker_settings());
  return checker;
}

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] { process_hwcodec_checker().reset_for_test(); }};
}  // namespace
#endif

void check_hwcodec_config() { process_hwcodec_checker().check(); }

}  // namespace pixmill::common::hwcodec
