#pragma once
// JSON read strictly: nlohmann keeps the last of two equal member names silently, so a first pass
// looks for repeats and the text counts as damaged when it finds one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace launcher {

// Arrays and objects nested deeper than this make a text unreadable: copying or writing out a
// value recurses once per level, so a deep enough text would end the process. No file, reply or
// page call of ours comes near it.
inline constexpr std::size_t kMaxJsonDepth = 128;
// Whether no array or object of the text opens deeper than kMaxJsonDepth (strings are skipped).
bool json_depth_within_limit(std::string_view text);

// Whether the object at `path` (the member names leading to it, "[]" for array elements) must not
// repeat a member.
using MemberRule = std::function<bool(const std::vector<std::string>& path)>;

// The text parsed as one JSON value, or nothing when it is not JSON, nests deeper than
// kMaxJsonDepth or an object the rule covers repeats a member. Every object is covered by default.
std::optional<nlohmann::json> parse_strict_json(
    std::string_view text, MemberRule rule = [](const std::vector<std::string>&) { return true; });

}  // namespace launcher
