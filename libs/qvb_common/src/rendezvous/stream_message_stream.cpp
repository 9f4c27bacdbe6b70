#include "qvb_common/rendezvous/stream_message_stream.h"

#include <chrono>
#include <system_error>
#include <type_traits>
#include <variant>

namespace qvb_common::rendezvous {
namespace {

// The stream's time-out, reported the way every MessageStream reports a passed deadline.
template <class T>
IoResult<T> at_deadline(IoResult<T> result, Deadline deadline) {
  if (!result && result.error().kind == IoErrorKind::TimedOut && std::chrono::steady_clock::now() >= deadline)
    return fail(deadline_elapsed_error());
  return result;
}

}  // namespace

IoError deadline_elapsed_error() { return IoError::from_system(std::make_error_code(std::errc::timed_out)); }

net::awaitable<IoResult<void>> StreamMessageStream::send(const RendezvousMessage& message) {
  auto bytes = rendezvous_message_write_to_bytes(message);
  if (!bytes) co_return fail(IoError{IoErrorKind::Other, bytes.error(), {}});
  // Taken before the step fixes its own, so a time-out at the step's deadline is never earlier
  // than this one; a transport's own shorter send limit stays its own error.
  const Deadline deadline = stream::handshake_deadline();
  auto sent = co_await stream::timed_handshake_send(stream_, bytes->bytes());
  co_return at_deadline(std::move(sent), deadline);
}

net::awaitable<IoResult<std::optional<BytesMut>>> StreamMessageStream::next(Deadline deadline) {
  auto frame = co_await stream::handshake_stream_next(stream_, deadline);
  co_return at_deadline(std::move(frame), deadline);
}

IoResult<void> StreamMessageStream::set_stream_key(stream::StreamKey& key, bool client,
                                                   const stream::KeyExchangeParams& params) {
  return stream::set_stream_key(stream_, key, client, params);
}

bool StreamMessageStream::has_key() const {
  return std::visit(
      [](const auto& transport) {
        if constexpr (std::is_same_v<std::decay_t<decltype(transport)>, webrtc::WebRtcTransport>)
          return transport.key_set();
        else
          return transport.cipher.has_value();
      },
      stream_.transport);
}

}  // namespace qvb_common::rendezvous
