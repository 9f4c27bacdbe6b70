#include "support/tls_fakes.h"

namespace qvb_test {

std::shared_ptr<net::ssl::context> server_context(const TestCert& cert) {
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  ctx->use_certificate_chain(net::buffer(cert.cert_pem));
  ctx->use_private_key(net::buffer(cert.key_pem), net::ssl::context::pem);
  return ctx;
}

Script tls_script(std::shared_ptr<net::ssl::context> ctx, std::shared_ptr<TlsServerState> state, TlsScript script) {
  return [ctx, state, script](tcp::socket s) -> net::awaitable<void> {
    auto stream = std::make_unique<TlsServerStream>(std::move(s), *ctx);
    co_await stream->async_handshake(net::ssl::stream_base::server, net::use_awaitable);
    ++state->handshakes;
    co_await script(*stream);
  };
}

}  // namespace qvb_test
