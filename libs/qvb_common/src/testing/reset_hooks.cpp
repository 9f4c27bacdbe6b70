#include "qvb_common/testing/reset_hooks.h"

#ifdef KESTRINE_TEST_HOOKS
#include <mutex>
#include <vector>

namespace qvb_common::testing {
namespace {
struct Hooks {
  std::mutex mutex;
  std::vector<std::function<void()>> hooks;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}
}  // namespace

void register_reset_hook(std::function<void()> hook) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.hooks.push_back(std::move(hook));
}

void reset_process_state() {
  auto& h = hooks();
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(h.mutex);
    copy = h.hooks;
  }
  for (auto& hook : copy) hook();
}

}  // namespace qvb_common::testing
#endif
