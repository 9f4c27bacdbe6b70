#include "support/net_fakes.h"

#include "support/tls_fakes.h"

namespace qvb_test {

FakeServer::FakeServer(net::io_context& ctx, Script script, const char* address)
    : acceptor_(ctx, tcp::endpoint(net::ip::make_address(address), 0)), script_(std::move(script)) {
  net::co_spawn(ctx, accept_loop(), [](std::exception_ptr) {});
}

net::awaitable<void> FakeServer::accept_loop() {
  while (true) {
    tcp::socket s = co_await acceptor_.async_accept(net::use_awaitable);
    ++connections_;
    boost::system::error_code ec;
    peers_.push_back(s.remote_endpoint(ec));
    net::co_spawn(acceptor_.get_executor(), script_(std::move(s)), [](std::exception_ptr) {});
  }
}

template net::awaitable<std::string> read_n(tcp::socket&, size_t);
template net::awaitable<void> write_text(tcp::socket&, std::string_view);
template net::awaitable<std::string> read_header(tcp::socket&, std::string&);
template net::awaitable<void> echo(tcp::socket&);
template net::awaitable<void> stay_silent(tcp::socket&);

template net::awaitable<std::string> read_n(TlsServerStream&, size_t);
template net::awaitable<void> write_text(TlsServerStream&, std::string_view);
template net::awaitable<std::string> read_header(TlsServerStream&, std::string&);
template net::awaitable<void> echo(TlsServerStream&);
template net::awaitable<void> stay_silent(TlsServerStream&);

}  // namespace qvb_test
