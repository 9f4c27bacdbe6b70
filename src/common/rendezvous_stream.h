#pragma once
// The connection a request through the rendezvous server's TCP proxy travels on: the transport
// stream the server text chooses (framed TCP, directly or through the configured proxy, or a
// WebSocket connection when WebSocket is on).
//
// Owned and used by one task at a time; dropping it closes the connection.
#include <utility>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/rendezvous/message_stream.h"
#include "qvb_common/result.h"

namespace libkestrine::common {

namespace net = boost::asio;

class RendezvousStream : public qvb_common::rendezvous::MessageStream {
 public:
  // The proxied request and its answer, with no time limit of their own: the request as a whole
  // has one.
  virtual net::awaitable<qvb_common::IoResult<void>> send_request(
      const qvb_common::rendezvous::RendezvousMessage& message) = 0;
  virtual net::awaitable<qvb_common::IoResult<std::optional<qvb_common::BytesMut>>> next_answer() = 0;

  // True when TLS carries the stream end to end to the rendezvous server (not merely to a
  // proxy in between), so its content is protected without a key exchange.
  virtual bool carried_by_tls() const = 0;
  // True once a key exchange installed the stream key.
  virtual bool has_key() const = 0;
};

net::awaitable<qvb_common::Result<std::unique_ptr<RendezvousStream>, std::string>> connect_rendezvous_stream(
    std::string server, std::uint64_t timeout_ms);

}  // namespace libkestrine::common
