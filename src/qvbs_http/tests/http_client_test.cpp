#include <gtest/gtest.h>

#include <zstd.h>

#include <filesystem>

#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"
#include "qvbs_http/http_client.h"
#include "qvbs_http/tests/fake_servers.h"
#include "support/test_env.h"

namespace libkestrine::qvbs_http {
namespace {

using kestrine_test::FakeHttpServer;
using kestrine_test::Plan;
using kestrine_test::Reply;
using qvb_common::config::Socks5Server;
namespace tls = qvb_common::tls;

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// A test CA and a server certificate for 127.0.0.1 that it signed; which TLS stack trusts the
// CA is up to each test.
class HttpClientTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ca_ = qvb_test::make_cert({.common_name = "Kestrine Test CA", .alt_names = {}, .is_ca = true});
    leaf_ = qvb_test::make_cert({.common_name = "127.0.0.1", .alt_names = {"IP:127.0.0.1"}}, &ca_);
    ca_file_ = (home() / "ca.pem").string();
    empty_file_ = (home() / "empty.pem").string();
    qvb_test::write_file(ca_file_, ca_.cert_pem);
    qvb_test::write_file(empty_file_, "");
    set_settings();
  }

  void set_settings() {
    qvb_common::tcp::set_transport_settings(
        {[this] { return socks_; }, [this](std::string_view key) -> std::string {
           return key == tls::kAllowInsecureTlsFallback && insecure_fallback_ ? "Y" : "";
         }});
  }

  enum class Trust { Nobody, PlatformOnly, Both };
  void trust(Trust who) {
    tls::TlsTrustSettings settings;
    settings.builtin_anchors = false;
    settings.system_bundle_path = who == Trust::Both ? ca_file_ : empty_file_;
    settings.platform_bundle_path = who == Trust::Nobody ? empty_file_ : ca_file_;
    tls::set_tls_trust_settings(settings);
  }

  template <class T>
  T run(net::awaitable<T> task) {
    io_.restart();  // a finished run leaves the context stopped
    return qvb_test::run_client(io_, std::move(task));
  }

  HttpResult post(const std::string& url, std::string header = {}) {
    return run(json_request_with_tls_fallback(first_request_attempt(url, R"({"a":1})", std::move(header))));
  }

  std::unique_ptr<FakeHttpServer> https_server() { return std::make_unique<FakeHttpServer>(leaf_); }

  qvb_test::TestCert ca_, leaf_;
  std::string ca_file_, empty_file_;
  std::optional<Socks5Server> socks_;
  bool insecure_fallback_ = false;
  net::io_context io_;
};

