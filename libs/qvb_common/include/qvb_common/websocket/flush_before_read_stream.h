#pragma once
// Wraps a proxy tunnel whose writes collect in a buffer: a read first pushes out what was
// written, so a handshake that writes and then waits for the answer never waits on itself.
// Writes, flushes and close pass straight to the tunnel; it owns the tunnel.
#include <memory>

#include "qvb_common/tcp/byte_stream.h"

namespace qvb_common::websocket {

class FlushBeforeReadStream final : public tcp::ByteStream {
 public:
  explicit FlushBeforeReadStream(std::unique_ptr<tcp::ByteStream> tunnel) : tunnel_(std::move(tunnel)) {}

  tcp::net::awaitable<std::size_t> read_some(tcp::net::mutable_buffer buffer, tcp::error_code& ec) override {
    co_await tunnel_->flush(ec);
    if (ec) co_return 0;
    co_return co_await tunnel_->read_some(buffer, ec);
  }
  tcp::net::awaitable<std::size_t> write_some(tcp::net::const_buffer buffer, tcp::error_code& ec) override {
    co_return co_await tunnel_->write_some(buffer, ec);
  }
  tcp::net::awaitable<void> flush(tcp::error_code& ec) override { co_await tunnel_->flush(ec); }
  bool holds_writes() const noexcept override { return tunnel_->holds_writes(); }
  void close() override { tunnel_->close(); }

 private:
  std::unique_ptr<tcp::ByteStream> tunnel_;
};

}  // namespace qvb_common::websocket
