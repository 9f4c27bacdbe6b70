// The stream over framed TCP: choosing the transport, end of stream and errors mid-frame, time
// limits that keep buffered bytes, and installing the stream key.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "qvb_common/config/options.h"
#include "qvb_common/io_error.h"
#include "qvb_common/stream/stream.h"
#include "support/bytes_of.h"
#include "support/net_fakes.h"
#include "support/test_env.h"

namespace qvb_common::stream {
namespace {

using qvb_test::FakeServer;
using qvb_test::run_client;
using Frame = IoResult<std::optional<BytesMut>>;
using namespace std::string_literals;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The text of a receive's outcome: the frame, "<end>", or "error: " and the error's text.
std::string describe(const Frame& frame) {
  if (!frame) return "error: " + frame.error().text;
  if (!*frame) return "<end>";
  return std::string((*frame)->as_text());
}

net::awaitable<void> pause(int ms) {
  net::steady_timer t(co_await net::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(net::use_awaitable);
}

class StreamTest : public qvb_test::TempHomeTest {
 protected:
  // A server that writes the given chunks with short pauses between them, then closes.
  FakeServer& server_writing(std::vector<std::string> chunks, int pause_ms = 0) {
    servers_.push_back(std::make_unique<FakeServer>(
        ctx_, [chunks, pause_ms](net::ip::tcp::socket s) -> net::awaitable<void> {
          for (const auto& chunk : chunks) {
            co_await qvb_test::write_text(s, chunk);
            if (pause_ms) co_await pause(pause_ms);
          }
          s.shutdown(net::ip::tcp::socket::shutdown_send);
          co_await qvb_test::stay_silent(s);
        }));
    return *servers_.back();
  }

  Stream connect(const std::string& target) {
    auto s = run_client(ctx_, connect_stream(target, 2000));
    EXPECT_TRUE(s.has_value()) << s.error().text;
    return std::move(*s);
  }

  std::vector<std::string> receive_all(Stream& s, int max = 6) {
    return run_client(ctx_, [](Stream& stream, int n) -> net::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      for (int i = 0; i < n; ++i) {
        auto frame = co_await stream_next(stream);
        out.push_back(describe(frame));
        if (frame && !*frame) break;
      }
      co_return out;
    }(s, max));
  }

  net::io_context ctx_;
  // Keeps the runtime from stopping between clients when no server is listening.
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ctx_);
  std::vector<std::unique_ptr<FakeServer>> servers_;
};

TEST_F(StreamTest, TargetChoosesTheTransport) {
  struct Case {
    std::string target;
    std::string error_prefix;
  };
  const Case cases[] = {
      // The WebRTC connector's own error comes back unchanged.
      {"webrtc://", "WebRTC I/O runtime unavailable"},
      {"webrtc://peer/123", "WebRTC I/O runtime unavailable"},
      // Neither is a WebRTC endpoint, so the TCP connector reads them as host and port.
      {"webrtc:/x", "invalid port value"},
      {"WEBRTC://x", "invalid port value"},
  };
  qvb_common::webrtc::testing::fail_webrtc_runtime_build("no threads");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto s = run_client(ctx_, connect_stream(c.target, 500));
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().text.starts_with(c.error_prefix)) << s.error().text;
  }
}

TEST_F(StreamTest, ClosingAtAFrameBoundaryEndsTheStream) {
  auto& server = server_writing({"\x0c" "abc", "\x08" "de"});
  auto s = connect(server.address_text());
  EXPECT_EQ(receive_all(s), (std::vector<std::string>{"abc", "de", "<end>"}));
}

TEST_F(StreamTest, ClosingMidFrameIsAnErrorThenTheEnd) {
  auto& server = server_writing({"\x0c" "abc", "\x28" "par"});
  auto s = connect(server.address_text());
  EXPECT_EQ(receive_all(s),
            (std::vector<std::string>{"abc", "error: " + std::string(kBytesRemainingOnStream), "<end>"}));
}

