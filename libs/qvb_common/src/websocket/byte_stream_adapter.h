#pragma once
// Lets Asio's and Beast's stream templates (ssl::stream, websocket::stream) run over a
// ByteStream. A plain socket or a TLS-over-socket stream is driven directly; any other byte
// stream (a proxy tunnel) through its coroutines, with every write pushed out at once because
// the templates above never flush. Closing, or dropping the adapter, closes the byte stream.
#include <utility>

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>

#include "qvb_common/tcp/byte_stream.h"

namespace qvb_common::websocket::detail {

namespace net = boost::asio;
using tcp::error_code;

class ByteStreamAdapter {
 public:
  using executor_type = net::any_io_executor;
  using lowest_layer_type = ByteStreamAdapter;

  ByteStreamAdapter(executor_type executor, std::unique_ptr<tcp::ByteStream> stream)
      : executor_(std::move(executor)), stream_(std::move(stream)) {
    if (auto* s = dynamic_cast<tcp::SocketStream*>(stream_.get())) socket_ = &s->socket();
    if (auto* t = dynamic_cast<tcp::TlsStream*>(stream_.get())) tls_ = &t->tls();
  }
  ByteStreamAdapter(ByteStreamAdapter&& other) noexcept
      : executor_(other.executor_), stream_(std::move(other.stream_)), socket_(other.socket_), tls_(other.tls_) {
    other.socket_ = nullptr;
    other.tls_ = nullptr;
  }
  ByteStreamAdapter& operator=(ByteStreamAdapter&&) = delete;
  ~ByteStreamAdapter() { close(); }

  executor_type get_executor() const noexcept { return executor_; }
  lowest_layer_type& lowest_layer() { return *this; }
  void close() {
    if (stream_) stream_->close();
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (socket_) return socket_->async_read_some(b, std::move(handler));
          if (tls_) return tls_->async_read_some(b, std::move(handler));
          net::mutable_buffer first = first_of<net::mutable_buffer>(b);
          // An empty read completes at once, as a socket's does: TLS issues one to defer its
          // completion and would otherwise wait on the tunnel while it already holds a record.
          if (first.size() == 0) return complete_empty(std::move(handler));
          net::co_spawn(executor_, read_step(stream_, first), completion(std::move(handler)));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (socket_) return socket_->async_write_some(b, std::move(handler));
          if (tls_) return tls_->async_write_some(b, std::move(handler));
          net::const_buffer first = first_of<net::const_buffer>(b);
          if (first.size() == 0) return complete_empty(std::move(handler));
          net::co_spawn(executor_, write_step(stream_, first), completion(std::move(handler)));
        },
        token, buffers);
  }

 private:
  using Outcome = std::pair<error_code, std::size_t>;

  // The first non-empty buffer of a sequence, or an empty one.
  template <class Buffer, class Sequence>
  static Buffer first_of(const Sequence& buffers) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  template <class Handler>
  void complete_empty(Handler handler) {
    net::post(executor_, [h = std::move(handler)]() mutable { std::move(h)(error_code{}, std::size_t{0}); });
  }

  template <class Handler>
  static auto completion(Handler handler) {
    return [h = std::move(handler)](std::exception_ptr, Outcome outcome) mutable {
      std::move(h)(outcome.first, outcome.second);
    };
  }

  // The coroutines keep the stream alive on their own: the adapter may go away meanwhile.
  static net::awaitable<Outcome> read_step(std::shared_ptr<tcp::ByteStream> stream, net::mutable_buffer buffer) {
    error_code ec;
    std::size_t n = co_await stream->read_some(buffer, ec);
    if (!ec && n == 0) ec = net::error::eof;
    co_return Outcome{ec, n};
  }

  static net::awaitable<Outcome> write_step(std::shared_ptr<tcp::ByteStream> stream, net::const_buffer buffer) {
    error_code ec;
    std::size_t n = co_await stream->write_some(buffer, ec);
    if (!ec) co_await stream->flush(ec);
    co_return Outcome{ec, n};
  }

  executor_type executor_;
  std::shared_ptr<tcp::ByteStream> stream_;
  net::ip::tcp::socket* socket_ = nullptr;
  net::ssl::stream<net::ip::tcp::socket>* tls_ = nullptr;
};

// How Beast closes the layer below on a failure or a time-out.
inline void beast_close_socket(ByteStreamAdapter& stream) { stream.close(); }

// What the WebSocket close handshake does with the layer below: drop the connection.
inline void teardown(boost::beast::role_type, ByteStreamAdapter& stream, error_code& ec) {
  stream.close();
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, ByteStreamAdapter& stream, Handler&& handler) {
  stream.close();
  net::post(stream.get_executor(), [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code{}); });
}

// TLS over a byte stream that is not a plain socket: the target's TLS inside a proxy tunnel.
class TunnelTlsStream final : public tcp::ByteStream {
 public:
  TunnelTlsStream(std::shared_ptr<net::ssl::context> context, ByteStreamAdapter tunnel)
      : context_(std::move(context)), stream_(std::move(tunnel), *context_) {}
  net::awaitable<std::size_t> read_some(net::mutable_buffer buffer, error_code& ec) override;
  net::awaitable<std::size_t> write_some(net::const_buffer buffer, error_code& ec) override;
  void close() override { stream_.next_layer().close(); }
  net::ssl::stream<ByteStreamAdapter>& tls() { return stream_; }

 private:
  std::shared_ptr<net::ssl::context> context_;
  net::ssl::stream<ByteStreamAdapter> stream_;
};

}  // namespace qvb_common::websocket::detail
