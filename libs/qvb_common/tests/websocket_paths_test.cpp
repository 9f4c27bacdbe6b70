// The WebSocket transport on every path a connection can take (direct, SOCKS5, HTTP CONNECT,
// HTTPS proxy) with both schemes and both TLS stacks, through proxies that run in the test;
// streams dropped while a receive is pending; the end of a stream; when checks go off.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "qvb_common/stream/stream.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"
#include "support/proxy_fakes.h"
#include "support/test_env.h"
#include "support/ws_fakes.h"

namespace qvb_common::websocket {
namespace {

using qvb_test::FakeServer;
using qvb_test::run_client;
using stream::Stream;
using tls::TlsType;
using Frame = IoResult<std::optional<BytesMut>>;

// Sends back every message as it came.
template <class Next>
net::awaitable<void> ws_echo(qvb_test::websocket::stream<Next>& ws) {
  qvb_test::beast::flat_buffer buffer;
  while (true) {
    co_await ws.async_read(buffer, net::use_awaitable);
    ws.binary(ws.got_binary());
    co_await ws.async_write(buffer.cdata(), net::use_awaitable);
    buffer.clear();
  }
}

// Holds the connection open without a word and notes when the client goes away.
template <class Next>
qvb_test::WsScript<Next> silent_until_closed(std::shared_ptr<int> closed) {
  return [closed](qvb_test::websocket::stream<Next>& ws) -> net::awaitable<void> {
    try {
      co_await qvb_test::stay_silent(ws.next_layer());
    } catch (const std::exception&) {
      ++*closed;
    }
  };
}

// Bytes that differ from one position to the next, so a shifted or cut message shows.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + i / 7);
  return v;
}

enum class Path { Direct, Socks5, HttpConnect, HttpsProxy };
enum class Kind { Ws, WssPortable, WssPlatform };

const char* name_of(Path p) {
  switch (p) {
    case Path::Direct: return "direct";
    case Path::Socks5: return "socks5";
    case Path::HttpConnect: return "http connect";
    case Path::HttpsProxy: return "https proxy";
  }
  return "";
}

const char* name_of(Kind k) {
  switch (k) {
    case Kind::Ws: return "ws";
    case Kind::WssPortable: return "wss portable";
    case Kind::WssPlatform: return "wss platform";
  }
  return "";
}

class TransportPathTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    auto other = qvb_test::make_cert({.common_name = "Unrelated CA", .alt_names = {}, .is_ca = true});
    server_cert_ = qvb_test::make_cert({.common_name = "server", .alt_names = {"IP:127.0.0.1"}}, &ca_);
    ca_path_ = home() / "ca.pem";
    other_path_ = home() / "other.pem";
    qvb_test::write_file(ca_path_, ca_.cert_pem);
    qvb_test::write_file(other_path_, other.cert_pem);
    trust(true, true);
    use_proxy(std::nullopt);
  }

  // Which stacks trust the test CA.
  void trust(bool portable, bool platform) {
    tls::set_tls_trust_settings({.system_bundle_path = (portable ? ca_path_ : other_path_).string(),
                                 .platform_bundle_path = (platform ? ca_path_ : other_path_).string(),
                                 .builtin_anchors = false});
  }

  void use_proxy(std::optional<std::string> proxy) {
    std::optional<tcp::Socks5Server> settings;
    if (proxy) settings = tcp::Socks5Server{*proxy, "", ""};
    tcp::set_transport_settings({[settings] { return settings; },
                                 [this](std::string_view key) {
                                   return key == tls::kAllowInsecureTlsFallback ? insecure_option_ : std::string();
                                 }});
  }

  // Starts the proxy of the path in front of `server` and makes it the configured one.
  void route(Path path, const FakeServer& server) {
    http_proxy_.forward_to = server.endpoint();
    socks_.forward_to = server.endpoint();
    switch (path) {
      case Path::Direct:
        use_proxy(std::nullopt);
        return;
      case Path::Socks5:
        proxy_ = std::make_unique<FakeServer>(ctx_, socks_.script());
        use_proxy("socks5://" + proxy_->address_text());
        return;
      case Path::HttpConnect:
        proxy_ = std::make_unique<FakeServer>(ctx_, http_proxy_.script());
        use_proxy("http://" + proxy_->address_text());
        return;
      case Path::HttpsProxy:
        proxy_ = std::make_unique<FakeServer>(ctx_, http_proxy_.tls_script(server_cert_));
        use_proxy("https://" + proxy_->address_text());
        return;
    }
  }

  IoResult<Stream> connect(const std::string& url, uint64_t timeout_ms = 3000) {
    auto s = run_client(ctx_, stream::connect_stream(url, timeout_ms));
    ctx_.poll();
    return s;
  }

  std::string url_of(const FakeServer& server, bool secure) {
    return std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/ws/id";
  }

  // Lets whatever is still queued on the context run for a while.
  void settle(std::chrono::milliseconds how_long) {
    ctx_.restart();
    ctx_.run_for(how_long);
  }

  net::io_context ctx_;
  qvb_test::TestCert ca_, server_cert_;
  std::filesystem::path ca_path_, other_path_;
  std::string insecure_option_;
  qvb_test::HttpProxyFake http_proxy_;
  qvb_test::Socks5Fake socks_;
  std::unique_ptr<FakeServer> proxy_;
};

