#include <gtest/gtest.h>

#include "common/api_request.h"
#include "common/url_for_log.h"
#include "qvb_common/rendezvous/secure_tcp_handshake.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvbs_http/tests/fake_servers.h"
#include "support/config_env.h"
#include "support/webrtc_fake.h"
#include "support/ws_fakes.h"

#include <atomic>
#include <thread>

#include <boost/asio/use_future.hpp>

namespace libkestrine::common {
namespace {

using kestrine_test::FakeHttpServer;
using kestrine_test::FakeRendezvousServer;
using kestrine_test::Reply;
using qvb_common::config::set_option;

TEST(UrlForLogTest, KeepsSchemeHostPortAndPathOnly) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://user:pw@api.test:8443/api/login?token=abc#frag", "https://api.test:8443/api/login"},
      {"http://API.test", "http://api.test/"},
      {"http://[::1]:21114/api/heartbeat?x=1", "http://[::1]:21114/api/heartbeat"},
      {"https://api.test:443/x", "https://api.test/x"},
      {"not a url", "<invalid-url>"},
      {"mailto:someone", "<invalid-url>"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
}

TEST(Utf8LossyTest, ReplacesInvalidSequences) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(ProxyRequestHeadersTest, ContentTypeFirstUnlessTheCallerGivesOne) {
  using H = ProxyHeaders;
  struct Case {
    const char* header;
    H expected;
  } cases[] = {
      {"", {{"Content-Type", "application/json"}}},
      {"Authorization: Bearer t", {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}}},
      {"CONTENT-type: text/plain", {{"CONTENT-type", "text/plain"}}},
      {"X-A: b: c", {{"Content-Type", "application/json"}, {"X-A", "b: c"}}},
      {"NoSeparator", {{"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_request_headers(c.header), c.expected) << c.header;
}

class ApiServerTest : public qvb_test::ConfigStoreTest {};

TEST_F(ApiServerTest, UrlFromTheConfiguredServers) {
  struct Case {
    const char* api;
    const char* rendezvous;
    std::string expected;
  } cases[] = {
      {"", "rs.test:21116", "http://rs.test:21114"},
      {"", "rs.test", "http://rs.test:21114"},
      {"", "fd00::1", "http://[fd00::1]:21114"},
      {"", "[fd00::1]:21116", "http://[fd00::1]:21114"},
      {"https://api.test:21114/", "", "https://api.test"},
      {"http://api.test:21114/", "", "http://api.test:21114"},
      {"https://api.test/", "rs.test", "https://api.test"},
      {"", "", std::string(kDefaultApiServerUrl)},
  };
  for (const auto& c : cases) EXPECT_EQ(api_server_url(c.api, c.rendezvous), c.expected) << c.api << " " << c.rendezvous;
  qvb_common::config::set_secondary_server_override("fallback.test:21116");
  EXPECT_EQ(api_server_url("", ""), "http://fallback.test:21114");
}

TEST_F(ApiServerTest, BuiltInSettingsDisableTheServerOrKeepThePort) {
  apply_custom(R"({"default-settings":{"allow-https-21114":"Y"}})");
  EXPECT_EQ(api_server_url("https://api.test:21114/", ""), "https://api.test:21114");
  apply_custom(R"({"default-settings":{"register-device":"N"}})");
  EXPECT_EQ(api_server_url("https://api.test", "rs.test"), "");
  EXPECT_FALSE(can_use_tcp_proxy("https://api.test/x"));
}

TEST_F(ApiServerTest, FrozenOptionsIgnoreLaterChanges) {
  set_option("api-server", "http://first.test");
  EXPECT_EQ(frozen_option("api-server"), "http://first.test");
  set_option("api-server", "http://second.test");
  EXPECT_EQ(frozen_option("api-server"), "http://first.test");
  EXPECT_EQ(frozen_option("missing-key"), "");
}

TEST_F(ApiServerTest, TcpProxyOnlyForTheConfiguredSelfHostedHost) {
  set_option("api-server", "http://api.test:21114");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://API.TEST:443/api/x", true},
      {"http://api.test:21114/api/x", true},
      {"http://other.test/api/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(can_use_tcp_proxy(c.url), c.allowed) << c.url;
}

TEST_F(ApiServerTest, NeverThroughTheProxyForThePublicServer) {
  set_option("api-server", "https://api.kestrine.example");
  EXPECT_FALSE(can_use_tcp_proxy("https://api.kestrine.example/api/x"));
}

// An API server on loopback, a fake rendezvous server beside it, and the options that make the
// rendezvous server's TCP proxy the API server's fallback.
class ApiFallbackTest : public qvb_test::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    api_ = std::make_unique<FakeHttpServer>();
    rendezvous_ = std::make_unique<FakeRendezvousServer>();
    configure(*rendezvous_);
    set_tcp_proxy_timeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::seconds(2)});
  }

  void configure(FakeRendezvousServer& rendezvous) {
    set_option("api-server", api_->url(""));
    set_option("custom-rendezvous-server", rendezvous.address());
    set_option("key", rendezvous.key().text());
  }

  template <class T>
  T run(net::awaitable<T> task) {
    io_.restart();
    return qvb_test::run_client(io_, std::move(task));
  }

  qvb_common::Result<std::string, ApiError> post(const std::string& path, std::string header = {}) {
    return run(post_request_with_fallback(api_->url(path), R"({"id":"1"})", std::move(header)));
  }

  std::unique_ptr<FakeHttpServer> api_;
  std::unique_ptr<FakeRendezvousServer> rendezvous_;
  net::io_context io_;
};

TEST_F(ApiFallbackTest, ServerErrorFallsBackToTheSecuredTcpProxy) {
  api_->set_reply(kestrine_test::reply(503, "busy"));
  rendezvous_->set_response(200, "proxied answer");
  auto result = post("/api/x?token=secret", "Authorization: Bearer t");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, "proxied answer");

