#include "trusted_devices/clock.h"

#include <chrono>
#include <mutex>

#include "qvb_common/testing/reset_hooks.h"

namespace libkestrine::trusted_devices {
namespace {

std::int64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

#ifdef KESTRINE_TEST_HOOKS
std::mutex clock_mutex;
std::function<std::int64_t()> test_clock;
const qvb_common::testing::ResetHook reset_clock{[] {
  std::lock_guard lock(clock_mutex);
  test_clock = nullptr;
}};
#endif

}  // namespace

std::int64_t now_ms() {
#ifdef KESTRINE_TEST_HOOKS
  {
    std::lock_guard lock(clock_mutex);
    if (test_clock) return test_clock();
  }
#endif
  return system_now_ms();
}

#ifdef KESTRINE_TEST_HOOKS
void testing::set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(clock_mutex);
  test_clock = std::move(clock);
}
#endif

}  // namespace libkestrine::trusted_devices
