#pragma once

#include <string>

namespace launcher {

// Fixed when the launcher is built; the self-update compares kVersion with what the site offers.
inline constexpr const char* kVersion = LAUNCHER_VERSION;
inline constexpr const char* kBuildTime = LAUNCHER_BUILD_TIME;  // "YYYY-MM-DD HH:MM"
inline constexpr const char* kDisplayName = "Tolvane";
inline constexpr const char* kIdentifier = "yrm.remote.launcher";
inline constexpr const char* kPackageName = "yrm-remote-launcher";

// "v0.3.24 · 编译于 2026-12-14 13:17": shown in the tab bar and logged as the banner.
std::string app_info_text();

}  // namespace launcher
