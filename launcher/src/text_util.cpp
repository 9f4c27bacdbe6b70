#include "text_util.h"

#include <cstdint>

namespace launcher {

namespace {

struct SequenceShape {
  std::size_t length = 0;  // 0: not a lead byte
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
};

SequenceShape shape_of(std::uint8_t lead) {
  SequenceShape shape;
  if (lead < 0x80) {
    shape.length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    shape.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    shape.length = 3;
    if (lead == 0xE0) shape.low = 0xA0;   // no overlong forms
    if (lead == 0xED) shape.high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    shape.length = 4;
    if (lead == 0xF0) shape.low = 0x90;
    if (lead == 0xF4) shape.high = 0x8F;  // nothing above U+10FFFF
  }
  return shape;
}

// How many bytes from `i` belong to one sequence: all of a valid one, or the longest broken start of one,
// which becomes a single U+FFFD (at least one byte).
std::size_t sequence_length(std::string_view s, std::size_t i, bool& valid) {
  const SequenceShape shape = shape_of(static_cast<std::uint8_t>(s[i]));
  if (shape.length == 0) {
    valid = false;
    return 1;
  }
  std::size_t k = 1;
  while (k < shape.length && i + k < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if (b < (k == 1 ? shape.low : 0x80) || b > (k == 1 ? shape.high : 0xBF)) break;
    ++k;
  }
  valid = k == shape.length;
  return k;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool valid = false;
    const std::size_t n = sequence_length(bytes, i, valid);
    if (valid) {
      text.append(bytes.substr(i, n));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool valid = false;
    i += sequence_length(bytes, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace launcher
