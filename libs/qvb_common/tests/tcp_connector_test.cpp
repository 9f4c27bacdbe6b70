// The TCP connector: direct connections, HTTP CONNECT proxies, and no direct fallback when a
// proxy is set. Every fake listens on loopback and records what it received.
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>

#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/proxy/proxy_tunnel.h"
#include "qvb_common/tcp/tcp_transport.h"
#include "qvb_common/tcp/transport_settings.h"
#include "support/bytes_of.h"
#include "support/closed_port.h"
#include "support/net_fakes.h"
#include "support/proxy_fakes.h"
#include "support/test_env.h"

namespace qvb_common::tcp {
namespace {

using qvb_test::FakeServer;
using qvb_test::run_client;
using Connected = Result<TcpTransport, NetError>;

// Writes `out` through the transport and reads `expect_len` bytes back.
net::awaitable<std::string> exchange(TcpTransport& t, std::string out, size_t expect_len) {
  error_code ec;
  co_await write_all(t.connection(), net::buffer(out), ec);
  if (!ec) co_await t.connection().flush(ec);
  std::string in(expect_len, '\0');
  if (!ec) co_await read_exact(t.connection(), net::buffer(in), ec);
  co_return ec ? "error: " + ec.message() : in;
}

class ConnectorTest : public qvb_test::TempHomeTest {
 protected:
  void use_proxy(std::string proxy, std::string user = {}, std::string password = {}) {
    Socks5Server s{std::move(proxy), std::move(user), std::move(password)};
    set_transport_settings({[s] { return std::optional<Socks5Server>(s); }, {}});
  }
  Connected connect(std::string target, uint64_t timeout_ms = 2000,
                    std::optional<net::ip::tcp::endpoint> local = std::nullopt) {
    return run_client(ctx, connect_tcp_with_proxy(std::move(target), local, timeout_ms));
  }

  net::io_context ctx;
  FakeServer echo_server{ctx, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::echo(s); }};
};

using qvb_test::closed_port;

TEST_F(ConnectorTest, DirectConnectionCarriesBytesAndKnowsItsLocalAddress) {
  auto t = connect(echo_server.address_text());
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(run_client(ctx, exchange(*t, "ping", 4)), "ping");
  EXPECT_EQ(t->send_timeout_ms, 0u);
  ASSERT_EQ(echo_server.peers().size(), 1u);
  EXPECT_EQ(t->local_address(), echo_server.peers()[0]);
}

TEST_F(ConnectorTest, DirectConnectionByNameAndWithAFarDeadline) {
  auto by_name = connect("localhost:" + std::to_string(echo_server.port()));
  ASSERT_TRUE(by_name.has_value()) << by_name.error().text;
  auto far = connect(echo_server.address_text(), UINT64_MAX);
  ASSERT_TRUE(far.has_value()) << far.error().text;
  EXPECT_EQ(run_client(ctx, exchange(*far, "x", 1)), "x");
}

TEST_F(ConnectorTest, DirectConnectionBindsTheGivenLocalAddress) {
  FakeServer other(ctx, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::echo(s); });
  auto first = connect(echo_server.address_text());
  ASSERT_TRUE(first.has_value());
  // Same local port again toward another server, as the NAT-type test does.
  auto second = connect(other.address_text(), 2000, first->local_address());
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->local_address(), first->local_address());
}

TEST_F(ConnectorTest, DirectIpv6LiteralNeedsNoLookup) {
  std::unique_ptr<FakeServer> v6;
  try {
    v6 = std::make_unique<FakeServer>(
        ctx, [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::echo(s); }, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  auto t = connect("[::1]:" + std::to_string(v6->port()));
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_TRUE(t->local_address().address().is_v6());
  EXPECT_EQ(run_client(ctx, exchange(*t, "v6", 2)), "v6");
}

TEST_F(ConnectorTest, DirectFailuresTable) {
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(connect(closed).error().text, "Failed to connect to " + closed);
  // A local IPv4 address while the target is IPv6: the bind fails, so every address fails.
  net::ip::tcp::endpoint v4_local(net::ip::make_address("127.0.0.1"), 0);
  EXPECT_EQ(connect("[::1]:" + std::to_string(echo_server.port()), 500, v4_local).error().text,
            "Failed to connect to [::1]:" + std::to_string(echo_server.port()));
  auto no_port = connect("localhost");
  ASSERT_FALSE(no_port.has_value());
  EXPECT_EQ(no_port.error().text.find("Failed to connect"), std::string::npos);
}

TEST_F(ConnectorTest, WithoutProvidersTheConfigurationStoreIsRead) {
  EXPECT_FALSE(current_socks().has_value());
  ASSERT_TRUE(config::set_socks(Socks5Server{"http://127.0.0.1:1", "", ""}).has_value());
  ASSERT_TRUE(current_socks().has_value());
  EXPECT_EQ(current_socks()->proxy, "http://127.0.0.1:1");
  config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(current_option("allow-insecure-tls-fallback"), "Y");
}

// --- HTTP CONNECT proxies ---

using qvb_test::HttpProxyFake;

TEST_F(ConnectorTest, HttpProxyExactRequestAndTunnel) {
  HttpProxyFake fake;
  FakeServer proxy(ctx, fake.script());
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
  auto t = connect("example.com:21116");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(run_client(ctx, exchange(*t, "hello", 5)), "hello");
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0], "CONNECT example.com:21116 HTTP/1.1\r\nHost: example.com:21116\r\n\r\n");
  ASSERT_EQ(proxy.peers().size(), 1u);
  EXPECT_EQ(t->local_address(), proxy.peers()[0]);
  EXPECT_EQ(echo_server.connections(), 0);
}

