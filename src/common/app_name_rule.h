#pragma once
// The rule an application name must pass before it names files, folders, sockets, launchd jobs
// or paths that root writes and runs: one or more ASCII letters, digits, "_" and "-", not
// beginning with "-".
#include <string>
#include <string_view>

#include "qvb_common/result.h"

namespace libkestrine::common {

inline constexpr std::string_view kAppNameEmpty = "Application name must not be empty.";
inline constexpr std::string_view kAppNameBadCharacter =
    "Application name must start with a letter, number, or underscore and contain only letters, "
    "numbers, hyphens, and underscores.";

qvb_common::Result<void> validate_app_name(std::string_view name);

}  // namespace libkestrine::common
