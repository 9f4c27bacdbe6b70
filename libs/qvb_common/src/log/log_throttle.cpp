#include "qvb_common/log/log_throttle.h"

#include "qvb_common/testing/reset_hooks.h"

#ifdef KESTRINE_TEST_HOOKS
#include <set>
#endif

namespace qvb_common::log {

using std::chrono::steady_clock;

void reset_throttle_site(LogThrottle& site) {
  std::lock_guard lock(site.mutex_);
  site.count_ = 0;
  site.last_report_.reset();
}

#ifdef KESTRINE_TEST_HOOKS
namespace {

// Tests start with fresh sites and the real clock; sites live in function statics, so they
// are found through this registry.
struct TestState {
  std::mutex mutex;
  std::set<LogThrottle*> sites;
  std::function<steady_clock::time_point()> clock;
};

TestState& test_state() {
  static TestState state;
  return state;
}

const ::qvb_common::testing::ResetHook reset_hook{[] {
  auto& state = test_state();
  std::lock_guard lock(state.mutex);
  state.clock = nullptr;
  for (auto* site : state.sites) reset_throttle_site(*site);
}};

steady_clock::time_point now() {
  auto& state = test_state();
  std::lock_guard lock(state.mutex);
  return state.clock ? state.clock() : steady_clock::now();
}

}  // namespace

}  // namespace qvb_common::log

namespace qvb_common::testing {
void set_throttle_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  auto& state = log::test_state();
  std::lock_guard lock(state.mutex);
  state.clock = std::move(clock);
}
}  // namespace qvb_common::testing

namespace qvb_common::log {

LogThrottle::LogThrottle(std::chrono::nanoseconds interval) : interval_(interval) {
  auto& state = test_state();
  std::lock_guard lock(state.mutex);
  state.sites.insert(this);
}

LogThrottle::~LogThrottle() {
  auto& state = test_state();
  std::lock_guard lock(state.mutex);
  state.sites.erase(this);
}
#else
namespace {
steady_clock::time_point now() { return steady_clock::now(); }
}  // namespace

LogThrottle::LogThrottle(std::chrono::nanoseconds interval) : interval_(interval) {}
LogThrottle::~LogThrottle() = default;
#endif

std::optional<std::uint64_t> log_throttle_tick(LogThrottle& site) {
  return log_throttle_tick(site, now());
}

std::optional<std::uint64_t> log_throttle_tick(LogThrottle& site, steady_clock::time_point now) {
  std::lock_guard lock(site.mutex_);
  ++site.count_;
  if (site.last_report_) {
    // A clock that reads earlier than the last report counts as no time passed.
    auto elapsed = now > *site.last_report_ ? now - *site.last_report_ : steady_clock::duration{0};
    if (elapsed < site.interval_) return std::nullopt;
  }
  site.last_report_ = now;
  auto count = site.count_;
  site.count_ = 0;
  return count;
}

std::string with_throttle_count(std::string line, std::uint64_t count) {
  if (count >= 2) line += " (x" + std::to_string(count) + ")";
  return line;
}

}  // namespace qvb_common::log