TEST_F(TransportPathTest, EveryPathAndSchemeCarriesMessagesFromOneByteToOneMebibyte) {
  const std::vector<size_t> sizes = {1, 1532, 1533, 16384, 16385, 100000, 1 << 20};
  for (Path path : {Path::Direct, Path::Socks5, Path::HttpConnect, Path::HttpsProxy}) {
    for (Kind kind : {Kind::Ws, Kind::WssPortable, Kind::WssPlatform}) {
      SCOPED_TRACE(std::string(name_of(path)) + ", " + name_of(kind));
      tls::clear_tls_cache();
      trust(kind != Kind::WssPlatform, true);
      std::unique_ptr<FakeServer> server;
      if (kind == Kind::Ws) {
        server = std::make_unique<FakeServer>(
            ctx_, qvb_test::ws_script([](auto& ws) -> net::awaitable<void> { co_await ws_echo(ws); }));
      } else {
        server = std::make_unique<FakeServer>(
            ctx_, qvb_test::wss_script(server_cert_, [](auto& ws) -> net::awaitable<void> { co_await ws_echo(ws); }));
      }
      route(path, *server);
      const std::string url = url_of(*server, kind != Kind::Ws);
      auto s = connect(url);
      ASSERT_TRUE(s.has_value()) << s.error().text;
      if (kind != Kind::Ws) {
        EXPECT_EQ(tls::cached_tls_type(url), kind == Kind::WssPortable ? TlsType::PortableTls : TlsType::PlatformTls);
      }
      for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto sent = pattern(size);
        auto echoed = run_client(ctx_, [](Stream& s, std::vector<uint8_t> bytes) -> net::awaitable<Frame> {
          if (auto ok = co_await stream::stream_send_bytes(s, bytes); !ok) co_return fail(ok.error());
          co_return co_await stream::stream_next_timeout(s, 5000);
        }(*s, sent));
        ASSERT_TRUE(echoed.has_value()) << echoed.error().text;
        ASSERT_TRUE(echoed->has_value()) << "no message came back";
        ASSERT_EQ((*echoed)->size(), size);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), (**echoed).data()));
      }
      s = fail(IoError{});
      proxy_.reset();
      settle(std::chrono::milliseconds(20));
    }
  }
}

TEST_F(TransportPathTest, DroppingAStreamOfEachKindWithAReceivePendingClosesItsConnection) {
  enum class Dropped { Tcp, TcpViaHttp, Tls, Ws, Wss };
  struct Case {
    const char* name;
    Dropped kind;
  };
  const Case cases[] = {{"tcp", Dropped::Tcp},
                        {"tcp through an HTTP proxy", Dropped::TcpViaHttp},
                        {"tls (through an HTTPS proxy)", Dropped::Tls},
                        {"ws", Dropped::Ws},
                        {"wss", Dropped::Wss}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto closed = std::make_shared<int>(0);
    // Unchecked TLS on the secure kinds, as in the field with a self-signed server.
    insecure_option_ = "Y";
    tls::clear_tls_cache();
    std::unique_ptr<FakeServer> server;
    std::string target;
    switch (c.kind) {
      case Dropped::Tcp:
      case Dropped::TcpViaHttp:
      case Dropped::Tls:
        server = std::make_unique<FakeServer>(ctx_, [closed](net::ip::tcp::socket s) -> net::awaitable<void> {
          try {
            co_await qvb_test::stay_silent(s);
          } catch (const std::exception&) {
            ++*closed;
          }
        });
        target = server->address_text();
        route(c.kind == Dropped::Tls          ? Path::HttpsProxy
              : c.kind == Dropped::TcpViaHttp ? Path::HttpConnect
                                              : Path::Direct,
              *server);
        break;
      case Dropped::Ws:
        server = std::make_unique<FakeServer>(ctx_, qvb_test::ws_script(silent_until_closed<net::ip::tcp::socket>(closed)));
        target = url_of(*server, false);
        route(Path::Direct, *server);
        break;
      case Dropped::Wss:
        trust(false, false);
        server = std::make_unique<FakeServer>(
            ctx_, qvb_test::wss_script(server_cert_, silent_until_closed<qvb_test::TlsServerStream>(closed)));
        target = url_of(*server, true);
        route(Path::Direct, *server);
        break;
    }
    auto s = connect(target);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    auto nothing = run_client(ctx_, stream::stream_next_timeout(*s, 20));
    ASSERT_TRUE(nothing.has_value()) << nothing.error().text;
    EXPECT_FALSE(nothing->has_value());
    s = fail(IoError{});
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(*closed, 1) << "the server did not see the connection end (" << server->connections() << " connections, proxy " << (proxy_ ? proxy_->connections() : -1) << ")";
    proxy_.reset();
    trust(true, true);
  }
}

