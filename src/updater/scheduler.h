#pragma once
// The body of the service's update thread.
#include <string_view>

namespace libkestrine::updater {

inline constexpr std::string_view kUpdaterTarget = "libkestrine::updater";
inline constexpr std::string_view kUpdatesNotChecked =
    "[root-update] Automatic updates are not checked by this build";

// Runs on the thread "kestrine-auto-update". This build has no update cycle yet: it says so
// once and returns, and the service serves IPC without updates.
void run_update_scheduler();

}  // namespace libkestrine::updater
