// The WebSocket transport against loopback Beast servers: messages and their kinds, the end of
// the stream, refused upgrades, the TLS fallback chain with the TLS memory, and time-outs.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include "qvb_common/config/options.h"
#include "qvb_common/stream/stream.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"
#include "support/test_env.h"
#include "support/ws_fakes.h"

namespace qvb_common::websocket {
namespace {

using qvb_test::FakeServer;
using qvb_test::run_client;
using stream::KeyExchangeParams;
using stream::Stream;
using stream::StreamKey;
namespace http = boost::beast::http;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string describe(const IoResult<std::optional<BytesMut>>& frame) {
  if (!frame) return "error: " + frame.error().text;
  if (!*frame) return "<end>";
  return std::string((*frame)->as_text());
}

class WebSocketStreamTest : public qvb_test::TempHomeTest {
 protected:
  IoResult<Stream> connect(const std::string& url, uint64_t timeout_ms = 2000) {
    auto s = run_client(ctx_, stream::connect_stream(url, timeout_ms));
    ctx_.poll();
    return s;
  }
  std::string url_of(const FakeServer& server, const char* scheme = "ws") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/ws/id";
  }
  net::io_context ctx_;
};

TEST_F(WebSocketStreamTest, TextBeforeTheKeyIsAFrameAfterItAnErrorAndCloseEndsTheStream) {
  StreamKey secret{};
  secret.fill(3);
  KeyExchangeParams params{{}, {}, 0, 0};
  FakeServer server(ctx_, qvb_test::ws_script([secret, params](auto& ws) -> net::awaitable<void> {
    ws.text(true);
    co_await ws.async_write(net::buffer(std::string("plain text")), net::use_awaitable);
    ws.binary(true);
    co_await ws.async_write(net::buffer(std::string("plain binary")), net::use_awaitable);
    co_await ws.async_ping({}, net::use_awaitable);
    auto key = secret;
    auto cipher = stream::make_stream_cipher(key, false, params);
    auto sealed = stream::encrypt_frame(*cipher, bytes_of("sealed"));
    co_await ws.async_write(net::buffer(sealed.data(), sealed.size()), net::use_awaitable);
    ws.text(true);
    co_await ws.async_write(net::buffer(std::string("late text")), net::use_awaitable);
    co_await ws.async_close(qvb_test::websocket::close_code::normal, net::use_awaitable);
  }));
  auto s = connect(url_of(server));
  ASSERT_TRUE(s.has_value()) << s.error().text;
  auto got = run_client(ctx_, [](Stream& s, StreamKey secret, KeyExchangeParams params) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    out.push_back(describe(co_await stream::stream_next(s)));
    out.push_back(describe(co_await stream::stream_next(s)));
    stream::set_stream_key(s, secret, true, params);
    out.push_back(describe(co_await stream::stream_next(s)));
    out.push_back(describe(co_await stream::stream_next(s)));
    out.push_back(describe(co_await stream::stream_next(s)));
    co_return out;
  }(*s, secret, params));
  EXPECT_EQ(got, (std::vector<std::string>{"plain text", "plain binary", "sealed",
                                           "error: " + std::string(kTextAfterEncryption), "<end>"}));
}

TEST_F(WebSocketStreamTest, MessageAfterATimedOutReceiveIsTheNextAnswer) {
  FakeServer server(ctx_, qvb_test::ws_script([](auto& ws) -> net::awaitable<void> {
    net::steady_timer t(co_await net::this_coro::executor, std::chrono::milliseconds(150));
    co_await t.async_wait(net::use_awaitable);
    ws.binary(true);
    co_await ws.async_write(net::buffer(std::string("late")), net::use_awaitable);
    co_await qvb_test::stay_silent(ws.next_layer());
  }));
  auto s = connect(url_of(server));
  ASSERT_TRUE(s.has_value()) << s.error().text;
  auto got = run_client(ctx_, [](Stream& s) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    out.push_back(describe(co_await stream::stream_next_timeout(s, 20)));
    out.push_back(describe(co_await stream::stream_next_timeout(s, 2000)));
    co_return out;
  }(*s));
  EXPECT_EQ(got, (std::vector<std::string>{"<end>", "late"}));
}

