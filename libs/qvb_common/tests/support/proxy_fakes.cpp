#include "support/proxy_fakes.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

namespace qvb_test {

namespace {

// Ends without an error when either side does, so that the relay of both directions (`||`,
// which waits for the first to succeed) closes the other connection as a real proxy does.
template <class From, class To>
net::awaitable<void> pipe_bytes(From& from, To& to) {
  char data[16384];
  boost::system::error_code ec;
  while (!ec) {
    size_t n = co_await from.async_read_some(net::buffer(data), net::redirect_error(net::use_awaitable, ec));
    if (!ec) co_await net::async_write(to, net::buffer(data, n), net::redirect_error(net::use_awaitable, ec));
  }
}

// Connects to `target` and passes bytes both ways until either side ends.
template <class Stream>
net::awaitable<void> relay_to(Stream& client, tcp::endpoint target) {
  using namespace net::experimental::awaitable_operators;
  tcp::socket upstream(co_await net::this_coro::executor);
  co_await upstream.async_connect(target, net::use_awaitable);
  co_await (pipe_bytes(client, upstream) || pipe_bytes(upstream, client));
}

template <class Stream>
net::awaitable<void> echo_or_relay(Stream& s, const std::optional<tcp::endpoint>& forward_to) {
  if (forward_to) co_await relay_to(s, *forward_to);
  else co_await echo(s);
}

}  // namespace

template <class Stream>
net::awaitable<void> HttpProxyFake::serve(Stream& s) {
  if (silent) co_return co_await stay_silent(s);
  std::string leftover;
  requests.push_back(co_await read_header(s, leftover));
  co_await write_text(s, reply);
  if (!echo_after) co_return;
  if (forward_to) {
    // Bytes the client sent behind its request belong to the target.
    tcp::socket upstream(co_await net::this_coro::executor);
    co_await upstream.async_connect(*forward_to, net::use_awaitable);
    if (!leftover.empty()) co_await write_text(upstream, leftover);
    using namespace net::experimental::awaitable_operators;
    co_await (pipe_bytes(s, upstream) || pipe_bytes(upstream, s));
    co_return;
  }
  if (!leftover.empty()) co_await write_text(s, leftover);
  co_await echo(s);
}

template net::awaitable<void> HttpProxyFake::serve(tcp::socket&);
template net::awaitable<void> HttpProxyFake::serve(TlsServerStream&);

Script HttpProxyFake::script() {
  return [this](tcp::socket s) -> net::awaitable<void> {
    co_await serve(s);
    s.close();
  };
}

Script HttpProxyFake::tls_script(const TestCert& cert, std::shared_ptr<TlsServerState> state) {
  return qvb_test::tls_script(server_context(cert), state, [this](TlsServerStream& s) { return serve(s); });
}

Script Socks5Fake::script() {
  return [this](tcp::socket s) { return serve(std::move(s)); };
}

net::awaitable<std::string> Socks5Fake::take(tcp::socket& s, size_t n) {
  auto bytes = co_await read_n(s, n);
  received += bytes;
  co_return bytes;
}

net::awaitable<void> Socks5Fake::serve(tcp::socket s) {
  auto head = co_await take(s, 2);
  co_await take(s, static_cast<uint8_t>(head[1]));
  std::string choice(1, '\x05');
  choice += method;
  co_await write_text(s, choice);
  if (method == 0x02) {
    auto ulen = co_await take(s, 2);
    co_await take(s, static_cast<uint8_t>(ulen[1]));
    auto plen = co_await take(s, 1);
    co_await take(s, static_cast<uint8_t>(plen[0]));
    co_await write_text(s, auth_answer);
    if (auth_answer[1] != 0) co_return;
  } else if (method != 0x00) {
    co_return;
  }
  auto request = co_await take(s, 4);
  if (request[3] == 1) co_await take(s, 4);
  if (request[3] == 4) co_await take(s, 16);
  if (request[3] == 3) {
    auto len = co_await take(s, 1);
    co_await take(s, static_cast<uint8_t>(len[0]));
  }
  co_await take(s, 2);
  co_await write_text(s, reply);
  if (reply.size() >= 7 && reply[1] == 0 && reply[2] == 0) co_await echo_or_relay(s, forward_to);
}

}  // namespace qvb_test
