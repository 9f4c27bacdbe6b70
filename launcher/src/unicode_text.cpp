/*
 * Walks UTF-8 text one scalar value at a time to trim, count, cut and quote it. These functions
 * share one decoder that moves a byte offset forward, and they cut only where that decoder starts
 * or stops a character. Lower-casing goes through GLib instead. No state is kept between calls,
 * and text results are new strings.
 */
#include "unicode_text.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace launcher {

namespace {

// Decodes the scalar value at `at` and moves past it; invalid bytes count as one value each.
char32_t next_char(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence that the end of the text cuts off falls back to one byte, so the loop below stays
  // inside the view. The caller must pass an `at` below the size.
  if (at + length > text.size()) length = 1;
  // The mask keeps the payload bits of the lead byte: for C3 A9 the length is 2, 0xC3 & 0x1F is 3,
  // and 3 << 6 | 0x29 gives U+00E9.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (!is_unicode_space(next_char(text, at))) {
      if (!seen) begin = start;
      seen = true;
      // Moving the end past each non-space character keeps inner spaces: "  a b " gives begin 2
      // and end 5.
      end = at;
    }
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_char(text, at);
  return count;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) next_char(text, at);
  return std::string(text.substr(0, at));
}

std::string lower_case(std::string_view text) {
  // The length is passed because a view need not end in a null byte. GLib allocates the result,
  // hence g_free.
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                     g_free);
  return lowered ? std::string(lowered.get()) : std::string(text);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_char(text, at);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.append(text.substr(start, at - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace launcher
