#pragma once
// The WebSocket kind of stream: one binary message per frame, no length prefix, sealed once a
// stream key is set. The transport is owned by its Stream and used by one task at a time; a
// receive that gave up at its deadline leaves its read pending, and the message it brings is
// the next receive's answer. Dropping the transport closes the connection; a read still in
// flight then completes on the closed connection before the connection is freed.
#include <utility>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "qvb_common/bytes.h"
#include "qvb_common/io_error.h"
#include "qvb_common/stream/stream_cipher.h"

namespace qvb_common::websocket {

namespace net = boost::asio;

inline constexpr std::string_view kLogTarget = "qvb_common::websocket";
inline constexpr std::string_view kIdPath = "/ws/id";
inline constexpr std::string_view kRelayPath = "/ws/relay";
inline constexpr std::string_view kTextAfterEncryption = "WebSocket text frame received after encryption was enabled";
inline constexpr std::string_view kProtocolErrorPrefix = "WebSocket protocol error: ";
inline constexpr std::string_view kErrorPrefix = "WebSocket error: ";
inline constexpr std::string_view kNoHost = "Invalid WebSocket URL: no host";
inline constexpr std::string_view kBadScheme = "Invalid WebSocket URL scheme";
inline constexpr std::string_view kKeyChanged =
    "WebSocket server presents another certificate than on its first connection without certificate checks";

// Host and port of a server address: "[v6]:port" keeps its brackets; anything else must be
// exactly one "host:port" with a port greater than zero.
std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address);

// The WebSocket URL for a "host:port" target when "allow-websocket" is "Y"; the target unchanged
// otherwise or when it cannot be read. Options are read through the transport settings.
std::string websocket_url_for(std::string_view target);

class WebSocketTransport {
 public:
  // The open WebSocket connection; its type stays inside the transport's source.
  struct Connection;

  WebSocketTransport(std::unique_ptr<Connection> connection, net::ip::tcp::endpoint local_address,
                     std::uint64_t send_timeout_ms);
  WebSocketTransport(WebSocketTransport&&) noexcept;
  ~WebSocketTransport();

  Connection& connection() { return *connection_; }
  // The local end of the TCP socket under the connection (to the server, or to the proxy).
  const net::ip::tcp::endpoint& local_address() const { return local_address_; }

  std::optional<stream::StreamCipher> cipher;
  // Milliseconds; 0 means sends are not bounded.
  std::uint64_t send_timeout_ms = 0;

 private:
  void release();

  // Shared with a read still in flight, which keeps the connection until it completes.
  std::shared_ptr<Connection> connection_;
  net::ip::tcp::endpoint local_address_;
};

// Opens a "ws://" or "wss://" URL, directly or through the configured proxy, trying the TLS
// stacks in the fallback order and remembering what worked. Each attempt has its own deadline of
// `timeout_ms`; a passed deadline ends the connection with a TimedOut error.
net::awaitable<IoResult<WebSocketTransport>> websocket_connect(std::string url, std::uint64_t timeout_ms);

// The next frame (opened when keyed), an error, or nothing at the end of the stream. A receive
// cancelled while it waits gives nothing and leaves the message, however close behind, to the
// next receive.
net::awaitable<IoResult<std::optional<BytesMut>>> websocket_stream_next(WebSocketTransport& transport);

// websocket_stream_next that gives up at `deadline`: nothing, with `timed_out` set. Its read
// stays pending, so no message is lost.
net::awaitable<IoResult<std::optional<BytesMut>>> websocket_stream_next_until(
    WebSocketTransport& transport, std::chrono::steady_clock::time_point deadline, bool& timed_out);

// Sends one frame (sealed when keyed) as one binary message, within the send time-out.
net::awaitable<IoResult<void>> websocket_stream_send(WebSocketTransport& transport,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace qvb_common::websocket
