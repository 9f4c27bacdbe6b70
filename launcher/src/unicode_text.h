#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher {

// Texts here are valid UTF-8 (they come from parsed JSON or from lossy decoding).

// Leading and trailing Unicode white space (ideographic space included) removed.
std::string trim_unicode(std::string_view text);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);
// The first n scalar values.
std::string first_chars(std::string_view text, std::size_t n);
// Full Unicode lower-case mapping.
std::string lower_case(std::string_view text);
// The text in double quotes with quotes, backslashes and control characters escaped, as a developer
// reads it in a log line: "a\"b\n".
std::string debug_quoted(std::string_view text);

}  // namespace launcher
