#include <utility>

#include "qvb_common/proxy/http_response_header.h"
#include "qvb_common/proxy/proxy_tunnel.h"

namespace qvb_common::proxy {
namespace {

bool valid_utf8(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

net::awaitable<Result<std::unique_ptr<tcp::BufferedStream>, ProxyError>> http_connect_exchange(
    std::unique_ptr<ByteStream> stream, const ProxyEndpoint& endpoint, const ConnectTarget& target) {
  auto buffered = std::make_unique<tcp::BufferedStream>(std::move(stream));
  auto [host, port] = target_host_port(target);
  std::string request = http_connect_request(endpoint.scheme, host, port);

  tcp::error_code ec;
  co_await tcp::write_all(*buffered, net::buffer(request), ec);
  if (!ec) co_await buffered->flush(ec);
  if (ec) co_return fail(ProxyError::io_error(ec));

  std::vector<uint8_t> header;
  while (true) {
    std::size_t before = header.size();
    std::size_t n = co_await buffered->read_line(header, kMaxResponseHeaderLength, ec);
    if (ec) co_return fail(ProxyError::io_error(ec));
    if (n == 0) co_return fail(ProxyError::bare(ProxyErrorKind::EndOfFile));
    if (header.size() > kMaxResponseHeaderLength)
      co_return fail(ProxyError::with_number(ProxyErrorKind::MaximumResponseHeaderLengthExceeded, header.size()));
    if (!valid_utf8(header.data() + before, header.size() - before))
      co_return fail(ProxyError::io_error(net::error::invalid_argument, "stream did not contain valid UTF-8"));
    std::size_t size = header.size();
    if (size >= 4 && header[size - 4] == '\r' && header[size - 3] == '\n' && header[size - 2] == '\r' &&
        header[size - 1] == '\n')
      break;
  }

  auto parsed = parse_http_response_header(
      std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  if (!parsed) co_return fail(ProxyError::with_text(ProxyErrorKind::HttpParseError, std::string(describe(parsed.error()))));
  if (!*parsed) co_return fail(ProxyError::bare(ProxyErrorKind::NoHttpCode));
  if (**parsed != 200) co_return fail(ProxyError::with_number(ProxyErrorKind::HttpCode200, **parsed));
  co_return std::move(buffered);
}

}  // namespace qvb_common::proxy