  auto seen = rendezvous_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].encrypted);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "/api/x?token=secret");
  EXPECT_EQ(seen[0].body, R"({"id":"1"})");
  const std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"},
                                                                 {"Authorization", "Bearer t"}};
  EXPECT_EQ(seen[0].headers, headers);
  EXPECT_TRUE(logs.contains("HTTP POST to " + api_->url("/api/x") +
                            " failed or 5xx (result: Ok(503)), trying TCP proxy fallback"));
  EXPECT_FALSE(logs.contains("token=secret"));
}

TEST_F(ApiFallbackTest, ClientErrorIsAnAnswerWithoutFallback) {
  api_->set_reply(kestrine_test::reply(404, "not here"));
  auto result = post("/api/x");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "not here");
  EXPECT_EQ(rendezvous_->connections(), 0);
}

TEST_F(ApiFallbackTest, FailedFallbackGivesTheHttpStatus) {
  struct Case {
    const char* name;
    FakeRendezvousServer::Answer answer;
    int proxied_status;
    std::string proxied_error;
    std::string logged;
  } cases[] = {
      {"closed", FakeRendezvousServer::Answer::CloseWithoutResponse, 200, "", std::string(kProxyClosed)},
      {"error field", FakeRendezvousServer::Answer::Response, 200, "upstream down", "TCP proxy error: upstream down"},
      {"other message", FakeRendezvousServer::Answer::OtherMessage, 200, "", std::string(kProxyUnexpected)},
      {"proxied server error", FakeRendezvousServer::Answer::Response, 502, "", "HTTP status 502 through the TCP proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    api_->set_reply(kestrine_test::reply(503, "busy"));
    rendezvous_->set_answer(c.answer);
    rendezvous_->set_response(c.proxied_status, "body", c.proxied_error);
    auto result = post("/api/x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 503);
    EXPECT_EQ(result.error().text, "HTTP status 503");
    EXPECT_EQ(result.error().body, "busy");
    EXPECT_TRUE(logs.contains("TCP proxy fallback also failed: " + c.logged));
  }
}

TEST_F(ApiFallbackTest, UnreachableServerFallsBackWithTheErrorInTheLog) {
  const std::string url = "http://127.0.0.1:1/api/x";  // nothing listens on port 1
  rendezvous_->set_response(200, "via proxy");
  auto result = run(post_request_with_fallback(url, "{}", ""));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, "via proxy");
  EXPECT_TRUE(logs.contains("(result: Err(\""));
}

TEST_F(ApiFallbackTest, RawTcpSettingSkipsHttp) {
  apply_custom(R"({"default-settings":{"use-raw-tcp-for-api":"Y"}})");
  rendezvous_->set_response(500, "proxied body");
  auto result = post("/api/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 500);
  EXPECT_EQ(result.error().body, "proxied body");
  EXPECT_EQ(api_->connections(), 0);
  EXPECT_EQ(rendezvous_->requests().size(), 1u);
}

TEST_F(ApiFallbackTest, ProxiedResponseIsReturnedWhole) {
  rendezvous_->set_response(500, "{}");
  auto response = run(tcp_proxy_request({{"Content-Type", "application/json"}}, "post", api_->url("/p?q=1"), "b"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 500);
  EXPECT_EQ(response->body(), "{}");
  EXPECT_EQ(rendezvous_->requests().at(0).method, "POST");
}

// The answer is awaited with no limit of its own: the request's time limit ends the wait.
TEST_F(ApiFallbackTest, AProxyThatNeverAnswersEndsAtTheRequestsTimeLimit) {
  rendezvous_->set_answer(FakeRendezvousServer::Answer::Silent);
  const auto started = std::chrono::steady_clock::now();
  auto response = run(tcp_proxy_request({}, "POST", api_->url("/api/x"), "b"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), qvb_common::rendezvous::deadline_elapsed_error().text);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
  EXPECT_EQ(rendezvous_->requests().size(), 1u) << "the request was sent; its answer was awaited";
}

TEST_F(ApiFallbackTest, UnsecuredConnectionCarriesNothing) {
  FakeRendezvousServer plain(FakeRendezvousServer::Mode::NoKeyExchange);
  configure(plain);
  auto response = run(tcp_proxy_request({}, "POST", api_->url("/api/x"), "secret body"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), kProxyNotSecured);
  EXPECT_EQ(plain.connections(), 1);
  EXPECT_TRUE(plain.requests().empty());
}

// With WebSocket allowed the key exchange is skipped, and a plain ws:// connection is no more
// secure than plain TCP: it is opened, and nothing is sent over it.
TEST_F(ApiFallbackTest, UnsecuredWebSocketCarriesNothing) {
  namespace net = boost::asio;
  net::io_context ctx;
  auto handshakes = std::make_shared<int>(0);
  auto messages = std::make_shared<std::atomic<int>>(0);
  qvb_test::FakeServer ws(ctx,
                          qvb_test::ws_script(
                              [messages](auto& s) -> net::awaitable<void> {
                                boost::beast::flat_buffer buffer;
                                for (;;) {
                                  co_await s.async_read(buffer, net::use_awaitable);
                                  ++*messages;
                                  buffer.clear();
                                }
                              },
                              handshakes));
  std::thread server([&] { ctx.run(); });
  // The WebSocket port of a rendezvous server given by address is its port plus two.
  set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(ws.port() - 2));
  set_option("allow-websocket", "Y");
  auto response = run(tcp_proxy_request({}, "POST", api_->url("/api/x"), "secret body"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), kProxyNotSecured);
  EXPECT_TRUE(qvb_test::eventually([&] { return net::post(ctx, net::use_future([&] { return *handshakes; })).get() == 1; }));
  ctx.stop();
  server.join();
  EXPECT_EQ(messages->load(), 0);
  EXPECT_TRUE(rendezvous_->requests().empty());
}

TEST_F(ApiFallbackTest, HandshakeErrorSendsNothing) {
  set_option("key", "too-short");
  auto response = run(tcp_proxy_request({}, "POST", api_->url("/api/x"), "b"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), qvb_common::rendezvous::kInvalidServerKey);
  EXPECT_TRUE(rendezvous_->requests().empty());
}

}  // namespace
}  // namespace libkestrine::common
