// A SOCKS5 proxy's answers are read from the network. The handshake runs against a stream that
// gives the fuzzer's bytes in small pieces: it must end with success or an error text, never read
// past what a reply announces, and succeed only after a version-5 reply of success.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "qvb_common/proxy/proxy_tunnel.h"

namespace {

namespace net = boost::asio;
namespace proxy = qvb_common::proxy;
namespace tcp = qvb_common::tcp;

class ScriptedStream final : public tcp::ByteStream {
 public:
  ScriptedStream(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

  net::awaitable<std::size_t> read_some(net::mutable_buffer buffer, tcp::error_code& ec) override {
    if (bytes_.empty()) {
      ec = net::error::eof;
      co_return 0;
    }
    const std::size_t n = std::min({buffer.size(), bytes_.size(), piece_});
    std::copy_n(bytes_.begin(), n, static_cast<std::uint8_t*>(buffer.data()));
    bytes_ = bytes_.subspan(n);
    co_return n;
  }
  net::awaitable<std::size_t> write_some(net::const_buffer buffer, tcp::error_code&) override {
    co_return buffer.size();
  }
  void close() override {}

  std::size_t left() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t piece_;
};

using Outcome = std::optional<qvb_common::Result<void, tcp::NetError>>;

// A named coroutine: GCC 12 emits a coroutine lambda in an extern "C" function twice.
net::awaitable<void> handshake(ScriptedStream& stream, proxy::ConnectTarget target,
                               std::optional<proxy::ProxyAuth> auth, Outcome& outcome) {
  auto negotiation = proxy::socks5_handshake(stream, target, std::move(auth));
  outcome = co_await std::move(negotiation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the offer and the pieces the proxy's bytes come in.
  const std::uint8_t setup = data[0];
  const std::span<const std::uint8_t> replies(data + 1, size - 1);
  ScriptedStream stream(replies, 1 + (setup & 0x07));
  proxy::ConnectTarget target;
  target.host = "example.org";
  target.port = 443;
  if (setup & 0x10) target.address = net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 8080);
  std::optional<proxy::ProxyAuth> auth;
  if (setup & 0x08) auth = proxy::ProxyAuth{"user", "secret"};

  net::io_context io;
  Outcome outcome;
  net::co_spawn(io, handshake(stream, target, auth, outcome), net::detached);
  io.run();
  if (!outcome) __builtin_trap();
  if (!*outcome) {
    if (outcome->error().text.empty() && !outcome->error().code) __builtin_trap();
    return 0;
  }
  // Success: the method choice, the password answer when asked for, then a success reply whose
  // length its address type gives. Whatever follows belongs to the target and stays unread.
  if (replies.size() < 2 || replies[0] != 0x05) __builtin_trap();
  std::size_t at = 2;
  if (replies[1] == 0x02) at += 2;
  if (replies.size() < at + 5 || replies[at] != 0x05 || replies[at + 1] != 0x00) __builtin_trap();
  const std::uint8_t type = replies[at + 3];
  const std::size_t length = type == 0x01 ? 10 : type == 0x04 ? 22 : 7 + std::size_t{replies[at + 4]};
  if (replies.size() - stream.left() != at + length) __builtin_trap();
  return 0;
}
