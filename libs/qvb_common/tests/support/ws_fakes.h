#pragma once
// A loopback WebSocket server for the stream tests (plain or behind TLS), and the stand-in of a
// key exchange that both ends of a stream run before they set the stream key.
#include <utility>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <sodium.h>

#include "qvb_common/stream/stream_cipher.h"
#include "support/net_fakes.h"
#include "support/tls_fakes.h"

namespace qvb_test {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// What a key exchange leaves both ends with; sent in clear as one frame by the server side.
struct KeyExchangeStandIn {
  qvb_common::stream::StreamKey secret{};
  qvb_common::stream::KeyExchangeParams params;

  static KeyExchangeStandIn fresh(uint32_t version) {
    KeyExchangeStandIn k;
    randombytes_buf(k.secret.data(), k.secret.size());
    k.params.client_public_key.resize(32);
    k.params.server_public_key.resize(32);
    randombytes_buf(k.params.client_public_key.data(), 32);
    randombytes_buf(k.params.server_public_key.data(), 32);
    k.params.announced_version = k.params.applied_version = version;
    return k;
  }
  std::string wire() const {
    std::string out(reinterpret_cast<const char*>(secret.data()), secret.size());
    out.append(params.client_public_key.begin(), params.client_public_key.end());
    out.append(params.server_public_key.begin(), params.server_public_key.end());
    out.push_back(static_cast<char>(params.applied_version));
    return out;
  }
  static KeyExchangeStandIn read(std::span<const uint8_t> bytes) {
    KeyExchangeStandIn k;
    if (bytes.size() != 97) return k;
    std::copy_n(bytes.begin(), 32, k.secret.begin());
    k.params.client_public_key.assign(bytes.begin() + 32, bytes.begin() + 64);
    k.params.server_public_key.assign(bytes.begin() + 64, bytes.begin() + 96);
    k.params.announced_version = k.params.applied_version = bytes[96];
    return k;
  }
};

// One WebSocket session on the server side; a script gets the stream once it was accepted.
template <class Next>
using WsScript = std::function<net::awaitable<void>(websocket::stream<Next>&)>;

template <class Next>
net::awaitable<void> accept_and_run(std::unique_ptr<websocket::stream<Next>> ws, WsScript<Next> script,
                                    std::shared_ptr<int> handshakes) {
  co_await ws->async_accept(net::use_awaitable);
  ++*handshakes;
  co_await script(*ws);
}

// Plain WebSocket over TCP.
inline Script ws_script(WsScript<tcp::socket> script, std::shared_ptr<int> handshakes = std::make_shared<int>()) {
  return [script, handshakes](tcp::socket s) -> net::awaitable<void> {
    co_await accept_and_run(std::make_unique<websocket::stream<tcp::socket>>(std::move(s)), script, handshakes);
  };
}

// WebSocket behind TLS with the given certificate.
inline Script wss_script(const TestCert& cert, WsScript<TlsServerStream> script,
                         std::shared_ptr<int> handshakes = std::make_shared<int>()) {
  auto ctx = server_context(cert);
  return [ctx, script, handshakes](tcp::socket s) -> net::awaitable<void> {
    auto ws = std::make_unique<websocket::stream<TlsServerStream>>(std::move(s), *ctx);
    co_await ws->next_layer().async_handshake(net::ssl::stream_base::server, net::use_awaitable);
    co_await accept_and_run(std::move(ws), script, handshakes);
  };
}

// The server end of the e2e exchange: sends the key exchange in clear, sets its key, then
// answers every sealed message with "echo:" and the message, sealed.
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
    auto frame = qvb_common::BytesMut::copy_from(
        std::span(static_cast<const uint8_t*>(data.data()), data.size()));
    buffer.clear();
    std::string reply = "undecryptable";
    if (qvb_common::stream::decrypt_frame(*cipher, frame)) reply = "echo:" + std::string(frame.as_text());
    auto sealed = qvb_common::stream::encrypt_frame(
        *cipher, std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    co_await ws.async_write(net::buffer(sealed.data(), sealed.size()), net::use_awaitable);
  }
}

}  // namespace qvb_test