TEST_F(TransportPathTest, EveryReceiveAfterTheServerClosedGivesTheEnd) {
  FakeServer server(ctx_, qvb_test::ws_script([](auto& ws) -> net::awaitable<void> {
    co_await ws.async_close(qvb_test::websocket::close_code::normal, net::use_awaitable);
  }));
  auto s = connect(url_of(server, false));
  ASSERT_TRUE(s.has_value()) << s.error().text;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto frame = run_client(ctx_, stream::stream_next(*s));
    ASSERT_TRUE(frame.has_value()) << frame.error().text;
    EXPECT_FALSE(frame->has_value());
  }
  auto timed = run_client(ctx_, stream::stream_next_timeout(*s, 1000));
  ASSERT_TRUE(timed.has_value()) << timed.error().text;
  EXPECT_FALSE(timed->has_value());
  EXPECT_EQ(logs.count("WebSocket protocol error"), 0);
  EXPECT_EQ(logs.count("|error|"), 0);
}

// A plain HTTP server: whatever arrives, it answers 400 and closes.
qvb_test::Script plain_http(std::shared_ptr<int> requests) {
  return [requests](net::ip::tcp::socket s) -> net::awaitable<void> {
    char data[1024];
    co_await s.async_read_some(net::buffer(data), net::use_awaitable);
    ++*requests;
    co_await qvb_test::write_text(s, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  };
}

TEST_F(TransportPathTest, ChecksGoOffOnlyAfterACertificateFailure) {
  insecure_option_ = "Y";
  struct Case {
    const char* name;
    bool speaks_tls;
    bool trusted;
    int connections;  // attempts the chain makes
    bool opens;
  };
  const Case cases[] = {
      // portable with checks, platform with checks; neither retried without checks
      {"plain HTTP server", false, true, 2, false},
      {"TLS server refusing the upgrade", true, true, 2, false},
      // portable with checks, portable without checks
      {"self-signed server", true, false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls::clear_tls_cache();
    trust(c.trusted, c.trusted);
    auto requests = std::make_shared<int>(0);
    std::unique_ptr<FakeServer> server;
    if (!c.speaks_tls) {
      server = std::make_unique<FakeServer>(ctx_, plain_http(requests));
    } else if (c.opens) {
      server = std::make_unique<FakeServer>(ctx_, qvb_test::wss_script(server_cert_, [](auto& ws) -> net::awaitable<void> {
        co_await qvb_test::stay_silent(ws.next_layer());
      }));
    } else {
      auto ctx = qvb_test::server_context(server_cert_);
      server = std::make_unique<FakeServer>(
          ctx_, qvb_test::tls_script(ctx, std::make_shared<qvb_test::TlsServerState>(),
                                     [requests](qvb_test::TlsServerStream& s) -> net::awaitable<void> {
                                       std::string leftover;
                                       co_await qvb_test::read_header(s, leftover);
                                       ++*requests;
                                       co_await qvb_test::write_text(
                                           s, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                                     }));
    }
    auto s = connect(url_of(*server, true), 1000);
    EXPECT_EQ(s.has_value(), c.opens) << (s ? "" : s.error().text);
    EXPECT_EQ(server->connections(), c.connections);
    EXPECT_EQ(logs.count("retrying with certificate checks off"), c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_FALSE(tls::cached_tls_type(url_of(*server, true)).has_value());
    }
    logs.clear();
  }
}

TEST_F(TransportPathTest, EachUncheckedConnectionToARememberedServerIsLogged) {
  insecure_option_ = "Y";
  trust(false, false);
  FakeServer server(ctx_, qvb_test::wss_script(server_cert_, [](auto& ws) -> net::awaitable<void> {
    co_await qvb_test::stay_silent(ws.next_layer());
  }));
  const std::string url = url_of(server, true);
  const std::string warning = "TLS certificate checks are off for the WebSocket server " + tls::tls_cache_key(url);
  tls::upsert_tls_cache(url, TlsType::PortableTls, true);
  for (int i = 1; i <= 2; ++i) {
    auto s = connect(url);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    EXPECT_EQ(logs.count(warning), i);
  }
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(logs.contains("qvb_common::websocket|warning|" + warning));
}

// A server first reached without certificate checks keeps the key it showed then: one that later
// shows another certificate is refused before the upgrade, directly and through a proxy, until
// the TLS memory is cleared.
TEST_F(TransportPathTest, AServerReachedWithoutChecksMustKeepItsFirstKey) {
  insecure_option_ = "Y";
  trust(false, false);
  const auto replacement = qvb_test::make_cert({.common_name = "server", .alt_names = {"IP:127.0.0.1"}}, &ca_);
  auto silent = [](auto& ws) -> net::awaitable<void> { co_await qvb_test::stay_silent(ws.next_layer()); };
  for (Path path : {Path::Direct, Path::HttpConnect}) {
    SCOPED_TRACE(name_of(path));
    tls::clear_tls_cache();
    auto swapped = std::make_shared<bool>(false);
    auto upgrades = std::make_shared<int>(0);
    auto before = qvb_test::wss_script(server_cert_, silent, upgrades);
    auto after = qvb_test::wss_script(replacement, silent, upgrades);
    FakeServer server(ctx_, [=](net::ip::tcp::socket s) { return (*swapped ? after : before)(std::move(s)); });
    route(path, server);
    const std::string url = url_of(server, true);

    // First reached after the checks failed, then again without checks: the same key both times.
    for (int i = 0; i < 2; ++i) {
      auto s = connect(url);
      ASSERT_TRUE(s.has_value()) << s.error().text;
    }
    const auto pinned = tls::pinned_public_key(url);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->size(), 64u);
    EXPECT_EQ(*upgrades, 2);

    *swapped = true;
    auto refused = connect(url);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, std::string(kErrorPrefix) + std::string(kKeyChanged));
    EXPECT_EQ(*upgrades, 2) << "the upgrade went to a server with another key";
    EXPECT_EQ(logs.count(std::string(kKeyChanged) + ": " + tls::tls_cache_key(url)), 1);
    EXPECT_EQ(tls::pinned_public_key(url), pinned);

    // A fresh memory takes the new key as the first one.
    tls::clear_tls_cache();
    EXPECT_FALSE(tls::pinned_public_key(url).has_value());
    auto again = connect(url);
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_EQ(*upgrades, 3);
    ASSERT_TRUE(tls::pinned_public_key(url).has_value());
    EXPECT_NE(tls::pinned_public_key(url), pinned);
    logs.clear();
    proxy_.reset();
  }
}

// Checked connections neither need nor leave a key.
TEST_F(TransportPathTest, ACheckedConnectionPinsNothing) {
  insecure_option_ = "Y";
  FakeServer server(ctx_, qvb_test::wss_script(server_cert_, [](auto& ws) -> net::awaitable<void> {
    co_await qvb_test::stay_silent(ws.next_layer());
  }));
  const std::string url = url_of(server, true);
  tls::pin_public_key(url, std::string(64, '0'));
  tls::upsert_tls_cache(url, TlsType::PortableTls, false);
  auto s = connect(url);
  ASSERT_TRUE(s.has_value()) << s.error().text;
  // The key is only compared when checks are off; the first key stays.
  EXPECT_EQ(tls::pinned_public_key(url), std::string(64, '0'));
  tls::pin_public_key(url, std::string(64, '1'));
  EXPECT_EQ(tls::pinned_public_key(url), std::string(64, '0'));
  EXPECT_FALSE(tls::pinned_public_key("ws://127.0.0.1:1/ws/id").has_value());
}

}  // namespace
}  // namespace qvb_common::websocket
