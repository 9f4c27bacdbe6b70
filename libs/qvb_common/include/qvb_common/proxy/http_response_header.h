#pragma once
// The proxy's CONNECT reply read as an HTTP/1.x response header (Beast's parser): status line
// and at most a fixed number of header lines. Only the status code is handed out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qvb_common/result.h"

namespace qvb_common::proxy {

enum class HttpHeaderParseError {
  InvalidHeaderName,
  InvalidHeaderValue,
  InvalidNewLine,
  InvalidStatus,
  InvalidToken,
  TooManyHeaders,
  InvalidVersion,
};

std::string_view describe(HttpHeaderParseError e);

inline constexpr size_t kMaxResponseHeaders = 16;

// The status code of a complete header, nullopt when the text ends before the status code or
// the blank line, or the parser's error.
Result<std::optional<uint16_t>, HttpHeaderParseError> parse_http_response_header(
    std::string_view text, size_t max_headers = kMaxResponseHeaders);

}  // namespace qvb_common::proxy
