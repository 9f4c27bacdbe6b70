// The TLS leg to an HTTPS proxy: the attempt order between the two stacks for every state of
// the TLS memory and of "allow-insecure-tls-fallback", with the memory checked after each leg.
#include <gtest/gtest.h>

#include "qvb_common/tcp/tcp_transport.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"
#include "support/test_env.h"
#include "support/tls_fakes.h"

namespace qvb_common::proxy {
namespace {

using qvb_common::tls::TlsType;
using qvb_test::FakeServer;
using qvb_test::run_client;
namespace net = boost::asio;
using Memory = std::pair<std::optional<TlsType>, std::optional<bool>>;

constexpr Memory kEmpty{std::nullopt, std::nullopt};

class HttpsProxyTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    auto other_ca = qvb_test::make_cert({.common_name = "Unrelated CA", .alt_names = {}, .is_ca = true});
    server_ = qvb_test::make_cert({.common_name = "proxy", .alt_names = {"IP:127.0.0.1"}}, &ca_);
    ca_path_ = home() / "ca.pem";
    other_path_ = home() / "other.pem";
    qvb_test::write_file(ca_path_, ca_.cert_pem);
    qvb_test::write_file(other_path_, other_ca.cert_pem);
    state_ = std::make_shared<qvb_test::TlsServerState>();
  }

  // Which stacks trust the proxy's CA.
  void trust(bool portable, bool platform) {
    tls::set_tls_trust_settings({.system_bundle_path = (portable ? ca_path_ : other_path_).string(),
                                 .platform_bundle_path = (platform ? ca_path_ : other_path_).string()});
  }

  void start_proxy(std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n", bool silent = false) {
    reply_ = std::move(reply);
    qvb_test::Script script;
    if (silent) {
      script = [](net::ip::tcp::socket s) -> net::awaitable<void> { co_await qvb_test::stay_silent(s); };
    } else {
      script = qvb_test::tls_script(qvb_test::server_context(server_), state_,
                                    [this](qvb_test::TlsServerStream& s) { return serve(s); });
    }
    proxy_ = std::make_unique<FakeServer>(ctx_, script);
    url_ = "https://127.0.0.1:" + std::to_string(proxy_->port());
    settings_ = {url_, "", ""};
    apply_settings();
  }

  net::awaitable<void> serve(qvb_test::TlsServerStream& s) {
    std::string leftover;
    requests_.push_back(co_await qvb_test::read_header(s, leftover));
    co_await qvb_test::write_text(s, reply_);
    co_await qvb_test::echo(s);
  }

  void set_option(std::string value) {
    option_ = std::move(value);
    apply_settings();
  }

  void apply_settings() {
    tcp::set_transport_settings({[this] { return std::optional<tcp::Socks5Server>(settings_); },
                                 [this](std::string_view key) {
                                   return key == tls::kAllowInsecureTlsFallback ? option_ : std::string();
                                 }});
  }

  Result<tcp::TcpTransport, tcp::NetError> connect(uint64_t timeout_ms = 2000) {
    auto t = run_client(ctx_, tcp::connect_tcp_with_proxy("example.com:443", std::nullopt, timeout_ms));
    ctx_.poll();
    return t;
  }

  // The raw memory for the proxy, the flag read as if the option were "Y".
  Memory memory() {
    std::string saved = option_;
    set_option("Y");
    Memory m{tls::cached_tls_type(url_), tls::cached_tls_accept_invalid(url_)};
    set_option(saved);
    return m;
  }

  int connections() const { return proxy_->connections(); }

  net::io_context ctx_;
  qvb_test::TestCert ca_, server_;
  std::filesystem::path ca_path_, other_path_;
  std::shared_ptr<qvb_test::TlsServerState> state_;
  std::unique_ptr<FakeServer> proxy_;
  std::string url_, reply_, option_;
  tcp::Socks5Server settings_;
  std::vector<std::string> requests_;
};

TEST_F(HttpsProxyTest, PortableStackReachesTheProxyInOneAttempt) {
  trust(true, false);
  start_proxy();
  settings_.proxy = "https://us%40er:pw@127.0.0.1:" + std::to_string(proxy_->port());
  auto t = connect();
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(connections(), 1);
  EXPECT_EQ(memory(), Memory(TlsType::PortableTls, false));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0],
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
            "Proxy-Authorization: Basic dXMlNDBlcjpwdw==\r\n\r\n");
  // The tunnel carries the target's bytes (the fake echoes).
  tcp::error_code ec;
  std::string back(4, '\0');
  run_client(ctx_, [&]() -> net::awaitable<int> {
    co_await tcp::write_all(t->connection(), net::buffer(std::string("data")), ec);
    co_await t->connection().flush(ec);
    co_await tcp::read_exact(t->connection(), net::buffer(back), ec);
    co_return 0;
  }());
  EXPECT_EQ(back, "data");
  EXPECT_EQ(t->local_address(), proxy_->peers()[0]);
}

