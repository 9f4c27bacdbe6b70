#pragma once
// The user of the console session: the owner of the console device. Inside containers that
// device belongs to root whoever is logged in, so the device path can be replaced.
#include <cstdint>
#include <optional>
#include <string>

namespace libkestrine::platform {

inline constexpr const char* kConsoleDevice = "/dev/console";

// The owner uid of the console device (links followed); nothing when it cannot be read.
std::optional<std::uint32_t> console_owner_uid();

// Replaces the device whose owner is read; returns the previous path. Test builds put it back
// on a process-state reset.
std::string set_console_device(std::string path);

}  // namespace libkestrine::platform
