#include "common/rendezvous_stream.h"

#include <utility>

#include "qvb_common/rendezvous/stream_message_stream.h"
#include "qvb_common/stream/stream.h"
#include "qvb_common/websocket/websocket_transport.h"

namespace libkestrine::common {
namespace {

namespace rv = qvb_common::rendezvous;
using qvb_common::BytesMut;
using qvb_common::IoResult;

class TransportRendezvousStream final : public RendezvousStream {
 public:
  TransportRendezvousStream(qvb_common::stream::Stream stream, bool tls) : inner_(std::move(stream)), tls_(tls) {}

  net::awaitable<IoResult<void>> send(const rv::RendezvousMessage& message) override {
    return inner_.send(message);
  }
  net::awaitable<IoResult<std::optional<BytesMut>>> next(rv::Deadline deadline) override {
    return inner_.next(deadline);
  }
  net::awaitable<IoResult<void>> send_request(const rv::RendezvousMessage& message) override {
    return qvb_common::stream::stream_send(inner_.stream(), message);
  }
  net::awaitable<IoResult<std::optional<BytesMut>>> next_answer() override {
    return qvb_common::stream::stream_next(inner_.stream());
  }
  IoResult<void> set_stream_key(qvb_common::stream::StreamKey& key, bool client,
                                const qvb_common::stream::KeyExchangeParams& params) override {
    return inner_.set_stream_key(key, client, params);
  }

  bool carried_by_tls() const override { return tls_; }
  bool has_key() const override { return inner_.has_key(); }

 private:
  rv::StreamMessageStream inner_;
  bool tls_;
};

}  // namespace

net::awaitable<qvb_common::Result<std::unique_ptr<RendezvousStream>, std::string>> connect_rendezvous_stream(
    std::string server, std::uint64_t timeout_ms) {
  // The stream opens the URL chosen here, so what TLS carries is known for certain: a wss://
  // connection runs TLS to the server itself, also through a proxy's tunnel.
  std::string url = qvb_common::websocket::websocket_url_for(server);
  const bool websocket = url.starts_with("ws://") || url.starts_with("wss://");
  const bool tls = url.starts_with("wss://");
  auto stream = co_await qvb_common::stream::connect_stream(websocket ? std::move(url) : std::move(server), timeout_ms);
  if (!stream) co_return qvb_common::fail(std::move(stream.error().text));
  co_return std::unique_ptr<RendezvousStream>(std::make_unique<TransportRendezvousStream>(std::move(*stream), tls));
}

}  // namespace libkestrine::common