// A receive without a deadline that its caller gives up (as the losing side of a race does) in
// the same turn as its message arrives leaves that message to the next receive. The server runs
// on a thread of its own so that the client's I/O loop can be stepped: the message is already in
// the socket when the give-up is posted, so the loop learns of both in one turn.
TEST_F(WebSocketStreamTest, MessageOfAReceiveGivenUpAsItArrivesIsTheNextAnswer) {
  net::io_context server_ctx;
  net::steady_timer go(server_ctx, net::steady_timer::time_point::max());
  std::promise<void> sent;
  FakeServer server(server_ctx, qvb_test::ws_script([&go, &sent](auto& ws) -> net::awaitable<void> {
    boost::system::error_code ec;
    co_await go.async_wait(net::redirect_error(net::use_awaitable, ec));
    ws.binary(true);
    co_await ws.async_write(net::buffer(std::string("late")), net::use_awaitable);
    sent.set_value();
    co_await qvb_test::stay_silent(ws.next_layer());
  }));
  auto work = net::make_work_guard(server_ctx);
  std::thread server_thread([&server_ctx] { server_ctx.run(); });
  struct Join {
    net::io_context& ctx;
    std::thread& thread;
    ~Join() {
      ctx.stop();
      thread.join();
    }
  } join{server_ctx, server_thread};

  auto s = connect(url_of(server));
  ASSERT_TRUE(s.has_value()) << s.error().text;
  net::cancellation_signal give_up;
  std::optional<std::string> first;
  net::co_spawn(ctx_, stream::stream_next(*s),
                net::bind_cancellation_slot(give_up.slot(), [&first](std::exception_ptr, auto frame) {
                  first = describe(frame);
                }));
  ctx_.restart();
  ctx_.poll();  // the receive now waits for its message
  ASSERT_FALSE(first.has_value());

  auto arrived = sent.get_future();
  // Expiring (not cancelling) also releases a server that reaches its wait only afterwards.
  net::post(server_ctx, [&go] { go.expires_at(net::steady_timer::time_point::min()); });
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the message reaches the client's socket
  net::post(ctx_, [&give_up] { give_up.emit(net::cancellation_type::terminal); });
  while (!first) ctx_.run_one();
  EXPECT_EQ(*first, "<end>");

  auto next = run_client(ctx_, [](Stream& s) -> net::awaitable<std::string> {
    co_return describe(co_await stream::stream_next_timeout(s, 2000));
  }(*s));
  EXPECT_EQ(next, "late");
}

// Answers the opening request with a fixed HTTP response.
qvb_test::Script refusing_server(http::status status, std::shared_ptr<int> requests) {
  return [status, requests](net::ip::tcp::socket s) -> net::awaitable<void> {
    std::string leftover;
    co_await qvb_test::read_header(s, leftover);
    ++*requests;
    http::response<http::empty_body> response(status, 11);
    response.set(http::field::location, "https://elsewhere.example/");
    response.content_length(0);
    co_await http::async_write(s, response, net::use_awaitable);
    co_await qvb_test::stay_silent(s);
  };
}

TEST_F(WebSocketStreamTest, RefusedUpgradeTextsAndAPlainUrlMakesOneAttempt) {
  auto requests = std::make_shared<int>(0);
  FakeServer redirect(ctx_, refusing_server(http::status::moved_permanently, requests));
  auto r = connect(url_of(redirect));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("WebSocket connection failed (")) << r.error().text;
  EXPECT_TRUE(r.error().text.ends_with("). The server may not support WebSocket.")) << r.error().text;
  EXPECT_EQ(*requests, 1);
  EXPECT_TRUE(logs.contains("qvb_common::websocket|error|WebSocket connection failed with tls_type Plain: ws://127.0.0.1:"));

  FakeServer missing(ctx_, refusing_server(http::status::not_found, requests));
  auto m = connect(url_of(missing));
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().text.starts_with(kErrorPrefix)) << m.error().text;
  EXPECT_EQ(*requests, 2);
}