TEST_F(ConnectorTest, FramesTravelThroughTheTunnelWithTheTransportsCodec) {
  HttpProxyFake fake;
  FakeServer proxy(ctx, fake.script());
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
  auto t = connect("example.com:21116");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  const std::string payload = "frame through the proxy";
  ASSERT_TRUE(frame_encode(t->codec, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                           t->write_buffer).has_value());
  const std::string wire(t->write_buffer.as_text());
  EXPECT_EQ(static_cast<uint8_t>(wire[0]), payload.size() * 4);
  auto echoed = run_client(ctx, exchange(*t, wire, wire.size()));
  t->read_buffer.append(qvb_test::byte_span(echoed));
  auto frame = frame_decode(t->codec, t->read_buffer);
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ((*frame)->as_text(), payload);
}

TEST_F(ConnectorTest, HttpProxyCredentialsFromUrlOrSettings) {
  HttpProxyFake fake;
  FakeServer proxy(ctx, fake.script());
  const std::string port = std::to_string(proxy.port());
  // URL credentials stay when the settings miss a password.
  use_proxy("http://us%40er:pw@127.0.0.1:" + port, "other", "");
  ASSERT_TRUE(connect("[2001:db8::1]:443").has_value());
  // Settings credentials replace them when both are given.
  use_proxy("http://us%40er:pw@127.0.0.1:" + port, "alice", "secret");
  ASSERT_TRUE(connect("1.2.3.4:80").has_value());
  ASSERT_EQ(fake.requests.size(), 2u);
  EXPECT_EQ(fake.requests[0],
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n"
            "Proxy-Authorization: Basic dXMlNDBlcjpwdw==\r\n\r\n");
  EXPECT_EQ(fake.requests[1],
            "CONNECT 1.2.3.4:80 HTTP/1.1\r\nHost: 1.2.3.4:80\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n");
}

TEST_F(ConnectorTest, HttpProxyBytesAfterTheReplyAreReadFirst) {
  HttpProxyFake fake;
  fake.reply = "HTTP/1.0 200 OK\r\nVia: fake\r\n\r\nEARLY";
  FakeServer proxy(ctx, fake.script());
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
  auto t = connect("example.com:1");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(run_client(ctx, exchange(*t, "ab", 7)), "EARLYab");
}

TEST_F(ConnectorTest, HttpProxyReplyTable) {
  std::string at_limit = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 10; ++i) at_limit += "X-Pad: " + std::string(40, 'a') + "\r\n";
  at_limit += "X: " + std::string(4096 - at_limit.size() - 7, 'b') + "\r\n\r\n";
  ASSERT_EQ(at_limit.size(), 4096u);
  std::string too_many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) too_many += "H: v\r\n";
  too_many += "\r\n";
  std::string bare_lf = "HTTP/1.1 200 OK\n";
  while (bare_lf.size() < 5000) bare_lf += "X-Long: value\n";

  struct Case {
    std::string reply;
    bool close_after;
    std::string error;  // empty: the tunnel opens
  };
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true, "The HTTP code is not equal 200: 407"},
      {"HTTP/1.1 200 OK\r\n", true, "The end of file is reached"},
      {too_many, true, "HTTP parse error: too many headers"},
      {"\r\n\r\n", true, "No HTTP code was found in the response"},
      {"HTTP/1.1 200 \xff\r\n\r\n", true, "IO Error: stream did not contain valid UTF-8"},
      {bare_lf, false, "The maximum response header length is exceeded: "},
      {at_limit, false, ""},
      {"H" + at_limit, false, "The maximum response header length is exceeded: 4097"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 30));
    HttpProxyFake fake;
    fake.reply = c.reply;
    fake.echo_after = !c.close_after;
    FakeServer proxy(ctx, fake.script());
    use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
    auto t = connect("example.com:1", 1000);
    if (c.error.empty()) {
      EXPECT_TRUE(t.has_value()) << t.error().text;
    } else {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().text.substr(0, c.error.size()), c.error);
    }
  }
}

TEST_F(ConnectorTest, SilentProxyEndsWithTheTimeoutError) {
  HttpProxyFake fake;
  fake.silent = true;
  FakeServer proxy(ctx, fake.script());
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
  auto t = connect("example.com:1", 100);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().timed_out()) << t.error().text;
  EXPECT_EQ(proxy.connections(), 1);
}

TEST_F(ConnectorTest, NoDirectFallbackWhenAProxyIsSet) {
  const std::string target = echo_server.address_text();
  // A proxy that is down gives the connector's error.
  use_proxy("http://127.0.0.1:" + std::to_string(closed_port()));
  auto down = connect(target);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().code, net::error::connection_refused) << down.error().text;
  // An empty or unusable proxy text gives the parser's error.
  use_proxy("proxy.example:8080");
  EXPECT_EQ(connect(target).error().text, "The url is error: proxy.example:8080");
  use_proxy("ftp://127.0.0.1");
  EXPECT_EQ(connect(target).error().text, "The url is error: ftp");
  use_proxy("user:secret@proxy.example:8080");
  auto redacted = connect(target);
  EXPECT_EQ(redacted.error().text.find("secret"), std::string::npos);
  EXPECT_EQ(echo_server.connections(), 0);
}

TEST_F(ConnectorTest, BadTargetFailsBeforeTheProxyIsContacted) {
  HttpProxyFake fake;
  FakeServer proxy(ctx, fake.script());
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(connect("example.com").error().text,
            "Target parse error: Target address is invalid: invalid address format");
  EXPECT_EQ(connect(std::string(300, 'h') + ":1").error().text,
            "Target parse error: Target address is invalid: overlong domain");
  ctx.poll();
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace qvb_common::tcp
