#include "qvb_common/tcp/tcp_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/proxy/proxy_endpoint.h"
#include "qvb_common/proxy/proxy_tunnel.h"
#include "qvb_common/tcp/deadline.h"
#include "qvb_common/tcp/transport_settings.h"

namespace qvb_common::tcp {
namespace {

using net::ip::tcp;

// A target that is an IP address with a port needs no lookup.
std::optional<tcp::endpoint> literal_endpoint(std::string_view target) {
  auto parsed = proxy::parse_connect_target(target);
  if (parsed && parsed->address) return parsed->address;
  return std::nullopt;
}

net::awaitable<Result<std::vector<tcp::endpoint>, NetError>> resolve_target(const std::string& target) {
  if (auto literal = literal_endpoint(target)) co_return std::vector<tcp::endpoint>{*literal};
  auto colon = target.rfind(':');
  if (colon == std::string::npos) co_return fail(NetError::message("invalid socket address", net::error::invalid_argument));
  std::string host = target.substr(0, colon), port = target.substr(colon + 1);
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(port) > 65535)
    co_return fail(NetError::message("invalid port value", net::error::invalid_argument));
  // The resolver runs getaddrinfo on its own worker thread while this task waits.
  tcp::resolver resolver(co_await net::this_coro::executor);
  error_code ec;
  auto results = co_await resolver.async_resolve(host, port, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(NetError::io(ec));
  std::vector<tcp::endpoint> out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  co_return out;
}

net::awaitable<Result<void, NetError>> connect_socket(tcp::socket& socket, tcp::endpoint peer) {
  error_code ec;
  co_await socket.async_connect(peer, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(NetError::io(ec));
  co_return Result<void, NetError>{};
}

net::awaitable<Result<TcpTransport, NetError>> connect_direct(const std::string& target,
                                                              std::optional<tcp::endpoint> local,
                                                              uint64_t timeout_ms) {
  auto addresses = co_await resolve_target(target);
  if (!addresses) co_return fail(addresses.error());
  auto executor = co_await net::this_coro::executor;
  for (const auto& peer : *addresses) {
    auto socket = bind_reusable_socket(executor, local.value_or(unspecified_like(peer)));
    if (!socket) continue;
    auto connected = co_await with_deadline<void>(timeout_ms, connect_socket(*socket, peer), [&] {
      error_code ignored;
      socket->close(ignored);
    });
    if (!connected) {
      error_code ignored;
      socket->close(ignored);
      continue;
    }
    error_code ec;
    socket->set_option(tcp::no_delay(true), ec);
    auto local_end = socket->local_endpoint(ec);
    if (ec) co_return fail(NetError::io(ec));
    co_return TcpTransport(std::make_unique<SocketStream>(std::move(*socket)), local_end);
  }
  co_return fail(NetError::message("Failed to connect to " + target));
}

}  // namespace

TcpTransport::TcpTransport(std::unique_ptr<ByteStream> connection, tcp::endpoint local_address)
    : connection_(std::move(connection)), local_address_(local_address) {}

tcp::endpoint unspecified_like(const tcp::endpoint& peer) {
  if (peer.address().is_v6()) return tcp::endpoint(net::ip::address_v6::any(), 0);
  return tcp::endpoint(net::ip::address_v4::any(), 0);
}

Result<tcp::socket, error_code> bind_reusable_socket(const net::any_io_executor& executor,
                                                     const tcp::endpoint& local) {
  const tcp protocol = local.protocol();
  // SIGPIPE: Asio sends with MSG_NOSIGNAL on Linux, which stands in for SO_NOSIGPIPE.
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return fail(error_code(errno, boost::system::system_category()));
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, local.data(), static_cast<socklen_t>(local.size())) != 0) {
    error_code ec(errno, boost::system::system_category());
    ::close(fd);
    return fail(ec);
  }
  tcp::socket socket(executor);
  error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return fail(ec);
  }
  return socket;
}

net::awaitable<Result<TcpTransport, NetError>> connect_tcp_with_proxy(std::string target,
                                                                      std::optional<tcp::endpoint> local_address,
                                                                      uint64_t timeout_ms) {
  if (auto settings = current_socks()) {
    auto tunnel = co_await proxy::open_proxy_tunnel(std::move(*settings), target, local_address, timeout_ms);
    if (!tunnel) co_return fail(tunnel.error());
    co_return TcpTransport(std::move(tunnel->stream), tunnel->local_address);
  }
  co_return co_await connect_direct(target, local_address, timeout_ms);
}

}  // namespace qvb_common::tcp
