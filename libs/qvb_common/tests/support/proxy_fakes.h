#pragma once
// Loopback proxies for the network tests: an HTTP CONNECT proxy (also behind TLS, as an HTTPS
// proxy) and a SOCKS5 proxy. Each records what it read; after its handshake it either echoes
// the tunnel's bytes or relays them to a real loopback server. Their coroutines live in
// proxy_fakes.cpp, compiled once.
#include <utility>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/net_fakes.h"
#include "support/tls_fakes.h"

namespace qvb_test {

struct HttpProxyFake {
  std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
  bool echo_after = true;
  bool silent = false;
  std::optional<tcp::endpoint> forward_to;
  std::vector<std::string> requests;

  template <class Stream>
  net::awaitable<void> serve(Stream& s);

  Script script();

  // The same proxy behind TLS with the given certificate.
  Script tls_script(const TestCert& cert, std::shared_ptr<TlsServerState> state = std::make_shared<TlsServerState>());
};

extern template net::awaitable<void> HttpProxyFake::serve(tcp::socket&);
extern template net::awaitable<void> HttpProxyFake::serve(TlsServerStream&);

struct Socks5Fake {
  char method = 0x00;
  std::string auth_answer = std::string("\x01\x00", 2);
  std::string reply = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);
  std::optional<tcp::endpoint> forward_to;
  std::string received;

  Script script();

  net::awaitable<std::string> take(tcp::socket& s, size_t n);

  net::awaitable<void> serve(tcp::socket s);
};

}  // namespace qvb_test
