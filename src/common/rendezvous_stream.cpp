#include "common/rendezvous_stream.h"

#include <system_error>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qvb_common/tcp/tcp_transport.h"

namespace libkestrine::common {
namespace {

namespace rv = qvb_common::rendezvous;
namespace tcp = qvb_common::tcp;
using boost::system::error_code;
using qvb_common::BytesMut;
using qvb_common::IoError;
using qvb_common::IoResult;

constexpr std::size_t kReadChunk = 8192;

IoError io_error(const error_code& ec) { return IoError::from_system(std::error_code(ec)); }

// Framed messages over a TcpTransport, sealed once a key is installed.
class TransportMessageStream final : public RendezvousStream {
 public:
  explicit TransportMessageStream(tcp::TcpTransport transport) : transport_(std::move(transport)) {}
  ~TransportMessageStream() override { transport_.connection().close(); }

  net::awaitable<IoResult<void>> send(const rv::RendezvousMessage& message, rv::Deadline deadline) override {
    auto bytes = rv::rendezvous_message_write_to_bytes(message);
    if (!bytes) co_return qvb_common::fail(IoError{qvb_common::IoErrorKind::Other, bytes.error(), {}});
    BytesMut frame;
    if (transport_.cipher) {
      BytesMut sealed = qvb_common::stream::encrypt_frame(*transport_.cipher, bytes->bytes());
      if (auto encoded = qvb_common::frame_encode(transport_.codec, sealed.bytes(), frame); !encoded)
        co_return qvb_common::fail(encoded.error());
    } else if (auto encoded = qvb_common::frame_encode(transport_.codec, bytes->bytes(), frame); !encoded) {
      co_return qvb_common::fail(encoded.error());
    }
    co_return co_await before(deadline, write_frame(std::move(frame)));
  }

  net::awaitable<IoResult<std::optional<BytesMut>>> next(rv::Deadline deadline) override {
    return before(deadline, read_frame());
  }

  IoResult<void> set_stream_key(qvb_common::stream::StreamKey& key, bool client,
                                const qvb_common::stream::KeyExchangeParams& params) override {
    auto cipher = qvb_common::stream::make_stream_cipher(key, client, params);
    if (!cipher) return qvb_common::fail(std::move(cipher.error()));
    transport_.cipher.reset();
    transport_.cipher.emplace(std::move(*cipher));
    return {};
  }

  bool carried_by_tls() const override { return false; }
  bool has_key() const override { return transport_.cipher.has_value(); }

 private:
  // A step still running at the deadline is cancelled and the connection closed.
  template <class T>
  net::awaitable<IoResult<T>> before(rv::Deadline deadline, net::awaitable<IoResult<T>> step) {
    using namespace net::experimental::awaitable_operators;
    net::steady_timer timer(co_await net::this_coro::executor, deadline);
    error_code ignored;
    auto outcome = co_await (std::move(step) || timer.async_wait(net::redirect_error(net::use_awaitable, ignored)));
    if (outcome.index() == 1) {
      transport_.connection().close();
      co_return qvb_common::fail(rv::deadline_elapsed_error());
    }
    co_return std::move(std::get<0>(outcome));
  }

  net::awaitable<IoResult<void>> write_frame(BytesMut frame) {
    error_code ec;
    co_await tcp::write_all(transport_.connection(), net::buffer(frame.data(), frame.size()), ec);
    if (!ec) co_await transport_.connection().flush(ec);
    if (ec) co_return qvb_common::fail(io_error(ec));
    co_return IoResult<void>{};
  }

  net::awaitable<IoResult<std::optional<BytesMut>>> read_frame() {
    auto& buffer = transport_.read_buffer;
    for (;;) {
      auto decoded = transport_.end_of_input ? qvb_common::frame_decode_eof(transport_.codec, buffer)
                                             : qvb_common::frame_decode(transport_.codec, buffer);
      if (!decoded) co_return qvb_common::fail(decoded.error());
      if (*decoded) {
        BytesMut frame = std::move(**decoded);
        if (transport_.cipher) {
          if (auto opened = qvb_common::stream::decrypt_frame(*transport_.cipher, frame); !opened)
            co_return qvb_common::fail(opened.error());
        }
        co_return std::optional<BytesMut>(std::move(frame));
      }
      if (transport_.end_of_input) co_return std::optional<BytesMut>{};
      if (buffer.spare_capacity() == 0) buffer.reserve(kReadChunk);
      auto spare = buffer.spare();
      error_code ec;
      const std::size_t n = co_await transport_.connection().read_some(net::buffer(spare.data(), spare.size()), ec);
      if (ec == net::error::eof) {
        transport_.end_of_input = true;
        continue;
      }
      if (ec) co_return qvb_common::fail(io_error(ec));
      buffer.commit(n);
    }
  }

  tcp::TcpTransport transport_;
};

}  // namespace

net::awaitable<qvb_common::Result<std::unique_ptr<RendezvousStream>, std::string>> connect_rendezvous_stream(
    std::string server, std::uint64_t timeout_ms) {
  auto transport = co_await tcp::connect_tcp_with_proxy(std::move(server), std::nullopt, timeout_ms);
  if (!transport) co_return qvb_common::fail(transport.error().text);
  co_return std::unique_ptr<RendezvousStream>(std::make_unique<TransportMessageStream>(std::move(*transport)));
}

}  // namespace libkestrine::common