TEST_F(WebSocketStreamTest, OpeningRequestCarriesOnlyTheProtocolHeaders) {
  std::string request;
  FakeServer server(ctx_, [&request](net::ip::tcp::socket s) -> net::awaitable<void> {
    std::string leftover;
    request = co_await qvb_test::read_header(s, leftover);
  });
  (void)connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/relay?x=1", 500);
  EXPECT_TRUE(request.starts_with("GET /ws/relay?x=1 HTTP/1.1\r\n")) << request;
  for (const char* header : {"Host: 127.0.0.1:", "Upgrade: websocket", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: "})
    EXPECT_NE(request.find(header), std::string::npos) << header;
  EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
}

TEST_F(WebSocketStreamTest, SilentServerTimesOutWithoutAnotherAttempt) {
  FakeServer silent(ctx_, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::stay_silent(s); });
  auto r = connect(url_of(silent, "wss"), 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoErrorKind::TimedOut) << r.error().text;
  EXPECT_EQ(silent.connections(), 1);
}

TEST_F(WebSocketStreamTest, SendTimeOutOnAStalledPeer) {
  FakeServer stalled(ctx_, qvb_test::ws_script([](auto& /*ws*/) -> net::awaitable<void> {
    net::steady_timer t(co_await net::this_coro::executor, std::chrono::seconds(30));
    co_await t.async_wait(net::use_awaitable);
  }));
  // Long enough that a loaded machine still connects; the stalled peer makes the send run out.
  auto s = connect(url_of(stalled), 1000);
  ASSERT_TRUE(s.has_value()) << s.error().text;
  EXPECT_EQ(std::get<WebSocketTransport>(s->transport).send_timeout_ms, 1000u);
  auto outcome = run_client(ctx_, [](Stream& s) -> net::awaitable<IoResult<void>> {
    std::vector<uint8_t> big(1 << 20, 'x');
    for (int i = 0; i < 256; ++i) {
      auto sent = co_await stream::stream_send_bytes(s, big);
      if (!sent) co_return sent;
    }
    co_return IoResult<void>{};
  }(*s));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, IoErrorKind::TimedOut) << outcome.error().text;
}

class SelfSignedTest : public WebSocketStreamTest {
 protected:
  void SetUp() override {
    WebSocketStreamTest::SetUp();
    auto other = qvb_test::make_cert({.common_name = "Unrelated CA", .alt_names = {}, .is_ca = true});
    const auto path = home() / "other.pem";
    qvb_test::write_file(path, other.cert_pem);
    tls::set_tls_trust_settings(
        {.system_bundle_path = path.string(), .platform_bundle_path = path.string(), .builtin_anchors = false});
    cert_ = qvb_test::make_cert({.common_name = "self", .alt_names = {"IP:127.0.0.1"}});
  }
  qvb_test::TestCert cert_;
};

TEST_F(SelfSignedTest, InsecureFallbackOnlyWithTheOptionAndThenOneAttempt) {
  auto handshakes = std::make_shared<int>(0);
  FakeServer server(ctx_, qvb_test::wss_script(cert_, [](auto& ws) -> net::awaitable<void> {
    co_await qvb_test::stay_silent(ws.next_layer());
  }, handshakes));
  const std::string url = url_of(server, "wss");

  auto refused = connect(url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with(kErrorPrefix)) << refused.error().text;
  EXPECT_EQ(server.connections(), 2);  // portable, then platform, both with checks
  EXPECT_FALSE(tls::cached_tls_type(url).has_value());

  config::set_option(std::string(tls::kAllowInsecureTlsFallback), "Y");
  auto opened = connect(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(server.connections(), 4);  // the portable stack again, then without checks
  EXPECT_EQ(tls::cached_tls_type(url), tls::TlsType::PortableTls);
  EXPECT_EQ(tls::cached_tls_accept_invalid(url), true);
  EXPECT_TRUE(logs.contains("Portable TLS failed, retrying with certificate checks off: " + url));

  auto again = connect(url);
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(server.connections(), 5);
  EXPECT_EQ(*handshakes, 2);
}

}  // namespace
}  // namespace qvb_common::websocket
