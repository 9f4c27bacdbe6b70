#pragma once
// Process-wide singletons register a hook here that puts them back to their first-use state.
// Only test builds have it; production code never resets.
#ifdef KESTRINE_TEST_HOOKS
#include <functional>

namespace qvb_common::testing {

void register_reset_hook(std::function<void()> hook);
void reset_process_state();

// Registers a hook from a static initialiser: `static ResetHook hook{[] { ... }};`
struct ResetHook {
  explicit ResetHook(std::function<void()> hook) { register_reset_hook(std::move(hook)); }
};

}  // namespace qvb_common::testing
#endif
