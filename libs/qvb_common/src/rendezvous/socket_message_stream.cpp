#include "qvb_common/rendezvous/socket_message_stream.h"

#include <system_error>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace qvb_common::rendezvous {

namespace {

constexpr std::size_t kReadChunk = 8192;

using boost::system::error_code;

// Runs `step` until `deadline`; a step still running then is cancelled (socket operations
// stop at once) and the result is the time-out error.
template <class T>
net::awaitable<IoResult<T>> before(Deadline deadline, net::awaitable<IoResult<T>> step) {
  using namespace net::experimental::awaitable_operators;
  net::steady_timer timer(co_await net::this_coro::executor, deadline);
  error_code ignored;
  auto outcome = co_await (std::move(step) || timer.async_wait(net::redirect_error(net::use_awaitable, ignored)));
  if (outcome.index() == 1) co_return fail(deadline_elapsed_error());
  co_return std::move(std::get<0>(outcome));
}

IoError io_error(const error_code& ec) { return IoError::from_system(std::error_code(ec)); }

}  // namespace

IoError deadline_elapsed_error() { return IoError::from_system(std::make_error_code(std::errc::timed_out)); }

SocketMessageStream::SocketMessageStream(net::ip::tcp::socket socket) : socket_(std::move(socket)) {}

net::awaitable<IoResult<void>> SocketMessageStream::send(const RendezvousMessage& message, Deadline deadline) {
  auto bytes = rendezvous_message_write_to_bytes(message);
  if (!bytes) co_return fail(IoError{IoErrorKind::Other, bytes.error(), {}});
  co_return co_await send_frame(bytes->bytes(), deadline);
}

net::awaitable<IoResult<void>> SocketMessageStream::send_frame(std::span<const std::uint8_t> payload,
                                                               Deadline deadline) {
  BytesMut frame;
  if (cipher_) {
    BytesMut sealed = stream::encrypt_frame(*cipher_, payload);
    if (auto encoded = frame_encode(codec_, sealed.bytes(), frame); !encoded) co_return fail(encoded.error());
  } else {
    if (auto encoded = frame_encode(codec_, payload, frame); !encoded) co_return fail(encoded.error());
  }
  co_return co_await before(deadline, write_frame(std::move(frame)));
}

net::awaitable<IoResult<void>> SocketMessageStream::write_frame(BytesMut frame) {
  error_code ec;
  co_await net::async_write(socket_, net::buffer(frame.data(), frame.size()),
                            net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(io_error(ec));
  co_return IoResult<void>{};
}

net::awaitable<IoResult<std::optional<BytesMut>>> SocketMessageStream::next(Deadline deadline) {
  return before(deadline, read_frame());
}

net::awaitable<IoResult<std::optional<BytesMut>>> SocketMessageStream::read_frame() {
  for (;;) {
    auto decoded = end_of_input_ ? frame_decode_eof(codec_, read_buffer_) : frame_decode(codec_, read_buffer_);
    if (!decoded) co_return fail(decoded.error());
    if (*decoded) {
      BytesMut frame = std::move(**decoded);
      if (cipher_) {
        if (auto opened = stream::decrypt_frame(*cipher_, frame); !opened) co_return fail(opened.error());
      }
      co_return std::optional<BytesMut>(std::move(frame));
    }
    if (end_of_input_) co_return std::optional<BytesMut>{};

    if (read_buffer_.spare_capacity() == 0) read_buffer_.reserve(kReadChunk);
    auto spare = read_buffer_.spare();
    error_code ec;
    const std::size_t n = co_await socket_.async_read_some(net::buffer(spare.data(), spare.size()),
                                                           net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::eof) {
      end_of_input_ = true;
      continue;
    }
    if (ec) co_return fail(io_error(ec));
    read_buffer_.commit(n);
  }
}

IoResult<void> SocketMessageStream::set_stream_key(stream::StreamKey& key, bool client,
                                                   const stream::KeyExchangeParams& params) {
  auto cipher = stream::make_stream_cipher(key, client, params);
  if (!cipher) return fail(std::move(cipher.error()));
  cipher_.reset();  // wipes the keys it held
  cipher_.emplace(std::move(*cipher));
  return {};
}

}  // namespace qvb_common::rendezvous
