#pragma once
// What the secure handshake needs of a connected stream to the rendezvous server: send one
// message as one frame, receive the next frame, and install the stream key once the exchange
// has produced it. A receive takes its deadline on the monotonic clock from the caller; a send
// is a key-exchange step that fixes its own 18-second deadline when it starts. A wait still
// running at its deadline is abandoned and ends with deadline_elapsed_error().
//
// A stream is used by one task at a time: a send and a receive never run at once. Until
// set_stream_key succeeds frames travel in the clear; afterwards every frame in both
// directions is sealed or opened by the stream's cipher.
#include <utility>

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/bytes.h"
#include "qvb_common/io_error.h"
#include "qvb_common/rendezvous/rendezvous_message.h"
#include "qvb_common/stream/stream_cipher.h"

namespace qvb_common::rendezvous {

namespace net = boost::asio;
using Deadline = std::chrono::steady_clock::time_point;

// The runtime's time-out error: a deadline passed first (kind "timed out").
IoError deadline_elapsed_error();

class MessageStream {
 public:
  virtual ~MessageStream() = default;

  // Serialises the message and writes it as one frame, within 18 seconds of the start of the send.
  virtual net::awaitable<IoResult<void>> send(const RendezvousMessage& message) = 0;

  // The payload of the next frame; nothing when the peer has ended the stream at a frame
  // boundary; the receive's own error otherwise.
  virtual net::awaitable<IoResult<std::optional<BytesMut>>> next(Deadline deadline) = 0;

  // Installs the cipher for the applied version of `params`; wipes `key` on every path. An
  // error leaves the stream as it was.
  virtual IoResult<void> set_stream_key(stream::StreamKey& key, bool client,
                                        const stream::KeyExchangeParams& params) = 0;
};

}  // namespace qvb_common::rendezvous
