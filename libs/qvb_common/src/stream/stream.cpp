// The stream over its transports: choosing the transport from the target text, the TCP
// transport's framed send and receive, time limits, and installing the stream key. The WebRTC
// calls block their thread, so they run on a thread of their own while the task waits.
#include <utility>

#include "qvb_common/stream/stream.h"

#include <functional>

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/stream/net_io_error.h"
#include "qvb_common/stream/run_blocking.h"
#include "qvb_common/tcp/deadline.h"

namespace qvb_common::stream {
namespace {

using Clock = std::chrono::steady_clock;
using Frame = IoResult<std::optional<BytesMut>>;
using tcp::error_code;
using tcp::TcpTransport;
using webrtc::WebRtcTransport;
using websocket::WebSocketTransport;

// Built outside the coroutine: GCC 12 mis-moves a string captured into a lambda inside one.
std::function<IoResult<WebRtcTransport>()> webrtc_connect_call(std::string endpoint, std::uint64_t timeout_ms) {
  return [endpoint = std::move(endpoint), timeout_ms] { return webrtc::webrtc_connect(endpoint, timeout_ms, false); };
}

net::awaitable<IoResult<Stream>> open_webrtc(std::string endpoint, std::uint64_t timeout_ms) {
  auto transport = co_await run_blocking(webrtc_connect_call(std::move(endpoint), timeout_ms));
  if (!transport) co_return fail(std::move(transport.error()));
  co_return Stream(std::move(*transport));
}

// A WebRTC receive that gives up at the deadline reports it as a time-out; what it gathered
// stays with the session for the next receive.
net::awaitable<Frame> webrtc_next(WebRtcTransport& t, std::optional<Clock::time_point> deadline, bool& timed_out) {
  timed_out = false;
  webrtc::Deadline give_up_at;
  if (deadline) give_up_at = *deadline;
  auto frame = co_await run_blocking([&t, give_up_at] { return webrtc::webrtc_stream_next(t, give_up_at); });
  if (deadline && !frame && frame.error().kind == IoErrorKind::TimedOut) {
    timed_out = true;
    co_return std::optional<BytesMut>();
  }
  co_return frame;
}

constexpr std::size_t kReadRoom = tcp::kTransportBufferSize / 2;

IoError write_zero() { return IoError{IoErrorKind::WriteZero, std::string(kWriteZero), {}}; }

net::awaitable<IoResult<void>> flush_write_buffer(TcpTransport& t) {
  error_code ec;
  while (!t.write_buffer.empty()) {
    std::size_t n = co_await t.connection().write_some(net::buffer(t.write_buffer.data(), t.write_buffer.size()), ec);
    if (ec) co_return fail(IoError::from_system(ec));
    if (n == 0) co_return fail(write_zero());
    t.write_buffer.advance(n);
  }
  if (t.connection().holds_writes()) {
    co_await t.connection().flush(ec);
    if (ec) co_return fail(IoError::from_system(ec));
  }
  co_return IoResult<void>{};
}

net::awaitable<IoResult<void>> failed_write(IoError error) { co_return fail(std::move(error)); }

// Appends one frame to the write buffer; a sealed frame is sealed straight into it behind its
// header, so that its bytes are written once.
IoResult<void> encode_frame(TcpTransport& t, std::span<const std::uint8_t> payload) {
  if (!t.cipher) return frame_encode(t.codec, payload, t.write_buffer);
  const std::size_t sealed = payload.size() + kSealOverhead;
  std::optional<FrameHeader> header;
  if (!t.codec.raw) {
    auto encoded = encode_frame_header(sealed);
    if (!encoded) return fail(encoded.error());
    header = *encoded;
  }
  t.write_buffer.reserve((header ? header->size : 0) + sealed);
  if (header) t.write_buffer.append(header->view());
  encrypt_frame_into(*t.cipher, payload, t.write_buffer.spare().data());
  t.write_buffer.commit(sealed);
  return {};
}

net::awaitable<IoResult<void>> flush_then_write_frame(TcpTransport& t, std::span<const std::uint8_t> payload) {
  if (auto flushed = co_await flush_write_buffer(t); !flushed) co_return flushed;
  if (auto encoded = encode_frame(t, payload); !encoded) co_return fail(encoded.error());
  co_return co_await flush_write_buffer(t);
}

// The frame is copied into the write buffer before this returns, so `payload` need not outlive
// the flush handed out (without a coroutine frame of its own when nothing is left to flush first).
net::awaitable<IoResult<void>> write_frame(TcpTransport& t, std::span<const std::uint8_t> payload) {
  if (t.write_buffer.size() >= tcp::kTransportBufferSize) return flush_then_write_frame(t, payload);
  if (auto encoded = encode_frame(t, payload); !encoded) return failed_write(encoded.error());
  return flush_write_buffer(t);
}

template <class T>
struct Raced {
  bool deadline_first = false;
  T outcome{};
};

// Runs `step` against a deadline. When the deadline comes first the step is cancelled and
// awaited; what it brought meanwhile is in the outcome all the same.
template <class T>
net::awaitable<Raced<T>> race(net::awaitable<T> step, Clock::time_point deadline) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, deadline);
  auto [order, exception, outcome, timer_ec] =
      co_await net::experimental::make_parallel_group(net::co_spawn(executor, std::move(step), net::deferred),
                                                      timer.async_wait(net::deferred))
          .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  if (exception) std::rethrow_exception(exception);
  co_return Raced<T>{order[0] == 1, std::move(outcome)};
}

