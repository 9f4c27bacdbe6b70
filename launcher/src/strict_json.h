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

// Whether the object at `path` (the member names leading to it, "[]" for array elements) must not
// repeat a member.
using MemberRule = std::function<bool(const std::vector<std::string>& path)>;

// The text parsed as one JSON value, or nothing when it is not JSON or an object the rule covers
// repeats a member. Every object is covered by default.
std::optional<nlohmann::json> parse_strict_json(
    std::string_view text, MemberRule rule = [](const std::vector<std::string>&) { return true; });

}  // namespace launcher