TEST_F(HttpsProxyTest, PlatformFallbackAndThenOnePlatformAttempt) {
  trust(false, true);
  start_proxy();
  ASSERT_TRUE(connect().has_value());
  EXPECT_EQ(connections(), 2);
  EXPECT_TRUE(logs.contains("trying the platform TLS stack"));
  EXPECT_EQ(memory(), Memory(TlsType::PlatformTls, false));
  // The transport's local address is that of the first socket to the proxy.
  ASSERT_TRUE(connect().has_value());
  EXPECT_EQ(connections(), 3);
  EXPECT_EQ(memory(), Memory(TlsType::PlatformTls, false));
}

TEST_F(HttpsProxyTest, InsecureRetryOnlyAfterACertificateFailureAndWithAWarning) {
  trust(false, false);
  set_option("Y");
  start_proxy();
  ASSERT_TRUE(connect().has_value());
  EXPECT_EQ(connections(), 2);
  EXPECT_EQ(memory(), Memory(TlsType::PortableTls, true));
  EXPECT_EQ(logs.count("TLS certificate checks are off"), 1);
  // Remembered with checks off: one unchecked attempt, warned again.
  ASSERT_TRUE(connect().has_value());
  EXPECT_EQ(connections(), 3);
  EXPECT_EQ(state_->handshakes, 2);
  EXPECT_EQ(logs.count("TLS certificate checks are off"), 2);
  // With the option off again the flag no longer counts: checked portable attempt, then error.
  set_option("N");
  auto refused = connect();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(connections(), 4);
  EXPECT_EQ(logs.count("TLS certificate checks are off"), 2);
}

TEST_F(HttpsProxyTest, WithoutTheOptionACertificateFailureNeverTurnsChecksOff) {
  trust(false, false);
  start_proxy();
  auto t = connect();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(connections(), 2);  // portable checked, platform checked
  EXPECT_EQ(state_->handshakes, 0);
  EXPECT_EQ(t.error().proxy->kind, ProxyErrorKind::PlatformTlsError);
  EXPECT_EQ(memory(), kEmpty);
  EXPECT_FALSE(logs.contains("TLS certificate checks are off"));
}

TEST_F(HttpsProxyTest, RefusedConnectOverTlsTriesEachStackOnceAndRecordsNothing) {
  trust(true, true);
  start_proxy("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
  auto t = connect();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().text, "The HTTP code is not equal 200: 407");
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_EQ(memory(), kEmpty);
  // With the option on it is the same: a 407 is no certificate failure.
  set_option("Y");
  ASSERT_FALSE(connect().has_value());
  EXPECT_EQ(requests_.size(), 4u);
  EXPECT_EQ(connections(), 4);
  EXPECT_EQ(memory(), kEmpty);
}

TEST_F(HttpsProxyTest, UntrustedAndRefusingProxyWalksAllThreeAttempts) {
  trust(false, false);
  set_option("Y");
  start_proxy("HTTP/1.1 403 Forbidden\r\n\r\n");
  auto t = connect();
  ASSERT_FALSE(t.has_value());
  // portable checked (certificate), portable unchecked (403), platform checked (certificate)
  EXPECT_EQ(connections(), 3);
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(t.error().proxy->kind, ProxyErrorKind::PlatformTlsError);
  EXPECT_EQ(memory(), kEmpty);
}

TEST_F(HttpsProxyTest, RememberedPortableStackFailsWithoutFallback) {
  trust(true, true);
  start_proxy();
  ASSERT_TRUE(connect().has_value());
  EXPECT_EQ(memory(), Memory(TlsType::PortableTls, false));
  trust(false, true);  // the platform stack would still succeed
  auto t = connect();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(connections(), 2);
  EXPECT_TRUE(logs.contains("Failed to connect to the HTTPS proxy with the portable TLS stack: IoError("));
  EXPECT_EQ(memory(), Memory(TlsType::PortableTls, false));
}

TEST_F(HttpsProxyTest, RememberedPlatformStackMakesOneAttempt) {
  trust(true, false);
  start_proxy();
  tls::upsert_tls_cache(url_, TlsType::PlatformTls, false);
  auto t = connect();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(connections(), 1);
  EXPECT_EQ(t.error().text.rfind("Platform TLS error: ", 0), 0u) << t.error().text;
  // Remembered unchecked and the option on: the platform stack runs without checks.
  tls::upsert_tls_cache(url_, TlsType::PlatformTls, true);
  set_option("Y");
  ASSERT_TRUE(connect().has_value());
  EXPECT_EQ(connections(), 2);
  EXPECT_TRUE(logs.contains("TLS certificate checks are off"));
  EXPECT_EQ(memory(), Memory(TlsType::PlatformTls, true));
}

TEST_F(HttpsProxyTest, SilentProxyTimesOutWithoutFallback) {
  trust(true, true);
  set_option("Y");
  start_proxy("", true);
  auto t = connect(150);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().timed_out()) << t.error().text;
  EXPECT_EQ(connections(), 1);
  EXPECT_EQ(memory(), kEmpty);
}

}  // namespace
}  // namespace qvb_common::proxy
