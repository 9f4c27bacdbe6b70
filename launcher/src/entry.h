#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app_context.h"

namespace launcher {

inline constexpr const char* kSetupSwitch = "--setup-kestrine";
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// True when one argument equals the switch exactly (argv[0] is not an argument).
bool has_setup_switch(const std::vector<std::string>& args);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. The error is
// "unable to create thread with 8MiB stack" when the thread cannot be made, or the builder's failure.
tl::expected<AppContext, std::string> build_on_big_stack(const std::function<AppContext()>& build);

}  // namespace launcher
