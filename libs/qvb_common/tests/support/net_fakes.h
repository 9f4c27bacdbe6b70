#pragma once
// Loopback fakes for the network tests: a listener that hands every accepted connection to a
// script coroutine and counts connections, the script helpers, and a runner that drives one
// io_context until the client coroutine is done.
#include <utility>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace qvb_test {

namespace net = boost::asio;
using net::ip::tcp;

template <class T>
T run_client(net::io_context& ctx, net::awaitable<T> client) {
  std::optional<T> out;
  bool done = false;
  std::exception_ptr error;
  auto store = [](net::awaitable<T> c, std::optional<T>& slot) -> net::awaitable<void> {
    slot.emplace(co_await std::move(c));
  };
  net::co_spawn(ctx, store(std::move(client), out), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  // A context whose work ran out stops; a later call must start it again.
  ctx.restart();
  while (!done) ctx.run_one();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

using Script = std::function<net::awaitable<void>(tcp::socket)>;

// Accepts on 127.0.0.1 (or ::1) with a port the system picks.
class FakeServer {
 public:
  FakeServer(net::io_context& ctx, Script script, const char* address = "127.0.0.1");
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::string address_text() const { return "127.0.0.1:" + std::to_string(port()); }
  int connections() const { return connections_; }
  std::vector<tcp::endpoint>& peers() { return peers_; }

 private:
  net::awaitable<void> accept_loop();
  tcp::acceptor acceptor_;
  Script script_;
  int connections_ = 0;
  std::vector<tcp::endpoint> peers_;
};

template <class Stream>
net::awaitable<std::string> read_n(Stream& s, size_t n) {
  std::string out(n, '\0');
  co_await net::async_read(s, net::buffer(out), net::use_awaitable);
  co_return out;
}

template <class Stream>
net::awaitable<void> write_text(Stream& s, std::string_view text) {
  co_await net::async_write(s, net::buffer(text), net::use_awaitable);
}

template <class Stream>
net::awaitable<std::string> read_header(Stream& s, std::string& leftover) {
  net::streambuf buf;
  size_t n = co_await net::async_read_until(s, buf, "\r\n\r\n", net::use_awaitable);
  std::string all(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
  leftover = all.substr(n);
  co_return all.substr(0, n);
}

// Sends back whatever arrives until the peer closes.
template <class Stream>
net::awaitable<void> echo(Stream& s) {
  char data[4096];
  while (true) {
    size_t n = co_await s.async_read_some(net::buffer(data), net::use_awaitable);
    co_await net::async_write(s, net::buffer(data, n), net::use_awaitable);
  }
}

// Holds the connection open and answers nothing, until the client goes away.
template <class Stream>
net::awaitable<void> stay_silent(Stream& s) {
  char data[1024];
  while (true) co_await s.async_read_some(net::buffer(data), net::use_awaitable);
}

// Compiled once in net_fakes.cpp; the TLS stream's are declared in tls_fakes.h.
extern template net::awaitable<std::string> read_n(tcp::socket&, size_t);
extern template net::awaitable<void> write_text(tcp::socket&, std::string_view);
extern template net::awaitable<std::string> read_header(tcp::socket&, std::string&);
extern template net::awaitable<void> echo(tcp::socket&);
extern template net::awaitable<void> stay_silent(tcp::socket&);

}  // namespace qvb_test
