#pragma once
// UTF-8 helpers shared across the service side.
#include <cstddef>
#include <string>
#include <string_view>

namespace qvb_common::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Replaces every maximal invalid subsequence by U+FFFD, as lossy UTF-8 decoders do.
std::string to_utf8_lossy(std::string_view bytes);
// The number of Unicode scalar values of a valid UTF-8 text (lead bytes for any other input).
std::size_t count_scalar_values(std::string_view text);
// Appends the UTF-8 form of a code point; one that is not a Unicode scalar value becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace qvb_common::text
