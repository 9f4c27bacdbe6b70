#include "support/ws_fakes.h"

#include "support/bytes_of.h"

#include <algorithm>

namespace qvb_test {

KeyExchangeStandIn KeyExchangeStandIn::fresh(uint32_t version) {
  KeyExchangeStandIn k;
  randombytes_buf(k.secret.data(), k.secret.size());
  k.params.client_public_key.resize(32);
  k.params.server_public_key.resize(32);
  randombytes_buf(k.params.client_public_key.data(), 32);
  randombytes_buf(k.params.server_public_key.data(), 32);
  k.params.announced_version = k.params.applied_version = version;
  return k;
}

std::string KeyExchangeStandIn::wire() const {
  std::string out(reinterpret_cast<const char*>(secret.data()), secret.size());
  out.append(params.client_public_key.begin(), params.client_public_key.end());
  out.append(params.server_public_key.begin(), params.server_public_key.end());
  out.push_back(static_cast<char>(params.applied_version));
  return out;
}

KeyExchangeStandIn KeyExchangeStandIn::read(std::span<const uint8_t> bytes) {
  KeyExchangeStandIn k;
  if (bytes.size() != 97) return k;
  std::copy_n(bytes.begin(), 32, k.secret.begin());
  k.params.client_public_key.assign(bytes.begin() + 32, bytes.begin() + 64);
  k.params.server_public_key.assign(bytes.begin() + 64, bytes.begin() + 96);
  k.params.announced_version = k.params.applied_version = bytes[96];
  return k;
}

namespace {

template <class Next>
net::awaitable<void> accept_and_run(std::unique_ptr<websocket::stream<Next>> ws, WsScript<Next> script,
                                    std::shared_ptr<int> handshakes) {
  co_await ws->async_accept(net::use_awaitable);
  ++*handshakes;
  co_await script(*ws);
}

}  // namespace

Script ws_script(WsScript<tcp::socket> script, std::shared_ptr<int> handshakes) {
  return [script, handshakes](tcp::socket s) -> net::awaitable<void> {
    co_await accept_and_run(std::make_unique<websocket::stream<tcp::socket>>(std::move(s)), script, handshakes);
  };
}

Script wss_script(const TestCert& cert, WsScript<TlsServerStream> script, std::shared_ptr<int> handshakes) {
  auto ctx = server_context(cert);
  return [ctx, script, handshakes](tcp::socket s) -> net::awaitable<void> {
    auto ws = std::make_unique<websocket::stream<TlsServerStream>>(std::move(s), *ctx);
    co_await ws->next_layer().async_handshake(net::ssl::stream_base::server, net::use_awaitable);
    co_await accept_and_run(std::move(ws), script, handshakes);
  };
}

template <class Next>
net::awaitable<void> sealed_echo(websocket::stream<Next>& ws, uint32_t version) {
  auto kex = KeyExchangeStandIn::fresh(version);
  ws.binary(true);
  co_await ws.async_write(net::buffer(kex.wire()), net::use_awaitable);
  auto cipher = qvb_common::stream::make_stream_cipher(kex.secret, false, kex.params);
  if (!cipher) co_return;
  beast::flat_buffer buffer;
  while (true) {
    co_await ws.async_read(buffer, net::use_awaitable);
    auto data = buffer.cdata();
    auto frame = qvb_test::bytes_mut_of(
        std::span(static_cast<const uint8_t*>(data.data()), data.size()));
    buffer.clear();
    std::string reply = "undecryptable";
    if (qvb_common::stream::decrypt_frame(*cipher, frame)) reply = "echo:" + std::string(frame.as_text());
    auto sealed = qvb_common::stream::encrypt_frame(
        *cipher, std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    co_await ws.async_write(net::buffer(sealed.data(), sealed.size()), net::use_awaitable);
  }
}

template net::awaitable<void> sealed_echo(websocket::stream<tcp::socket>&, uint32_t);
template net::awaitable<void> sealed_echo(websocket::stream<TlsServerStream>&, uint32_t);

}  // namespace qvb_test
