#include "qvb_common/proxy/http_response_header.h"

#include <cstring>

namespace qvb_common::proxy {
namespace {

bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7f && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

// Consumes a line end (CRLF or LF) at pos. nullopt: the text ends first; false: not a line end.
std::optional<bool> take_newline(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == '\n') {
    ++pos;
    return true;
  }
  if (s[pos] == '\r') {
    if (pos + 1 >= s.size()) return std::nullopt;
    if (s[pos + 1] != '\n') return false;
    pos += 2;
    return true;
  }
  return false;
}

}  // namespace

std::string_view describe(HttpHeaderParseError e) {
  switch (e) {
    case HttpHeaderParseError::InvalidHeaderName: return "invalid header name";
    case HttpHeaderParseError::InvalidHeaderValue: return "invalid header value";
    case HttpHeaderParseError::InvalidNewLine: return "invalid new line";
    case HttpHeaderParseError::InvalidStatus: return "invalid response status";
    case HttpHeaderParseError::InvalidToken: return "invalid token";
    case HttpHeaderParseError::TooManyHeaders: return "too many headers";
    case HttpHeaderParseError::InvalidVersion: return "invalid HTTP version";
  }
  return "invalid HTTP header";
}

Result<std::optional<uint16_t>, HttpHeaderParseError> parse_http_response_header(std::string_view s,
                                                                                size_t max_headers) {
  using E = HttpHeaderParseError;
  const std::optional<uint16_t> partial;
  size_t pos = 0;
  // Empty lines before the status line are skipped.
  while (pos < s.size() && (s[pos] == '\r' || s[pos] == '\n')) {
    auto nl = take_newline(s, pos);
    if (!nl) return partial;
    if (!*nl) return fail(E::InvalidNewLine);
  }
  constexpr std::string_view kVersion = "HTTP/1.";
  for (size_t i = 0; i < kVersion.size(); ++i, ++pos) {
    if (pos >= s.size()) return partial;
    if (s[pos] != kVersion[i]) return fail(E::InvalidVersion);
  }
  if (pos >= s.size()) return partial;
  if (s[pos] != '0' && s[pos] != '1') return fail(E::InvalidVersion);
  ++pos;
  if (pos >= s.size()) return partial;
  if (s[pos] != ' ') return fail(E::InvalidToken);
  while (pos < s.size() && s[pos] == ' ') ++pos;
  uint16_t code = 0;
  for (int i = 0; i < 3; ++i, ++pos) {
    if (pos >= s.size()) return partial;
    if (s[pos] < '0' || s[pos] > '9') return fail(E::InvalidStatus);
    code = static_cast<uint16_t>(code * 10 + (s[pos] - '0'));
  }
  if (pos >= s.size()) return partial;
  if (s[pos] == ' ') {
    ++pos;
    // The reason phrase: any visible byte, space, tab or obs-text.
    while (pos < s.size() && s[pos] != '\r' && s[pos] != '\n') {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      if (c < 0x20 && c != '\t') return fail(E::InvalidStatus);
      if (c == 0x7f) return fail(E::InvalidStatus);
      ++pos;
    }
  }
  {
    auto nl = take_newline(s, pos);
    if (!nl) return partial;
    if (!*nl) return fail(E::InvalidStatus);
  }

  size_t headers = 0;
  while (true) {
    if (pos >= s.size()) return partial;
    if (s[pos] == '\r' || s[pos] == '\n') {
      auto nl = take_newline(s, pos);
      if (!nl) return partial;
      if (!*nl) return fail(E::InvalidNewLine);
      return std::optional<uint16_t>(code);
    }
    if (headers == max_headers) return fail(E::TooManyHeaders);
    size_t name_start = pos;
    while (pos < s.size() && is_token_char(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos >= s.size()) return partial;
    if (pos == name_start || s[pos] != ':') return fail(E::InvalidHeaderName);
    ++pos;
    while (pos < s.size() && s[pos] != '\r' && s[pos] != '\n') {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(E::InvalidHeaderValue);
      ++pos;
    }
    auto nl = take_newline(s, pos);
    if (!nl) return partial;
    if (!*nl) return fail(E::InvalidHeaderValue);
    ++headers;
  }
}

}  // namespace qvb_common::proxy