TEST_F(HttpClientTest, AttemptSequenceFollowsTheCertificateOutcomes) {
  struct Case {
    const char* name;
    bool insecure_fallback;
    Trust trust;
    std::function<Plan(int)> plan;
    bool succeeds;
    int connections;
    std::optional<TlsType> remembered_type;
    std::optional<bool> remembered_accept;  // read with the option on
    bool warned_insecure;
  } cases[] = {
      {"option off: built-in stack fails its checks, platform stack verifies", false, Trust::PlatformOnly, nullptr,
       true, 2, TlsType::PlatformTls, false, false},
      {"option on: built-in stack fails its checks, retried without them", true, Trust::PlatformOnly, nullptr, true,
       2, TlsType::PortableTls, true, true},
      {"option on: all four choices in turn", true, Trust::Nobody,
       [](int n) { return n == 2 ? Plan::CloseAtOnce : Plan::Serve; }, true, 4, TlsType::PlatformTls, true, true},
      {"option on: a refused connection never drops the checks", true, Trust::Nobody,
       [](int) { return Plan::CloseAtOnce; }, false, 2, std::nullopt, std::nullopt, false},
      {"option off: refused connections, built-in then platform", false, Trust::Both,
       [](int) { return Plan::CloseAtOnce; }, false, 2, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls::clear_tls_cache();
    logs.clear();
    insecure_fallback_ = c.insecure_fallback;
    trust(c.trust);
    auto server = https_server();
    if (c.plan) server->set_plan(c.plan);

    auto result = post(server->url("/api/login"));
    EXPECT_EQ(result.has_value(), c.succeeds) << (result ? "" : result.error().text);
    if (result) {
      EXPECT_EQ(result->status, 200);
    }
    EXPECT_EQ(server->connections(), c.connections);
    insecure_fallback_ = true;
    EXPECT_EQ(tls::cached_tls_type(server->url()), c.remembered_type);
    EXPECT_EQ(tls::cached_tls_accept_invalid(server->url()), c.remembered_accept);
    EXPECT_EQ(logs.contains("danger accept invalid cert"), c.warned_insecure);
    EXPECT_EQ(logs.count("try again with the platform TLS stack"), c.connections == 2 && !c.warned_insecure ? 1 : c.connections == 4 ? 1 : 0);
  }
}

TEST_F(HttpClientTest, RememberedHostIsTriedOnceAndNeverRetried) {
  trust(Trust::Both);
  auto server = https_server();
  server->set_plan([](int) { return Plan::CloseAtOnce; });
  tls::upsert_tls_cache(server->url(), TlsType::PlatformTls, false);
  auto result = post(server->url("/api/x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_send());
  EXPECT_EQ(server->connections(), 1);
  EXPECT_FALSE(logs.contains("try again"));
}

TEST_F(HttpClientTest, ServerErrorIsAResponseAndIsRemembered) {
  trust(Trust::Both);
  auto server = https_server();
  server->set_reply(kestrine_test::reply(500, "oops"));
  auto result = post(server->url("/api/x"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 500);
  EXPECT_EQ(result->body, "oops");
  EXPECT_EQ(tls::cached_tls_type(server->url()), TlsType::PortableTls);
}

TEST_F(HttpClientTest, PlainUrlIsSentOnceWithItsHeaders) {
  struct Case {
    const char* header;
    const char* expected_line;  // nullptr: no caller header
  } cases[] = {
      {"Authorization: Bearer abc", "Authorization: Bearer abc\r\n"},
      {"X-A: b: c", nullptr},
      {"NoSeparator", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    FakeHttpServer server;
    server.set_plan([](int) { return Plan::CloseAtOnce; });
    EXPECT_FALSE(post(server.url("/api/x"), c.header));
    EXPECT_EQ(server.connections(), 1);  // plain: no TLS choice to retry

    FakeHttpServer serving;
    auto result = post(serving.url("/api/x?q=1"), c.header);
    ASSERT_TRUE(result);
    auto seen = serving.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/x?q=1");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_NE(seen[0].head.find("Content-Type: application/json\r\n"), std::string::npos);
    if (c.expected_line) {
      EXPECT_NE(seen[0].head.find(c.expected_line), std::string::npos);
    } else {
      EXPECT_EQ(seen[0].head.find("X-A"), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, ZstdAnswerIsDecoded) {
  const std::string plain = R"({"accepted":true,"padding":")" + std::string(2000, 'x') + "\"}";
  std::string packed(ZSTD_compressBound(plain.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  FakeHttpServer server;
  server.set_reply({.status = 200, .body = packed, .headers = {{"Content-Encoding", "zstd"}}});
  auto result = post(server.url("/api/x"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, plain);
  EXPECT_NE(server.requests().at(0).head.find("zstd"), std::string::npos);  // offered in Accept-Encoding
}

TEST_F(HttpClientTest, BrokenProxyFailsEveryRequestWithoutGoingDirect) {
  FakeHttpServer server;
  const char* broken[] = {"bogus://user:secretpw@127.0.0.1:1", "http://user:secretpw@[::1"};
  for (const char* proxy : broken) {
    SCOPED_TRACE(proxy);
    logs.clear();
    socks_ = Socks5Server{proxy, "u", "secretpw"};
    auto result = post(server.url("/api/x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Proxy);
    EXPECT_TRUE(result.error().text.starts_with("Failed to configure proxy: ")) << result.error().text;
    EXPECT_EQ(create_blocking_http_client(TlsType::Plain, false).send(get(server.url())).error().kind,
              HttpErrorKind::Proxy);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(logs.contains("Failed to configure proxy: "));
    EXPECT_FALSE(logs.contains("secretpw"));
  }
}

TEST_F(HttpClientTest, ConfiguredHttpProxyCarriesTheRequestWithItsCredentials) {
  FakeHttpServer proxy;
  socks_ = Socks5Server{"http://127.0.0.1:" + std::to_string(proxy.port()), "alice", "pw"};
  auto result = post("http://api.invalid:8080/api/x?q=1");
  ASSERT_TRUE(result) << result.error().text;
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://api.invalid:8080/api/x?q=1");
  EXPECT_NE(seen[0].head.find("Proxy-Authorization: Basic YWxpY2U6cHc="), std::string::npos);
}

TEST_F(HttpClientTest, PlainUrlBehindAnHttpsProxyUsesTheProxysMemory) {
  socks_ = Socks5Server{"https://proxy.test:3128", "", ""};
  EXPECT_EQ(tls_memory_key("http://api.test/x"), "https://proxy.test:3128");
  EXPECT_EQ(tls_memory_key("ws://api.test/x"), "https://proxy.test:3128");
  EXPECT_EQ(tls_memory_key("https://api.test/x"), "https://api.test/x");
  socks_ = Socks5Server{"http://proxy.test:3128", "", ""};
  EXPECT_EQ(tls_memory_key("http://api.test/x"), "http://api.test/x");
}

TEST_F(HttpClientTest, StrictClientRefusesHttpBeforeConnecting) {
  FakeHttpServer server;
  auto client = strict_https_client_for_url(server.url("/file?token=t"));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), std::string(kStrictRequiresHttps) + server.url("/file"));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, StrictClientProbesUnlessAVerifiedChoiceIsRemembered) {
  insecure_fallback_ = true;
  trust(Trust::PlatformOnly);
  auto server = https_server();

  // A remembered choice without checks is ignored: probe, built-in fails, platform verifies.
  tls::upsert_tls_cache(server->url(), TlsType::PortableTls, true);
  auto client = strict_https_client_for_url(server->url("/dmg"));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->tls_type(), TlsType::PlatformTls);
  EXPECT_FALSE(client->accept_invalid());
  EXPECT_EQ(server->connections(), 2);
  EXPECT_EQ(server->requests().at(0).method, "HEAD");
  EXPECT_EQ(tls::cached_tls_type(server->url()), TlsType::PlatformTls);
  EXPECT_EQ(tls::cached_tls_accept_invalid(server->url()), false);
  EXPECT_TRUE(logs.contains("Successfully connected to server " + server->url("/dmg") + " with PlatformTls"));

  // Now remembered with checks on: no probe.
  auto again = strict_https_client_for_url(server->url("/dmg"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tls_type(), TlsType::PlatformTls);
  EXPECT_EQ(server->connections(), 2);
  auto download = again->send(get(server->url("/dmg")));
  ASSERT_TRUE(download) << download.error().text;
  EXPECT_EQ(download->status, 200);
}

TEST_F(HttpClientTest, ProbeFailingWithEveryStackStillGivesAVerifyingClient) {
  trust(Trust::Nobody);
  auto server = https_server();
  HttpClient client = connect_with_tls_fallback(server->url("/a?secret=1"), server->url(), TlsType::PortableTls, false);
  EXPECT_EQ(client.tls_type(), TlsType::PlatformTls);
  EXPECT_FALSE(client.accept_invalid());
  EXPECT_EQ(server->connections(), 2);
  EXPECT_FALSE(tls::cached_tls_type(server->url()));
  EXPECT_TRUE(logs.contains("Failed to connect to server " + server->url("/a") + " with PlatformTls, err: "));
  EXPECT_FALSE(logs.contains("secret=1"));
}

}  // namespace
}  // namespace libkestrine::qvbs_http
