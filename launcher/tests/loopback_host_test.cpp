#include <gtest/gtest.h>

#include <httplib.h>

#include "commands.h"
#include "loopback_host.h"

namespace launcher {
namespace {

class LoopbackHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }

  httplib::Client client() { return httplib::Client("127.0.0.1", host.port()); }
  httplib::Headers with_cookie(std::string origin = "") {
    httplib::Headers headers{{"Cookie", "launcher_token=" + host.token()}};
    headers.emplace("Origin", origin.empty() ? host.origin() : origin);
    return headers;
  }
  httplib::Result invoke(const std::string& body, const httplib::Headers& headers) {
    auto c = client();
    return c.Post("/__bridge/invoke", headers, body, "application/json");
  }

  CommandDispatcher dispatcher{{
      {"app_info", {}, RunMode::Sync, [](const Json&) -> CommandResult { return Json("v-test"); }},
      {"later", {{"id", ArgKind::Text}}, RunMode::Async,
       [](const Json& args) -> CommandResult { return tl::unexpected("没有 " + args["id"].get<std::string>()); }},
  }};
  LoopbackHost host{dispatcher};
};

TEST_F(LoopbackHostTest, PageNeedsTheTokenAndCarriesTheBridge) {
  auto c = client();
  auto denied = c.Get("/");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);
  auto wrong = c.Get("/?token=" + std::string(host.token().size(), '0'));
  EXPECT_EQ(wrong->status, 403);

  auto page = c.Get("/?token=" + host.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<head><script src=\"/__bridge.js\"></script>"), std::string::npos);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("launcher_token=" + host.token()), std::string::npos);

  auto css = c.Get("/style.css", with_cookie());
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  auto missing = c.Get("/nope.js", with_cookie());
  EXPECT_EQ(missing->status, 404);
}

TEST_F(LoopbackHostTest, InvokeAnswersSyncAsyncAndUnknownCalls) {
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {R"({"cmd":"app_info"})", R"({"ok":true,"value":"v-test"})"},
      {R"({"cmd":"later","args":{"id":"7"}})", R"({"ok":false,"error":"没有 7"})"},
      {R"({"cmd":"later","args":{}})", R"({"ok":false,"error":"命令 later 缺少参数 id"})"},
      {R"({"cmd":"App_info"})", R"({"ok":false,"error":"未知的命令：App_info"})"},
      {R"(not json)", R"({"ok":false,"error":"命令格式不对"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = invoke(c.body, with_cookie());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.answer);
  }
}

TEST_F(LoopbackHostTest, OtherPagesAndHostsCannotInvoke) {
  EXPECT_EQ(invoke(R"({"cmd":"app_info"})", with_cookie("http://evil.example"))->status, 403);
  httplib::Headers no_token{{"Origin", host.origin()}};
  EXPECT_EQ(invoke(R"({"cmd":"app_info"})", no_token)->status, 403);
  auto rebound = with_cookie();
  rebound.emplace("Host", "attacker.example:" + std::to_string(host.port()));
  auto c = client();
  auto reply = c.Post("/__bridge/invoke", rebound, R"({"cmd":"app_info"})", "application/json");
  EXPECT_EQ(reply->status, 403);
}

}  // namespace
}  // namespace launcher
