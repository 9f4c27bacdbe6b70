#include "qvb_common/tcp/byte_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qvb_common::tcp {
namespace {
auto with(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }
}  // namespace

net::awaitable<void> ByteStream::flush(error_code& ec) {
  ec = {};
  co_return;
}

net::awaitable<void> write_all(ByteStream& stream, net::const_buffer buffer, error_code& ec) {
  ec = {};
  while (buffer.size() > 0) {
    std::size_t n = co_await stream.write_some(buffer, ec);
    if (ec) co_return;
    if (n == 0) {
      ec = boost::system::errc::make_error_code(boost::system::errc::io_error);  // wrote zero bytes
      co_return;
    }
    buffer += n;
  }
}

net::awaitable<void> read_exact(ByteStream& stream, net::mutable_buffer buffer, error_code& ec) {
  ec = {};
  while (buffer.size() > 0) {
    std::size_t n = co_await stream.read_some(buffer, ec);
    if (ec) co_return;
    if (n == 0) {
      ec = net::error::eof;
      co_return;
    }
    buffer += n;
  }
}

net::awaitable<std::size_t> SocketStream::read_some(net::mutable_buffer buffer, error_code& ec) {
  ec = {};
  co_return co_await socket_.async_read_some(buffer, with(ec));
}

net::awaitable<std::size_t> SocketStream::write_some(net::const_buffer buffer, error_code& ec) {
  ec = {};
  // A socket with room takes the bytes at once: writing them here spares the pass through the
  // I/O loop (and its extra poll) that an asynchronous write takes to report what it did.
  if (buffer.size() > 0 && socket_.is_open()) {
    const ssize_t n = ::send(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) co_return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
      co_return 0;
    }
  }
  co_return co_await socket_.async_write_some(buffer, with(ec));
}

void SocketStream::close() {
  error_code ignored;
  socket_.close(ignored);
}

TlsStream::TlsStream(std::shared_ptr<net::ssl::context> context, net::ip::tcp::socket socket)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {}

net::awaitable<std::size_t> TlsStream::read_some(net::mutable_buffer buffer, error_code& ec) {
  ec = {};
  co_return co_await stream_.async_read_some(buffer, with(ec));
}

net::awaitable<std::size_t> TlsStream::write_some(net::const_buffer buffer, error_code& ec) {
  ec = {};
  co_return co_await stream_.async_write_some(buffer, with(ec));
}

void TlsStream::close() {
  error_code ignored;
  stream_.lowest_layer().close(ignored);
}

BufferedStream::BufferedStream(std::unique_ptr<ByteStream> inner)
    : inner_(std::move(inner)), read_buffer_(kCapacity) {
  write_buffer_.reserve(kCapacity);
}

net::awaitable<void> BufferedStream::fill(error_code& ec) {
  read_pos_ = read_end_ = 0;
  read_end_ = co_await inner_->read_some(net::buffer(read_buffer_), ec);
}

net::awaitable<std::size_t> BufferedStream::read_some(net::mutable_buffer buffer, error_code& ec) {
  ec = {};
  if (buffered() == 0) {
    if (buffer.size() >= kCapacity) co_return co_await inner_->read_some(buffer, ec);
    co_await fill(ec);
    if (ec) co_return 0;
  }
  std::size_t n = std::min(buffer.size(), buffered());
  std::memcpy(buffer.data(), read_buffer_.data() + read_pos_, n);
  read_pos_ += n;
  co_return n;
}

net::awaitable<std::size_t> BufferedStream::write_some(net::const_buffer buffer, error_code& ec) {
  ec = {};
  if (write_buffer_.size() + buffer.size() > kCapacity) {
    co_await flush(ec);
    if (ec) co_return 0;
  }
  if (buffer.size() >= kCapacity) co_return co_await inner_->write_some(buffer, ec);
  auto* p = static_cast<const uint8_t*>(buffer.data());
  write_buffer_.insert(write_buffer_.end(), p, p + buffer.size());
  co_return buffer.size();
}

net::awaitable<void> BufferedStream::flush(error_code& ec) {
  ec = {};
  if (!write_buffer_.empty()) {
    co_await write_all(*inner_, net::buffer(write_buffer_), ec);
    if (ec) co_return;
    write_buffer_.clear();
  }
  co_await inner_->flush(ec);
}

void BufferedStream::close() { inner_->close(); }

net::awaitable<std::size_t> BufferedStream::read_line(std::vector<uint8_t>& line, std::size_t limit,
                                                      error_code& ec) {
  ec = {};
  std::size_t appended = 0;
  while (line.size() <= limit) {
    if (buffered() == 0) {
      co_await fill(ec);
      if (ec == net::error::eof) {
        ec = {};
        co_return appended;
      }
      if (ec) co_return appended;
    }
    auto begin = read_buffer_.begin() + static_cast<std::ptrdiff_t>(read_pos_);
    auto end = read_buffer_.begin() + static_cast<std::ptrdiff_t>(read_end_);
    auto newline = std::find(begin, end, uint8_t{'\n'});
    bool found = newline != end;
    auto stop = found ? newline + 1 : end;
    line.insert(line.end(), begin, stop);
    std::size_t n = static_cast<std::size_t>(stop - begin);
    read_pos_ += n;
    appended += n;
    if (found) break;
  }
  co_return appended;
}

}  // namespace qvb_common::tcp
