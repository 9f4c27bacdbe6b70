#pragma once
// The framed TCP kind of stream and the connector that opens it, directly or through the proxy
// that the transport settings name. A transport is used by one task at a time and owns its whole
// chain of streams (socket, buffered stream, TLS stream); dropping it closes the connection.
#include <utility>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "qvb_common/bytes.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/result.h"
#include "qvb_common/stream/stream_cipher.h"
#include "qvb_common/tcp/byte_stream.h"
#include "qvb_common/tcp/net_error.h"

namespace qvb_common::tcp {

inline constexpr std::size_t kTransportBufferSize = 8192;

class TcpTransport {
 public:
  TcpTransport(std::unique_ptr<ByteStream> connection, net::ip::tcp::endpoint local_address);
  TcpTransport(TcpTransport&&) noexcept = default;

  ByteStream& connection() { return *connection_; }
  // The local end of the TCP socket the service opened: to the target, or to the proxy.
  const net::ip::tcp::endpoint& local_address() const { return local_address_; }

  // Framing state for the stream layer: no packet limit, raw mode off, 8 KiB buffers.
  BytesCodec codec;
  BytesMut read_buffer{kTransportBufferSize};
  BytesMut write_buffer{kTransportBufferSize};
  bool end_of_input = false;
  bool worth_decoding = false;
  bool error_returned = false;
  // Installed once a key exchange set the stream key.
  std::optional<stream::StreamCipher> cipher;
  // Milliseconds; 0 means sends are not bounded.
  uint64_t send_timeout_ms = 0;

 private:
  std::unique_ptr<ByteStream> connection_;
  net::ip::tcp::endpoint local_address_;
};

// Opens a transport to "host:port" (IPv6 in brackets). Every attempt -- each address of a direct
// connection, each proxy step -- gets its own deadline of `timeout_ms`; name lookups are not
// bounded by it. With proxy settings present there is never a direct attempt.
net::awaitable<Result<TcpTransport, NetError>> connect_tcp_with_proxy(
    std::string target, std::optional<net::ip::tcp::endpoint> local_address, uint64_t timeout_ms);

// An unconnected, non-blocking, close-on-exec TCP socket with SO_REUSEPORT and SO_REUSEADDR,
// bound to `local` (port 0: the system picks one).
Result<net::ip::tcp::socket, error_code> bind_reusable_socket(const net::any_io_executor& executor,
                                                              const net::ip::tcp::endpoint& local);

// The unspecified address of the family of `peer`, port 0.
net::ip::tcp::endpoint unspecified_like(const net::ip::tcp::endpoint& peer);

}  // namespace qvb_common::tcp
