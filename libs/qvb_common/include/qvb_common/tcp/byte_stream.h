#pragma once
// The byte-stream interface a transport reads and writes through: a plain socket, a buffered
// stream left by a proxy's CONNECT exchange, or a TLS stream. One task uses a stream at a time.
// close() aborts the pending operations; it is how a passed deadline ends a step.
#include <utility>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

namespace qvb_common::tcp {

namespace net = boost::asio;
using boost::system::error_code;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // At least one byte, or 0 with net::error::eof at the end of the stream.
  virtual net::awaitable<std::size_t> read_some(net::mutable_buffer buffer, error_code& ec) = 0;
  virtual net::awaitable<std::size_t> write_some(net::const_buffer buffer, error_code& ec) = 0;
  // Pushes out what a buffering stream holds back.
  virtual net::awaitable<void> flush(error_code& ec);
  // Whether flush can have anything to do: a stream that overrides flush says so here, and a
  // sender skips the flush of one that cannot hold writes back.
  virtual bool holds_writes() const noexcept { return false; }
  virtual void close() = 0;
};

// Writes every byte; a write that takes nothing fails with an error of the write-zero kind.
net::awaitable<void> write_all(ByteStream& stream, net::const_buffer buffer, error_code& ec);
// Fills the buffer; an end of stream before that fails with net::error::eof.
net::awaitable<void> read_exact(ByteStream& stream, net::mutable_buffer buffer, error_code& ec);

class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(net::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  net::awaitable<std::size_t> read_some(net::mutable_buffer buffer, error_code& ec) override;
  net::awaitable<std::size_t> write_some(net::const_buffer buffer, error_code& ec) override;
  void close() override;
  net::ip::tcp::socket& socket() { return socket_; }

 private:
  net::ip::tcp::socket socket_;
};

// A TLS client stream over a socket; keeps its context alive.
class TlsStream final : public ByteStream {
 public:
  TlsStream(std::shared_ptr<net::ssl::context> context, net::ip::tcp::socket socket);
  net::awaitable<std::size_t> read_some(net::mutable_buffer buffer, error_code& ec) override;
  net::awaitable<std::size_t> write_some(net::const_buffer buffer, error_code& ec) override;
  void close() override;
  net::ssl::stream<net::ip::tcp::socket>& tls() { return stream_; }

 private:
  std::shared_ptr<net::ssl::context> context_;
  net::ssl::stream<net::ip::tcp::socket> stream_;
};

// Read and write buffers of 8192 bytes around a stream. Bytes read ahead stay in the read
// buffer and are handed out first; writes collect in the write buffer until a flush.
class BufferedStream final : public ByteStream {
 public:
  static constexpr std::size_t kCapacity = 8192;
  explicit BufferedStream(std::unique_ptr<ByteStream> inner);
  net::awaitable<std::size_t> read_some(net::mutable_buffer buffer, error_code& ec) override;
  net::awaitable<std::size_t> write_some(net::const_buffer buffer, error_code& ec) override;
  net::awaitable<void> flush(error_code& ec) override;
  bool holds_writes() const noexcept override { return true; }
  void close() override;

  // Reads up to and including the next line feed, or to the end of the stream, but stops
  // once `line` would exceed `limit` bytes. Returns the bytes appended (0 at the end).
  net::awaitable<std::size_t> read_line(std::vector<uint8_t>& line, std::size_t limit, error_code& ec);
  std::size_t buffered() const { return read_end_ - read_pos_; }

 private:
  net::awaitable<void> fill(error_code& ec);

  std::unique_ptr<ByteStream> inner_;
  std::vector<uint8_t> read_buffer_;
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;
  std::vector<uint8_t> write_buffer_;
};

}  // namespace qvb_common::tcp
