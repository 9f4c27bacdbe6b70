#include "qvb_common/proxy/proxy_tunnel.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/log.h"
#include "qvb_common/tcp/deadline.h"
#include "qvb_common/tcp/tcp_transport.h"

namespace qvb_common::proxy {
namespace {

using net::ip::tcp;
using qvb_common::tcp::error_code;
using qvb_common::tcp::with_deadline;

net::awaitable<Result<void, NetError>> connect_socket(tcp::socket& socket, tcp::endpoint peer) {
  error_code ec;
  co_await socket.async_connect(peer, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(NetError::io(ec));
  co_return Result<void, NetError>{};
}

// The CONNECT exchange as a step with a NetError result, for the deadline.
net::awaitable<Result<std::unique_ptr<ByteStream>, NetError>> http_step(std::unique_ptr<ByteStream> stream,
                                                                        const ProxyEndpoint& endpoint,
                                                                        const ConnectTarget& target) {
  auto tunnel = co_await http_connect_exchange(std::move(stream), endpoint, target);
  if (!tunnel) co_return fail(NetError::from(tunnel.error()));
  co_return std::unique_ptr<ByteStream>(std::move(*tunnel));
}

}  // namespace

net::awaitable<Result<tcp::socket, NetError>> connect_to_proxy(tcp::endpoint proxy, tcp::endpoint local,
                                                               uint64_t timeout_ms) {
  auto socket = qvb_common::tcp::bind_reusable_socket(co_await net::this_coro::executor, local);
  if (!socket) co_return fail(NetError::io(socket.error()));
  auto connected = co_await with_deadline<void>(timeout_ms, connect_socket(*socket, proxy), [&] {
    error_code ignored;
    socket->close(ignored);
  });
  if (!connected) co_return fail(connected.error());
  error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  co_return std::move(*socket);
}

net::awaitable<Result<ProxyTunnel, NetError>> open_proxy_tunnel(qvb_common::tcp::Socks5Server settings,
                                                                std::string target,
                                                                std::optional<tcp::endpoint> local_address,
                                                                uint64_t timeout_ms) {
  auto parsed = parse_proxy_url(settings.proxy, timeout_ms);
  if (!parsed) co_return fail(NetError::from(parsed.error()));
  ProxyEndpoint endpoint = std::move(*parsed);
  if (!settings.password.empty() && !settings.username.empty())
    attach_proxy_auth(endpoint, settings.username, settings.password);
  QVB_TRACE(kLogTarget, "Connect to proxy server");

  auto proxy_address = resolve_proxy_address(endpoint);
  if (!proxy_address) co_return fail(NetError::from(proxy_address.error()));

  auto connect_target = parse_connect_target(target);
  if (!connect_target)
    co_return fail(NetError::from(ProxyError::with_text(ProxyErrorKind::TargetParseError,
                                                        "Target address is invalid: " + connect_target.error())));

  tcp::endpoint local = local_address.value_or(qvb_common::tcp::unspecified_like(*proxy_address));
  auto socket = co_await connect_to_proxy(*proxy_address, local, timeout_ms);
  if (!socket) co_return fail(socket.error());

  error_code ec;
  tcp::endpoint local_end = socket->local_endpoint(ec);
  if (ec) co_return fail(NetError::io(ec));

  const std::string proxy_text = endpoint_text(*proxy_address);
  switch (endpoint.scheme.kind) {
    case ProxyScheme::Kind::Http: {
      QVB_TRACE(kLogTarget, "Connect to remote http proxy server: {}", proxy_text);
      auto stream = std::make_unique<qvb_common::tcp::SocketStream>(std::move(*socket));
      auto* raw = stream.get();
      auto tunnel = co_await with_deadline<std::unique_ptr<ByteStream>>(
          timeout_ms, http_step(std::move(stream), endpoint, *connect_target), [raw] { raw->close(); });
      if (!tunnel) co_return fail(tunnel.error());
      co_return ProxyTunnel{std::move(*tunnel), local_end};
    }
    case ProxyScheme::Kind::Https: {
      QVB_TRACE(kLogTarget, "Connect to remote https proxy server: {}", proxy_text);
      auto tunnel = co_await https_proxy_tunnel(endpoint, std::move(*socket), *proxy_address, local, *connect_target);
      if (!tunnel) co_return fail(tunnel.error());
      co_return ProxyTunnel{std::move(*tunnel), local_end};
    }
    case ProxyScheme::Kind::Socks5: {
      QVB_TRACE(kLogTarget, "Connect to remote socket5 proxy server: {}", proxy_text);
      auto stream = std::make_unique<qvb_common::tcp::SocketStream>(std::move(*socket));
      auto* raw = stream.get();
      auto done = co_await with_deadline<void>(
          timeout_ms, socks5_handshake(*stream, *connect_target, endpoint.scheme.auth), [raw] { raw->close(); });
      if (!done) co_return fail(done.error());
      co_return ProxyTunnel{std::move(stream), local_end};
    }
  }
  co_return fail(NetError::message("unknown proxy scheme"));
}

}  // namespace qvb_common::proxy