TEST_F(StreamTest, DecodeErrorIsReportedOnceThenTheEnd) {
  auto s = Stream{tcp::TcpTransport(nullptr, {})};
  auto& t = std::get<tcp::TcpTransport>(s.transport);
  t.codec.max_packet_length = 2;
  t.read_buffer.append(qvb_test::byte_span("\x0c" "abc"s));
  t.worth_decoding = true;
  EXPECT_EQ(receive_all(s), (std::vector<std::string>{"error: " + std::string(kTooBigPacket), "<end>"}));
}

TEST_F(StreamTest, TimeLimitKeepsBytesForTheNextReceive) {
  // Half a frame, a pause longer than the receive's limit, then the rest.
  auto& server = server_writing({"\x14" "ab", "cde", "\x04" "z"}, 150);
  auto s = connect(server.address_text());
  auto outcome = run_client(ctx_, [](Stream& stream) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    out.push_back(describe(co_await stream_next_timeout(stream, 30)));   // only "ab" so far
    out.push_back(describe(co_await stream_next_timeout(stream, 2000)));  // the rest arrives
    co_await pause(300);
    // Complete in the socket already: returned even with no time at all.
    out.push_back(describe(co_await stream_next_timeout(stream, 0)));
    out.push_back(describe(co_await stream_next_timeout(stream, 0)));
    co_return out;
  }(s));
  EXPECT_EQ(outcome, (std::vector<std::string>{"<end>", "abcde", "z", "<end>"}));
}

TEST_F(StreamTest, HandshakeStepTimesOutWithAnError) {
  FakeServer silent(ctx_, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::stay_silent(s); });
  auto s = connect(silent.address_text());
  auto frame = run_client(ctx_, handshake_stream_next(s, std::chrono::steady_clock::now() + std::chrono::milliseconds(30)));
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind, IoErrorKind::TimedOut);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(handshake_deadline() - before, kHandshakeStepTimeout);
}

// Both ends of one loopback connection, keyed with the same secret.
struct KeyedPair {
  Stream client{tcp::TcpTransport(nullptr, {})};
  Stream server{tcp::TcpTransport(nullptr, {})};
};

class KeyedStreamTest : public StreamTest {
 protected:
  KeyedPair keyed(uint32_t version) {
    std::optional<net::ip::tcp::socket> accepted;
    net::ip::tcp::acceptor acceptor(ctx_, {net::ip::make_address("127.0.0.1"), 0});
    acceptor.async_accept([&](boost::system::error_code, net::ip::tcp::socket s) { accepted.emplace(std::move(s)); });
    auto client = connect("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    while (!accepted) ctx_.run_one();
    KeyedPair pair{std::move(client),
                   Stream{tcp::TcpTransport(std::make_unique<tcp::SocketStream>(std::move(*accepted)), {})}};
    StreamKey secret{}, copy{};
    secret.fill(7);
    copy = secret;
    KeyExchangeParams params{std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2), version, version};
    EXPECT_TRUE(set_stream_key(pair.client, secret, true, params).has_value());
    EXPECT_TRUE(set_stream_key(pair.server, copy, false, params).has_value());
    return pair;
  }
  static StreamCipher& cipher(Stream& s) { return *std::get<tcp::TcpTransport>(s.transport).cipher; }
};

TEST_F(KeyedStreamTest, NoncesCountPerDirectionUnderBothVersions) {
  for (uint32_t version : {0u, 1u}) {
    SCOPED_TRACE(version);
    auto p = keyed(version);
    auto got = run_client(ctx_, [](KeyedPair& p) -> net::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      // Both sides' first frames use nonce 1; under version 0 they share the key as well.
      co_await stream_send_bytes(p.client, bytes_of("c1"));
      co_await stream_send_bytes(p.server, bytes_of("s1"));
      out.push_back(describe(co_await stream_next(p.server)));
      out.push_back(describe(co_await stream_next(p.client)));
      co_await stream_send_bytes(p.client, bytes_of("c2"));
      out.push_back(describe(co_await stream_next(p.server)));
      co_return out;
    }(p));
    EXPECT_EQ(got, (std::vector<std::string>{"c1", "s1", "c2"}));
    EXPECT_EQ(cipher(p.client).send_counter(), 2u);
    EXPECT_EQ(cipher(p.client).receive_counter(), 1u);
    EXPECT_EQ(cipher(p.client).has_receive_key(), version == 1);
  }
}

