#pragma once
// A loopback TLS server for the TLS tests: presents a given certificate and hands the TLS
// stream to a script once the handshake completed.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/ssl.hpp>

#include "support/net_fakes.h"
#include "support/test_certs.h"

namespace qvb_test {

using TlsServerStream = net::ssl::stream<tcp::socket>;
using TlsScript = std::function<net::awaitable<void>(TlsServerStream&)>;

inline std::shared_ptr<net::ssl::context> server_context(const TestCert& cert) {
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  ctx->use_certificate_chain(net::buffer(cert.cert_pem));
  ctx->use_private_key(net::buffer(cert.key_pem), net::ssl::context::pem);
  return ctx;
}

// Counts handshakes that completed; a failed handshake ends that connection.
struct TlsServerState {
  int handshakes = 0;
};

inline Script tls_script(std::shared_ptr<net::ssl::context> ctx, std::shared_ptr<TlsServerState> state,
                         TlsScript script) {
  return [ctx, state, script](tcp::socket s) -> net::awaitable<void> {
    auto stream = std::make_unique<TlsServerStream>(std::move(s), *ctx);
    co_await stream->async_handshake(net::ssl::stream_base::server, net::use_awaitable);
    ++state->handshakes;
    co_await script(*stream);
  };
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qvb_test
