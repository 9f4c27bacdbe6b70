#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "account_client.h"
#include "commands.h"
#include "diagnose.h"
#include "fake_account_server.h"
#include "identity.h"
#include "product_settings.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kToken[] = "tok-7f3a9c1e5b2d4680aa";
constexpr char kUuid[] = "5A1B2C3D-0000-4000-8000-00000000ABCD";

// Every secret the settings files of the fixture hold; none may reach the log.
const std::vector<std::string> kSecrets = {kToken,          "perm-pass-111", "salt-222",       "pin-333",
                                           "proxy-secret-444", "proxy-pass-555", "inline-666", "socks-secret-777",
                                           "multi-888",     "other-999",     "bob:",           "carol:", "3, 4"};

// Entries without their time prefix.
std::vector<std::string> messages(const Log& log) {
  std::vector<std::string> out;
  for (const std::string& entry : log.entries()) out.push_back(entry.substr(entry.find("s] ") + 3));
  return out;
}

class DiagnoseTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    layout.emplace(Layout::rooted_at(root_));
    settings.api_base = server.base();
    processes.on(kIoregTool, ProcessResult{0, ioreg_platform_output(kUuid), ""});
    write(prefs() / "Kestrine.toml", "id = '123456789'\n");
    rebuild();
  }
  void rebuild() { context.emplace(CommandContext{*layout, settings, &log, &prep, &processes, nullptr, {}}); }

  CommandResult diagnose_via_dispatcher() {
    CommandDispatcher dispatcher(command_table(*context));
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.invoke("diagnose", Json::object(),
                                  [&answer](CommandResult r) { answer.set_value(std::move(r)); }));
    return future.get();
  }

  std::filesystem::path prefs() const { return root_ / "home/Library/Preferences/com.morvale.Kestrine"; }
  std::filesystem::path other() const {
    return root_ / "home/Library/Application Support/Kestrine/config/Kestrine2.toml";
  }

  launcher_test::FakeAccountServer server;
  std::optional<Layout> layout;
  LauncherSettings settings;
  Log log;
  PrepProgress prep;
  StandInProcessRunner processes;
  std::optional<CommandContext> context;
};

TEST_F(DiagnoseTest, SnapshotHidesEverySecret) {
  write(layout->kestrine_exe(), "");
  write(prefs() / "Kestrine2.toml",
        "password = \"perm-pass-111\"\n"
        "salt = 'salt-222'\n"
        "key_pair = [[1, 2], [3, 4]]\n"
        "unlock_pin = \"pin-333\" # set by the user\n"
        "[options]\n"
        "custom-rendezvous-server = \"rs.example.net\"\n"
        "proxy-url = \"socks5://bob:proxy-secret-444@proxy.example:1080\"\n"
        "\"proxy-password\" = \"proxy-pass-555\"\n"
        "inline = { password = \"inline-666\", keep = \"visible\" }\n"
        "[socks]\n"
        "proxy = \"carol:socks-secret-777@10.0.0.1:1080\"\n"
        "password = \"\"\"\n"
        "multi-888\n"
        "\"\"\"\n");
  write(prefs() / "Kestrine_local.toml",
        std::string("[options]\naccess_token = \"") + kToken + "\"\nuser_info = '{\"name\":\"Alice\"}'\n");
  write(other(), "[options]\npassword = 'other-999'\n");
  ASSERT_TRUE(save_state(*layout, {"Alice", kToken, true, 3, false}));
  server.on("GET /api/user/info", {200, std::string(R"({"name":"Alice","seen":")") + kToken + "\"}", {}});
  server.on("GET /api/peers", {200, R"({"data":[{"id":"123456789"}],"total":1})", {}});

  auto answer = diagnose_via_dispatcher();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));

  const std::string p = prefs().string();
  EXPECT_THAT(messages(log),
              ElementsAre("===== 诊断开始 =====", "启动器 v0.3.24 · 编译于 " + std::string(LAUNCHER_BUILD_TIME) + "，系统 macos",
                          "使用的 Kestrine：" + layout->kestrine_exe().string(),
                          "用户配置 Kestrine2.toml: " + p + "/Kestrine2.toml\n"
                          "password = \"<token>\"\n"
                          "salt = \"<token>\"\n"
                          "key_pair = \"<token>\"\n"
                          "unlock_pin = \"<token>\" # set by the user\n"
                          "[options]\n"
                          "custom-rendezvous-server = \"rs.example.net\"\n"
                          "proxy-url = \"socks5://<token>@proxy.example:1080\"\n"
                          "\"proxy-password\" = \"<token>\"\n"
                          "inline = { password = \"<token>\", keep = \"visible\" }\n"
                          "[socks]\n"
                          "proxy = \"<token>@10.0.0.1:1080\"\n"
                          "password = \"<token>\"\n",
                          "登录配置 Kestrine_local.toml: " + p + "/Kestrine_local.toml\n"
                          "[options]\naccess_token = \"<token>\"\nuser_info = '{\"name\":\"Alice\"}'\n",
                          "其他配置: " + other().string() + "\n[options]\npassword = \"<token>\"\n",
                          "读到的本机 ID=\"123456789\"，UUID=\"" + b64(kUuid) + "\"",
                          "本地保存的登录：用户 Alice，令牌 有",
                          "GET /api/user/info → 200 OK\n{\"name\":\"Alice\",\"seen\":\"<token>\"}",
                          "GET /api/peers?page=1&pageSize=200 → 200 OK\n{\"data\":[{\"id\":\"123456789\"}],\"total\":1}",
                          "===== 诊断结束 ====="));
  for (const std::string& secret : kSecrets) EXPECT_THAT(log.text(), Not(HasSubstr(secret))) << secret;
  for (const auto& request : server.seen()) EXPECT_EQ(request.authorization, std::string("Bearer ") + kToken);
}

