#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_account_server.h"
#include "http_client.h"
#include "unicode_text.h"

namespace launcher {
namespace {

using launcher_test::FakeAccountServer;

tl::expected<HttpResponse, std::string> send(const HttpRequest& request) {
  auto client = HttpClient::create();
  EXPECT_TRUE(client.has_value());
  return client->send(request);
}

TEST(HttpClient, SendsAcceptAndJsonHeadersButNoUserAgent) {
  FakeAccountServer server;
  server.on("POST /echo", {201, R"({"ok":true})", {}});
  auto reply = send(post_json_request(server.base() + "/echo", R"({"a":1})", "secret-token"));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"ok":true})");
  EXPECT_TRUE(reply->body_complete);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].accept, "*/*");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].user_agent, "(none)");
  EXPECT_EQ(seen[0].authorization, "Bearer secret-token");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(HttpClient, AuthorizationStaysWithItsOriginAcrossRedirects) {
  FakeAccountServer origin;
  FakeAccountServer elsewhere;
  origin.on("GET /moved", {302, "", {{"Location", "/api/user/info"}}});
  origin.on("GET /api/user/info", {200, "same origin", {}});
  origin.on("GET /away", {307, "", {{"Location", elsewhere.base() + "/api/user/info"}}});
  elsewhere.on("GET /api/user/info", {200, "other origin", {}});

  auto same = send(get_request(origin.base() + "/moved", "tok-123456789"));
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->body, "same origin");
  EXPECT_EQ(origin.seen("GET", "/api/user/info").at(0).authorization, "Bearer tok-123456789");

  auto away = send(get_request(origin.base() + "/away", "tok-123456789"));
  ASSERT_TRUE(away.has_value()) << away.error();
  EXPECT_EQ(away->status, 200);
  EXPECT_EQ(away->body, "other origin");
  EXPECT_EQ(elsewhere.seen().at(0).authorization, "(none)");
}

TEST(HttpClient, NoReplyIsAnErrorAndTheLimitCoversTheWholeRequest) {
  EXPECT_FALSE(send(get_request("http://127.0.0.1:" + std::to_string(launcher_test::closed_port()) + "/")).has_value());

  httplib::Server slow;
  slow.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    response.set_content("late", "text/plain");
  });
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { slow.listen_after_bind(); });
  while (!slow.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(150);
  auto client = HttpClient::create(options);
  ASSERT_TRUE(client.has_value());
  auto reply = client->send(get_request("http://127.0.0.1:" + std::to_string(port) + "/slow"));
  EXPECT_FALSE(reply.has_value());
  slow.stop();
  thread.join();
}

TEST(HttpClient, HttpsIsCheckedAgainstTheBuiltInAnchorsOnly) {
  EXPECT_NE(builtin_trust_anchors().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
  // A plain-http server spoken to as https never yields a reply.
  FakeAccountServer server;
  server.on("GET /x", {200, "x", {}});
  auto reply = send(get_request("https://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  EXPECT_FALSE(reply.has_value());
}

TEST(HttpClient, StatusTexts) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_TRUE(is_success(200));
  EXPECT_TRUE(is_success(299));
  EXPECT_FALSE(is_success(199));
  EXPECT_FALSE(is_success(300));
}

TEST(UnicodeText, TrimCountLowerAndQuote) {
  EXPECT_EQ(trim_unicode("\u3000 \t名字\u00a0x \n"), "名字\u00a0x");
  EXPECT_EQ(trim_unicode(" \u3000 "), "");
  EXPECT_EQ(char_count("a名😀"), 3u);
  EXPECT_EQ(first_chars("a名😀b", 3), "a名😀");
  EXPECT_EQ(lower_case("ÄBC Straße ΣΑ İ"), "äbc straße σα i̇");
  EXPECT_EQ(debug_quoted("a\"b\\c\n\t名\x01"), "\"a\\\"b\\\\c\\n\\t名\\u{1}\"");
  EXPECT_EQ(debug_quoted(""), "\"\"");
}

}  // namespace
}  // namespace launcher
