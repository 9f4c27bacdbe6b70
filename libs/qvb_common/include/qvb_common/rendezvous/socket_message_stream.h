#pragma once
// A MessageStream over a plain TCP socket: length-prefixed frames of the bytes codec, sealed
// and opened by the stream cipher once a key is installed. It stands in for the transport's
// framed TCP stream wherever only the handshake's three operations are needed, and serves
// both ends of a connection (tests run the server side on it as well).
//
// Owned and used by one task at a time on the socket's executor. Bytes read beyond a frame
// stay buffered for the next receive, also when a receive is abandoned at its deadline.
#include <utility>

#include <optional>
#include <span>

#include <boost/asio/ip/tcp.hpp>

#include "qvb_common/bytes_codec.h"
#include "qvb_common/rendezvous/message_stream.h"

namespace qvb_common::rendezvous {

class SocketMessageStream final : public MessageStream {
 public:
  explicit SocketMessageStream(net::ip::tcp::socket socket);
  SocketMessageStream(const SocketMessageStream&) = delete;
  SocketMessageStream& operator=(const SocketMessageStream&) = delete;

  net::awaitable<IoResult<void>> send(const RendezvousMessage& message, Deadline deadline) override;
  net::awaitable<IoResult<std::optional<BytesMut>>> next(Deadline deadline) override;
  IoResult<void> set_stream_key(stream::StreamKey& key, bool client,
                                const stream::KeyExchangeParams& params) override;

  // Writes `payload` as one frame, sealed when a key is installed.
  net::awaitable<IoResult<void>> send_frame(std::span<const std::uint8_t> payload, Deadline deadline);

  bool has_key() const noexcept { return cipher_.has_value(); }
  net::ip::tcp::socket& socket() noexcept { return socket_; }

 private:
  net::awaitable<IoResult<void>> write_frame(BytesMut frame);
  net::awaitable<IoResult<std::optional<BytesMut>>> read_frame();

  net::ip::tcp::socket socket_;
  BytesCodec codec_;
  BytesMut read_buffer_;
  bool end_of_input_ = false;
  std::optional<stream::StreamCipher> cipher_;
};

}  // namespace qvb_common::rendezvous
