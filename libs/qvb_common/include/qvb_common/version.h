#pragma once
// Version texts such as "1.5.3" or "1.2.3-4" (a build number after the dash).
#include <cstdint>
#include <string_view>

namespace qvb_common {

// The number stored and exchanged for a version: the dot-separated parts folded as
// result * 1000 + part, plus 9 times the last part, plus the number after the first "-".
// Parts that are empty or not numbers count as 0. It does not order every pair of releases
// (1.2.100 > 1.3.0, 1.4 < 1.3.9): use is_newer_version to decide whether an update is newer.
std::int64_t get_version_number(std::string_view version);

// Whether candidate is a later release than current: the parts compare as numbers from the
// left, a missing part counts as 0, and the build number after "-" breaks a remaining tie.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace qvb_common
