#pragma once
// A MessageStream over a transport Stream, so the secure handshake runs on whichever transport
// the target text chose. Each send and receive is a key-exchange step bounded by its deadline
// (a send's is fixed when it starts); a step past its deadline ends with deadline_elapsed_error(). Owns the stream; used by one
// task at a time.
#include <utility>

#include "qvb_common/rendezvous/message_stream.h"
#include "qvb_common/stream/stream.h"

namespace qvb_common::rendezvous {

class StreamMessageStream final : public MessageStream {
 public:
  explicit StreamMessageStream(stream::Stream stream) : stream_(std::move(stream)) {}

  net::awaitable<IoResult<void>> send(const RendezvousMessage& message) override;
  net::awaitable<IoResult<std::optional<BytesMut>>> next(Deadline deadline) override;
  IoResult<void> set_stream_key(stream::StreamKey& key, bool client,
                                const stream::KeyExchangeParams& params) override;

  // True once a key is installed (on WebRTC: once the key-set flag is up).
  bool has_key() const;
  stream::Stream& stream() noexcept { return stream_; }

 private:
  stream::Stream stream_;
};

}  // namespace qvb_common::rendezvous
