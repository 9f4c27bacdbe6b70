#include "qvb_common/proxy/http_response_header.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace qvb_common::proxy {
namespace {

namespace http = boost::beast::http;

HttpHeaderParseError kind_of(const boost::system::error_code& ec) {
  using E = HttpHeaderParseError;
  if (ec == http::error::bad_version) return E::InvalidVersion;
  if (ec == http::error::bad_status || ec == http::error::bad_reason) return E::InvalidStatus;
  if (ec == http::error::bad_field) return E::InvalidHeaderName;
  if (ec == http::error::bad_line_ending) return E::InvalidNewLine;
  if (ec == http::error::bad_value || ec == http::error::bad_content_length ||
      ec == http::error::bad_transfer_encoding || ec == http::error::header_limit)
    return E::InvalidHeaderValue;
  return E::InvalidToken;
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
  const std::optional<uint16_t> partial;
  // Empty lines before the status line are skipped, and a bare line feed ends a line as CR LF
  // does; Beast's parser takes neither.
  const size_t start = s.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return partial;
  std::string text;
  text.reserve(s.size() - start + 16);
  for (size_t i = start; i < s.size(); ++i) {
    if (s[i] == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
    text += s[i];
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();  // a CR whose LF has not come yet
  // A status line may end right after the code; Beast wants the space before the reason.
  if (const size_t eol = text.find("\r\n"); eol != std::string::npos &&
                                              std::count(text.begin(), text.begin() + eol, ' ') == 1)
    text.insert(eol, 1, ' ');

  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(text.size() + 1, UINT32_MAX)));
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(text), ec);
  if (ec == http::error::need_more) return partial;
  if (ec) return fail(kind_of(ec));
  if (!parser.is_header_done()) return partial;
  const auto& header = parser.get();
  if (header.version() != 10 && header.version() != 11) return fail(HttpHeaderParseError::InvalidVersion);
  if (static_cast<size_t>(std::distance(header.begin(), header.end())) > max_headers)
    return fail(HttpHeaderParseError::TooManyHeaders);
  return std::optional<uint16_t>(static_cast<uint16_t>(header.result_int()));
}

}  // namespace qvb_common::proxy