struct ReadOutcome {
  error_code ec;
  std::size_t n = 0;
};

net::awaitable<ReadOutcome> read_some(tcp::ByteStream& connection, std::span<std::uint8_t> spare) {
  ReadOutcome out;
  out.n = co_await connection.read_some(net::buffer(spare.data(), spare.size()), out.ec);
  co_return out;
}

Frame opened(TcpTransport& t, BytesMut frame) {
  if (t.cipher) {
    if (auto ok = decrypt_frame(*t.cipher, frame); !ok) return fail(ok.error());
  }
  return std::optional<BytesMut>(std::move(frame));
}

// The TCP receive loop. With a deadline only the wait for the connection is limited: whatever
// is decodable is returned first, and bytes a cancelled read brought are kept. `timed_out`, when
// given, tells whether the receive gave up at its deadline.
net::awaitable<Frame> tcp_next(TcpTransport& t, std::optional<Clock::time_point> deadline, bool* timed_out) {
  if (timed_out) *timed_out = false;
  while (true) {
    if (t.error_returned) {
      t.error_returned = false;
      t.worth_decoding = false;
      co_return std::optional<BytesMut>();
    }
    if (t.worth_decoding) {
      auto decoded = t.end_of_input ? frame_decode_eof(t.codec, t.read_buffer) : frame_decode(t.codec, t.read_buffer);
      if (!decoded) {
        t.error_returned = true;
        co_return fail(decoded.error());
      }
      if (*decoded) co_return opened(t, std::move(**decoded));
      t.worth_decoding = false;
      if (t.end_of_input) co_return std::optional<BytesMut>();
    }

    // Room for a whole frame of the usual sizes, so that one seldom arrives in two reads.
    if (t.read_buffer.spare_capacity() < kReadRoom) t.read_buffer.reserve(tcp::kTransportBufferSize);
    // Nothing decodable: the peer is about to be waited for, the time to compute key streams.
    if (t.cipher) t.cipher->prepare_ahead();
    ReadOutcome read;
    if (deadline) {
      auto raced = co_await race(read_some(t.connection(), t.read_buffer.spare()), *deadline);
      if (raced.deadline_first && raced.outcome.n == 0) {
        if (timed_out) *timed_out = true;
        co_return std::optional<BytesMut>();
      }
      read = raced.outcome;
    } else {
      const auto spare = t.read_buffer.spare();
      read.n = co_await t.connection().read_some(net::buffer(spare.data(), spare.size()), read.ec);
    }
    if (read.ec && read.ec != net::error::eof) {
      t.error_returned = true;
      co_return fail(IoError::from_system(read.ec));
    }
    if (read.n == 0) {
      if (t.end_of_input) co_return std::optional<BytesMut>();
      t.end_of_input = true;
    } else {
      t.read_buffer.commit(read.n);
      t.end_of_input = false;
    }
    t.worth_decoding = true;
  }
}

net::awaitable<Frame> next_until(Stream& stream, std::optional<Clock::time_point> deadline, bool& timed_out) {
  if (auto* t = std::get_if<TcpTransport>(&stream.transport)) co_return co_await tcp_next(*t, deadline, &timed_out);
  if (auto* r = std::get_if<WebRtcTransport>(&stream.transport)) co_return co_await webrtc_next(*r, deadline, timed_out);
  auto& w = std::get<WebSocketTransport>(stream.transport);
  if (!deadline) {
    timed_out = false;
    co_return co_await websocket::websocket_stream_next(w);
  }
  co_return co_await websocket::websocket_stream_next_until(w, *deadline, timed_out);
}

net::awaitable<Frame> next_without_deadline(Stream& stream) {
  bool timed_out = false;
  co_return co_await next_until(stream, std::nullopt, timed_out);
}

Clock::time_point deadline_after(std::uint64_t ms) {
  const auto length = tcp::deadline_length(ms);
  return Clock::now() + length;
}

void drop_webrtc(Stream::Transport& transport) {
  if (auto* r = std::get_if<WebRtcTransport>(&transport)) webrtc::webrtc_transport_drop(std::move(*r));
}

}  // namespace

Stream::~Stream() { drop_webrtc(transport); }

