#pragma once
// A loopback WebSocket server for the stream tests (plain or behind TLS), and the stand-in of a
// key exchange that both ends of a stream run before they set the stream key.
#include <utility>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

  static KeyExchangeStandIn fresh(uint32_t version);
  std::string wire() const;
  static KeyExchangeStandIn read(std::span<const uint8_t> bytes);
};

// One WebSocket session on the server side; a script gets the stream once it was accepted.
template <class Next>
using WsScript = std::function<net::awaitable<void>(websocket::stream<Next>&)>;

// Plain WebSocket over TCP.
Script ws_script(WsScript<tcp::socket> script, std::shared_ptr<int> handshakes = std::make_shared<int>());

// WebSocket behind TLS with the given certificate.
Script wss_script(const TestCert& cert, WsScript<TlsServerStream> script,
                  std::shared_ptr<int> handshakes = std::make_shared<int>());

// The server end of the e2e exchange: sends the key exchange in clear, sets its key, then
// answers every sealed message with "echo:" and the message, sealed.
template <class Next>
net::awaitable<void> sealed_echo(websocket::stream<Next>& ws, uint32_t version);

// Compiled once in ws_fakes.cpp.
extern template net::awaitable<void> sealed_echo(websocket::stream<tcp::socket>&, uint32_t);
extern template net::awaitable<void> sealed_echo(websocket::stream<TlsServerStream>&, uint32_t);

}  // namespace qvb_test
