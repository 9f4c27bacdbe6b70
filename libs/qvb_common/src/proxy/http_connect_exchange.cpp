#include <utility>

#include "qvb_common/proxy/http_response_header.h"
#include "qvb_common/proxy/proxy_tunnel.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::proxy {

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
    if (!text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(header.data()) + before,
                                              header.size() - before)))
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
