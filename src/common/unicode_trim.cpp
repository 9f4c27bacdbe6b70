/*
 * Trims white space from both ends of a UTF-8 view without copying. One decoder recognises a
 * white-space character at a given offset; the trim loops call it at the front first, then at
 * offsets near the back. The result points into the caller's bytes and is valid only as long as
 * they are.
 */
#include "common/unicode_trim.h"

#include <cstddef>

namespace libkestrine::common {
namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The length of the white-space character that starts at `at`, or 0. Overlong forms are not
// characters.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
  const auto continuation = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
  if ((b(0) & 0xE0) == 0xC0 && b(0) >= 0xC2 && continuation(1)) {
    // For example, C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, a no-break space.
    const char32_t cp = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return is_white_space(cp) ? 2 : 0;
  }
  if ((b(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
    const char32_t cp = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // The lower bound rejects overlong forms: E0 82 A0 also decodes to 0xA0.
    return cp >= 0x800 && is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = white_space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Every white-space character is at most three bytes long: try the shortest ending first.
    std::size_t n = 0;
    // The match must end exactly at the end of the text. For a final E2 80 80, lengths 1 and 2
    // start on a continuation byte and give 0; length 3 matches U+2000.
    for (std::size_t length = 1; length <= 3 && length <= text.size() && n == 0; ++length)
      if (white_space_at(text, text.size() - length) == length) n = length;
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace libkestrine::common