TEST_F(KeyedStreamTest, FrameThatDoesNotOpenIsAnErrorAndReadingGoesOn) {
  auto p = keyed(1);
  auto got = run_client(ctx_, [](KeyedPair& p) -> net::awaitable<std::vector<std::string>> {
    auto& server = std::get<tcp::TcpTransport>(p.server.transport);
    // A forged frame, then a real one sealed with the next number.
    auto forged = encrypt_frame(*server.cipher, bytes_of("forged"));
    forged[forged.size() - 1] ^= 1;
    (void)frame_encode(server.codec, forged.bytes(), server.write_buffer);
    co_await stream_send_bytes(p.server, bytes_of("real"));
    std::vector<std::string> out;
    out.push_back(describe(co_await stream_next(p.client)));
    out.push_back(describe(co_await stream_next(p.client)));
    co_return out;
  }(p));
  EXPECT_EQ(got, (std::vector<std::string>{"error: " + std::string(kDecryptionError), "real"}));
}

// Too long for a frame header once sealed: refused before it is sealed, so that it uses up no
// number and the peer still opens the frame after it.
TEST_F(KeyedStreamTest, AFrameTooLongIsRefusedWithoutUsingUpItsNumber) {
  auto p = keyed(1);
  const std::size_t size = (std::size_t{1} << 30) - kSealOverhead;
  void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto send = [](KeyedPair& p, std::span<const uint8_t> huge) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto refused = co_await stream_send_bytes(p.client, huge);
    out.push_back(refused ? "sent" : "error: " + refused.error().text);
    co_await stream_send_bytes(p.client, bytes_of("after"));
    out.push_back(describe(co_await stream_next(p.server)));
    co_return out;
  };
  auto got = run_client(ctx_, send(p, {static_cast<const uint8_t*>(region), size}));
  munmap(region, size);
  EXPECT_EQ(got, (std::vector<std::string>{"error: Overflow", "after"}));
  EXPECT_EQ(cipher(p.client).send_counter(), 1u);
}

TEST_F(KeyedStreamTest, UnsupportedVersionLeavesTheStreamAsItWas) {
  auto p = keyed(1);
  StreamKey secret{};
  secret.fill(9);
  KeyExchangeParams params{std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2), 2, 2};
  auto r = set_stream_key(p.client, secret, true, params);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "unsupported key exchange version 2");
  EXPECT_EQ(secret, StreamKey{});
  // The cipher in place still talks to the other end.
  auto got = run_client(ctx_, [](KeyedPair& p) -> net::awaitable<std::string> {
    co_await stream_send_bytes(p.client, bytes_of("still keyed"));
    co_return describe(co_await stream_next(p.server));
  }(p));
  EXPECT_EQ(got, "still keyed");
  // A bad transcript under version 1 fails before the cipher is touched.
  secret.fill(9);
  params = KeyExchangeParams{std::vector<uint8_t>(31, 1), std::vector<uint8_t>(32, 2), 1, 1};
  EXPECT_FALSE(set_stream_key(p.client, secret, true, params).has_value());
  EXPECT_EQ(cipher(p.client).send_counter(), 1u);
}

struct FakeMessage {
  bool serialises = true;
};
IoResult<std::vector<uint8_t>> rendezvous_message_write_to_bytes(const FakeMessage& m) {
  if (!m.serialises) return fail(IoError{IoErrorKind::InvalidData, "cannot serialise", {}});
  return std::vector<uint8_t>{'m', 's', 'g'};
}

TEST_F(StreamTest, MessageSendSerialisesFirstAndSendsNothingOnItsError) {
  auto& echo_server = *servers_.emplace_back(std::make_unique<FakeServer>(
      ctx_, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::echo(s); }));
  auto s = connect(echo_server.address_text());
  auto got = run_client(ctx_, [](Stream& s) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto failed = co_await stream_send(s, FakeMessage{false});
    out.push_back(failed ? "sent" : failed.error().text);
    co_await stream_send(s, FakeMessage{true});
    out.push_back(describe(co_await stream_next(s)));
    co_return out;
  }(s));
  EXPECT_EQ(got, (std::vector<std::string>{"cannot serialise", "msg"}));
}

}  // namespace
}  // namespace qvb_common::stream
