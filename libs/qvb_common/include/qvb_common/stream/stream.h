#pragma once
// A connection to a server or peer that carries whole messages: a WebRTC data channel, a
// WebSocket connection or framed TCP. A Stream is used by one task at a time: a send and
// a receive never run at once, and nothing is locked. It is created connected and without a
// cipher, carries plaintext until set_stream_key succeeds and sealed frames from then on, and
// dropping it closes the connection.
#include <utility>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/bytes.h"
#include "qvb_common/io_error.h"
#include "qvb_common/stream/stream_cipher.h"
#include "qvb_common/tcp/tcp_transport.h"
#include "qvb_common/webrtc/transport.h"
#include "qvb_common/websocket/websocket_transport.h"

namespace qvb_common::stream {

namespace net = boost::asio;

inline constexpr std::string_view kWebRtcPrefix = "webrtc://";
inline constexpr std::string_view kWriteZero = "failed to write frame to transport";
// Each step of the key exchange gets this long from its start.
inline constexpr std::chrono::seconds kHandshakeStepTimeout{18};

struct Stream {
  using Transport = std::variant<webrtc::WebRtcTransport, websocket::WebSocketTransport, tcp::TcpTransport>;

  template <class T>
    requires std::is_constructible_v<Transport, T&&>
  Stream(T&& t) : transport(std::forward<T>(t)) {}  // NOLINT(google-explicit-constructor)
  Stream(Stream&&) noexcept = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // A WebRTC session's copies are shared with the runtime, so dropping one closes its peer
  // connection explicitly; the other kinds close with their connection.
  ~Stream();

  // One alternative per transport; every operation below dispatches on it.
  Transport transport;
};

// Opens a stream to "host:port", "[v6]:port", a ws:// or wss:// URL, or a "webrtc://" endpoint.
// The chosen transport's error is passed on; no other transport is tried.
net::awaitable<IoResult<Stream>> connect_stream(std::string target, std::uint64_t timeout_ms);

// Sends one serialised message: sealed when keyed, one frame (TCP) or one message (WebSocket,
// WebRTC; never sealed on WebRTC).
net::awaitable<IoResult<void>> stream_send_bytes(Stream& stream, std::span<const std::uint8_t> bytes);

// Sends a rendezvous message. `rendezvous_message_write_to_bytes` is found next to the message
// type; its error is passed on unchanged and nothing is sent then.
template <class Message>
net::awaitable<IoResult<void>> stream_send(Stream& stream, const Message& message) {
  auto bytes = rendezvous_message_write_to_bytes(message);
  if (!bytes) {
    if constexpr (std::is_same_v<std::decay_t<decltype(bytes.error())>, IoError>)
      co_return fail(std::move(bytes.error()));
    else
      co_return fail(IoError{IoErrorKind::Other, std::string(std::move(bytes.error())), {}});
  }
  co_return co_await stream_send_bytes(stream, std::span<const std::uint8_t>(bytes->data(), bytes->size()));
}

// The next frame (opened when keyed), an error, or nothing when the stream has ended.
net::awaitable<IoResult<std::optional<BytesMut>>> stream_next(Stream& stream);

// stream_next with a time limit; nothing also when it passes first. A frame that is there
// without waiting is returned even with 0 ms; bytes already read stay for the next receive.
net::awaitable<IoResult<std::optional<BytesMut>>> stream_next_timeout(Stream& stream, std::uint64_t timeout_ms);

// The key-exchange steps: the operation's own result, or a TimedOut error once the deadline
// passed first.
net::awaitable<IoResult<void>> handshake_stream_send(Stream& stream, std::span<const std::uint8_t> bytes,
                                                     std::chrono::steady_clock::time_point deadline);
net::awaitable<IoResult<std::optional<BytesMut>>> handshake_stream_next(
    Stream& stream, std::chrono::steady_clock::time_point deadline);
// A send step whose 18-second deadline starts now, when the step is created.
net::awaitable<IoResult<void>> timed_handshake_send(Stream& stream, std::span<const std::uint8_t> bytes);
// The deadline of a key-exchange step that starts now.
std::chrono::steady_clock::time_point handshake_deadline();

// Installs the stream key after a key exchange: version 0 seals and opens with the shared
// secret, version 1 with derived per-direction keys; anything else fails with "unsupported key
// exchange version N" and leaves the stream as it was. A WebRTC stream gets no cipher: version 0
// only marks its key as set, version 1 fails. The secret is wiped on every path.
IoResult<void> set_stream_key(Stream& stream, StreamKey& shared_secret, bool client, const KeyExchangeParams& params);

// The TCP transport's own send and receive, as the stream uses them. Without a send limit the
// send seals and queues its frame when called (in call order, which is the frames' number order)
// and pushes it out when awaited.
net::awaitable<IoResult<void>> tcp_stream_send(tcp::TcpTransport& transport, std::span<const std::uint8_t> bytes);
net::awaitable<IoResult<std::optional<BytesMut>>> tcp_stream_next(tcp::TcpTransport& transport);

}  // namespace qvb_common::stream