net::awaitable<IoResult<Stream>> connect_stream(std::string target, std::uint64_t timeout_ms) {
  if (target.size() >= kWebRtcPrefix.size() && target.starts_with(kWebRtcPrefix))
    co_return co_await open_webrtc(std::move(target), timeout_ms);
  const std::string url = websocket::websocket_url_for(target);
  if (url.starts_with("ws://") || url.starts_with("wss://")) {
    auto transport = co_await websocket::websocket_connect(url, timeout_ms);
    if (!transport) co_return fail(transport.error());
    co_return Stream(std::move(*transport));
  }
  auto transport = co_await tcp::connect_tcp_with_proxy(std::move(target), std::nullopt, timeout_ms);
  if (!transport) co_return fail(io_error_from(transport.error()));
  co_return Stream(std::move(*transport));
}

namespace {

net::awaitable<IoResult<void>> timed_write_frame(TcpTransport& transport, std::span<const std::uint8_t> bytes) {
  auto raced = co_await race(write_frame(transport, bytes), deadline_after(transport.send_timeout_ms));
  if (raced.deadline_first) co_return fail(timed_out_error());
  co_return std::move(raced.outcome);
}

}  // namespace

// Without a send limit the write is handed out as it is, without a coroutine frame around it.
net::awaitable<IoResult<void>> tcp_stream_send(TcpTransport& transport, std::span<const std::uint8_t> bytes) {
  if (transport.send_timeout_ms == 0) return write_frame(transport, bytes);
  return timed_write_frame(transport, bytes);
}

net::awaitable<Frame> tcp_stream_next(TcpTransport& transport) { return tcp_next(transport, std::nullopt, nullptr); }

// Hands out the transport's send as it is, without a coroutine frame around it.
net::awaitable<IoResult<void>> stream_send_bytes(Stream& stream, std::span<const std::uint8_t> bytes) {
  if (auto* t = std::get_if<TcpTransport>(&stream.transport)) return tcp_stream_send(*t, bytes);
  if (auto* r = std::get_if<WebRtcTransport>(&stream.transport))
    return run_blocking([r, bytes] { return webrtc::webrtc_stream_send(*r, bytes); });
  return websocket::websocket_stream_send(std::get<WebSocketTransport>(stream.transport), bytes);
}

net::awaitable<Frame> stream_next(Stream& stream) {
  // The TCP and WebSocket receives are handed out as they are, without coroutine frames around them.
  if (auto* w = std::get_if<WebSocketTransport>(&stream.transport)) return websocket::websocket_stream_next(*w);
  if (auto* t = std::get_if<TcpTransport>(&stream.transport)) return tcp_stream_next(*t);
  return next_without_deadline(stream);
}

net::awaitable<Frame> stream_next_timeout(Stream& stream, std::uint64_t timeout_ms) {
  bool timed_out = false;
  co_return co_await next_until(stream, deadline_after(timeout_ms), timed_out);
}

net::awaitable<IoResult<void>> handshake_stream_send(Stream& stream, std::span<const std::uint8_t> bytes,
                                                     Clock::time_point deadline) {
  auto raced = co_await race(stream_send_bytes(stream, bytes), deadline);
  if (raced.deadline_first) co_return fail(timed_out_error());
  co_return std::move(raced.outcome);
}

net::awaitable<Frame> handshake_stream_next(Stream& stream, Clock::time_point deadline) {
  bool timed_out = false;
  auto frame = co_await next_until(stream, deadline, timed_out);
  if (timed_out) co_return fail(timed_out_error());
  co_return frame;
}

Clock::time_point handshake_deadline() { return Clock::now() + kHandshakeStepTimeout; }

net::awaitable<IoResult<void>> timed_handshake_send(Stream& stream, std::span<const std::uint8_t> bytes) {
  return handshake_stream_send(stream, bytes, handshake_deadline());
}

IoResult<void> set_stream_key(Stream& stream, StreamKey& shared_secret, bool client, const KeyExchangeParams& params) {
  if (auto* r = std::get_if<WebRtcTransport>(&stream.transport)) {
    sodium_memzero(shared_secret.data(), shared_secret.size());
    switch (params.applied_version) {
      case 0:
        r->set_key_set(true);
        return {};
      case 1:
        return fail(IoError{IoErrorKind::InvalidInput, std::string(kVersion1NotForWebRtc), {}});
      default:
        return fail(IoError{IoErrorKind::InvalidInput,
                            std::string(kUnsupportedKeyExchangeVersion) + std::to_string(params.applied_version),
                            {}});
    }
  }
  auto cipher = make_stream_cipher(shared_secret, client, params);
  if (!cipher) return fail(cipher.error());
  auto install = [&](auto& transport) {
    if (transport.cipher) transport.cipher->wipe();
    transport.cipher = std::move(*cipher);
  };
  if (auto* t = std::get_if<TcpTransport>(&stream.transport)) install(*t);
  else install(std::get<WebSocketTransport>(stream.transport));
  return {};
}

}  // namespace qvb_common::stream