TEST_F(DiagnoseTest, NothingInstalledNoLoginAndServerDown) {
  settings.api_base = "http://127.0.0.1:" + std::to_string(launcher_test::closed_port());
  rebuild();
  ASSERT_TRUE(diagnose_via_dispatcher().has_value());
  const auto lines = messages(log);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "Kestrine 路径错误：没有找到 Kestrine，请先安装官方 Kestrine 客户端");
  EXPECT_EQ(lines[3], "用户配置 Kestrine2.toml: " + (prefs() / "Kestrine2.toml").string() + " 读不到（No such file or directory）");
  EXPECT_THAT(lines[4], HasSubstr("Kestrine_local.toml 读不到（No such file or directory）"));
  // The missing other candidate is left out; the id still comes from the settings folder.
  EXPECT_EQ(lines[5], "读到的本机 ID=\"123456789\"，UUID=\"" + b64(kUuid) + "\"");
  EXPECT_EQ(lines[6], "本地保存的登录：用户 ，令牌 无");
  EXPECT_THAT(lines[7], HasSubstr("GET /api/user/info 失败："));
  EXPECT_THAT(lines[8], HasSubstr("GET /api/peers?page=1&pageSize=200 失败："));
  EXPECT_EQ(lines[9], "===== 诊断结束 =====");
}

TEST_F(DiagnoseTest, EmptyTokenIsSentAsBearerAndShortTokensAreNotMasked) {
  ASSERT_TRUE(save_state(*layout, {"Alice", "", false, 0, false}));
  server.on("GET /api/user/info", {401, R"({"error":"short12"})", {}});
  ASSERT_TRUE(diagnose(*context).has_value());
  // Sent as "Bearer " with nothing after it; the test server's parser drops the trailing blank.
  ASSERT_EQ(server.seen().size(), 2u);
  for (const auto& request : server.seen()) EXPECT_EQ(request.authorization, "Bearer");
  EXPECT_THAT(log.text(), HasSubstr("GET /api/user/info → 401 Unauthorized\n{\"error\":\"short12\"}"));

  log.clear();
  ASSERT_TRUE(save_state(*layout, {"Alice", "short12", false, 0, false}));
  ASSERT_TRUE(diagnose(*context).has_value());
  EXPECT_THAT(log.text(), HasSubstr("{\"error\":\"short12\"}"));
}

TEST_F(DiagnoseTest, LongFilesAndBodiesAreCut) {
  write(prefs() / "Kestrine2.toml", "# " + std::string(1998, 'x'));
  server.on("GET /api/user/info", {200, std::string(1600, 'y'), {}});
  ASSERT_TRUE(diagnose(*context).has_value());
  const auto lines = messages(log);
  EXPECT_EQ(lines[3], "用户配置 Kestrine2.toml: " + (prefs() / "Kestrine2.toml").string() + "\n# " +
                          std::string(1798, 'x') + "…(截断)");
  EXPECT_THAT(log.text(), HasSubstr("200 OK\n" + std::string(1500, 'y') + "…(截断)"));
}

TEST_F(DiagnoseTest, UnreadableFilesAreReportedNotDumped) {
  std::filesystem::create_directories(prefs() / "Kestrine2.toml");
  write(prefs() / "Kestrine_local.toml", "access_token = \"\xff\xfe\"\n");
  ASSERT_TRUE(diagnose(*context).has_value());
  const auto lines = messages(log);
  EXPECT_THAT(lines[3], HasSubstr("Kestrine2.toml 读不到（Is a directory）"));
  EXPECT_THAT(lines[4], HasSubstr("Kestrine_local.toml 读不到（"));
  EXPECT_THAT(log.text(), Not(HasSubstr("\xff")));
}

TEST(HideCredentials, OnlyTheListedKeysAndUrlUserInfo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"password='a'\n", "password=\"<token>\"\n"},
      {"  password   =   1234 \n", "  password   =   \"<token>\" \n"},
      {"a.password = 'x'\n", "a.password = \"<token>\"\n"},
      {"'salt' = 'x'\n", "'salt' = \"<token>\"\n"},
      {"my_password = 'x'\npassword2 = 'y'\n", "my_password = 'x'\npassword2 = 'y'\n"},
      {"list = [{ unlock_pin = \"1\" }, { access_token = 'b', k = 2 }]\n",
       "list = [{ unlock_pin = \"<token>\" }, { access_token = \"<token>\", k = 2 }]\n"},
      {"password = \"with \\\" quote\" # c\n", "password = \"<token>\" # c\n"},
      {"password = '''\nline\n''' \nx = 1\n", "password = \"<token>\" \nx = 1\n"},
      {"api-server = \"https://u:p@host/x\"\n", "api-server = \"https://<token>@host/x\"\n"},
      {"api-server = \"http://host:21114\"\n", "api-server = \"http://host:21114\"\n"},
      {"proxy-url = 'user:pw@h:1'\n", "proxy-url = '<token>@h:1'\n"},
      {"proxy-url = 'h:1'\nnote = 'a@b'\n", "proxy-url = 'h:1'\nnote = 'a@b'\n"},
      // Damaged files are hidden as far as they can be read.
      {"[options\npassword = \"unterminated\n", "[options\npassword = \"<token>\"\n"},
      {"key_pair = [1, 2,\n", "key_pair = \"<token>\""},
  };
  for (const auto& [text, hidden] : cases) EXPECT_EQ(hide_credentials(text), hidden) << text;
}

}  // namespace
}  // namespace launcher
