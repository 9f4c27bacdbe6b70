#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "account_client.h"
#include "commands.h"
#include "fake_account_server.h"
#include "identity.h"
#include "peers.h"
#include "product_settings.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kToken[] = "tok-7f3a9c1e5b2d4680aa";
constexpr char kUuid[] = "5A1B2C3D-0000-4000-8000-00000000ABCD";
constexpr char kDeviceId[] = "123456789";

CommandResult invoke(const CommandDispatcher& dispatcher, std::string_view name, const Json& args) {
  std::promise<CommandResult> answer;
  auto future = answer.get_future();
  EXPECT_TRUE(dispatcher.invoke(name, args, [&answer](CommandResult r) { answer.set_value(std::move(r)); }));
  return future.get();
}

// This computer: device id 123456789, the platform UUID above, host name "Studio-Mac"; the account server
// is a fake on 127.0.0.1.
class AccountTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    layout.emplace(Layout::rooted_at(root_));
    settings.api_base = server.base();
    writer = std::make_unique<KestrineLoginWriter>(*layout);
    identity(kDeviceId, kUuid, "Studio-Mac.local\n");
  }

  // Which ids this computer knows; an empty value is one that cannot be found.
  void identity(const std::string& device_id, const std::string& uuid, const std::string& hostname) {
    std::filesystem::remove(prefs() / "Kestrine.toml");
    if (!device_id.empty()) write(prefs() / "Kestrine.toml", "id = '" + device_id + "'\n");
    processes = std::make_unique<StandInProcessRunner>();
    processes->on(kHostnameTool, ProcessResult{0, hostname, ""});
    processes->on(kIoregTool, ProcessResult{0, uuid.empty() ? "" : ioreg_platform_output(uuid), ""});
    context.emplace(CommandContext{*layout, settings, &log, &prep, processes.get(), writer.get(), {}});
  }

  std::filesystem::path prefs() const { return root_ / "home/Library/Preferences/com.morvale.Kestrine"; }
  std::filesystem::path local_toml() const { return prefs() / "Kestrine_local.toml"; }
  State state() const { return load_state(*layout); }
  void save(State value) { ASSERT_TRUE(save_state(*layout, value).has_value()); }
  void logged_in(bool bound) { save({"Alice", kToken, bound, 2, true}); }

  launcher_test::FakeAccountServer server;
  std::optional<Layout> layout;
  LauncherSettings settings;
  Log log;
  PrepProgress prep;
  std::unique_ptr<KestrineLoginWriter> writer;
  std::unique_ptr<StandInProcessRunner> processes;
  std::optional<CommandContext> context;
};

TEST_F(AccountTest, LoginBindListRenameAndRestoreThroughTheCommands) {
  CommandDispatcher dispatcher(command_table(*context));
  const std::string hardware_id = b64(kUuid);

  // Login: the server echoes the token elsewhere in its reply too.
  server.on("POST /api/login", {200,
                                std::string(R"({"access_token":")") + kToken +
                                    R"(","type":"access_token","user":{"name":"Alice","note":")" + kToken + R"("}})",
                                {}});
  auto name = invoke(dispatcher, "login", {{"username", "  alice "}, {"password", "pw \"1\""}});
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(*name, "Alice");
  auto posts = server.seen("POST", "/api/login");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"autoLogin":true,"deviceInfo":{"name":"Studio-Mac","os":"macos","type":"client"},)"
                           R"("id":"123456789","password":"pw \"1\"","type":"account","username":"alice","uuid":")" +
                               hardware_id + "\"}");
  EXPECT_EQ(posts[0].content_type, "application/json");
  EXPECT_EQ(posts[0].accept, "*/*");
  EXPECT_EQ(posts[0].user_agent, "(none)");
  EXPECT_EQ(posts[0].authorization, "(none)");
  EXPECT_EQ(state(), (State{"Alice", kToken, false, 0, false}));
  EXPECT_THAT(read(local_toml()), HasSubstr(kToken));
  EXPECT_THAT(log.text(), HasSubstr("本机 Kestrine ID=\"123456789\"，UUID=\"" + hardware_id + "\"（登录时交给服务器用来绑定）"));
  EXPECT_THAT(log.text(), HasSubstr("登录   alice  → 200 OK：{\"access_token\":\"<token>\""));
  EXPECT_THAT(log.text(), HasSubstr("已把登录写进 Kestrine_local.toml"));

  // Not bound yet: a restarted launcher asks for a new login.
  EXPECT_EQ(invoke(dispatcher, "restore_session", Json::object()), Json(nullptr));
  EXPECT_THAT(log.text(), HasSubstr("上次登录没有带本机 ID/UUID，需要重新登录一次来绑定这台电脑"));
  EXPECT_TRUE(server.seen("GET", "/api/user/info").empty());

  // The account lists a namesake first and this computer by its id second.
  server.on("GET /api/peers", {200, R"({"total":2,"data":[)"
                                    R"({"id":"987","info":{"device_name":"Studio-Mac","os":"Mac OS"}},)"
                                    R"({"id":"123456789","uuid":"other","note":"office","info":{"device_name":"studio-mac","os":"Mac OS"}}]})",
                               {}});
  EXPECT_EQ(invoke(dispatcher, "check_bound", Json::object()), Json(true));
  EXPECT_TRUE(state().bound);
  auto lists = server.seen("GET", "/api/peers");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].path, "/api/peers?page=1&pageSize=200");
  EXPECT_EQ(lists[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_THAT(log.text(), HasSubstr("核对归属：本机 ID=\"123456789\" UUID=\"" + hardware_id +
                                    "\" 电脑名=\"studio-mac\"，在我的列表里 = true"));

  // The list: aliases from the book, sorted by alias-or-name, this computer marked.
  server.on("GET /api/ab", {200, R"({"data":"{\"peers\":[{\"id\":\"987\",\"alias\":\"Zed\",\"created_at\":\"x\"}],\"tags\":[\"t\"]}"})", {}});
  auto peers = invoke(dispatcher, "list_peers", Json::object());
  ASSERT_TRUE(peers.has_value()) << peers.error();
  EXPECT_EQ(peers->dump(), R"([{"id":"123456789","name":"studio-mac","os":"Mac OS","note":"office","alias":"","local":true},)"
                           R"({"id":"987","name":"Studio-Mac","os":"Mac OS","note":"","alias":"Zed","local":false}])");

  // Rename this computer: the whole book goes back with the new entry, without time stamps.
  server.on("POST /api/ab", {200, "{}", {}});
  auto renamed = invoke(dispatcher, "rename_peer", {{"id", "123456789"}, {"alias", "\u3000 我的 Mac  "}});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  auto writes = server.seen("POST", "/api/ab");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body,
            R"({"data":"{\"peers\":[{\"alias\":\"Zed\",\"id\":\"987\"},{\"alias\":\"我的 Mac\",\"hostname\":\"\",)"
            R"(\"id\":\"123456789\",\"platform\":\"\",\"tags\":[],\"username\":\"\"}],\"tags\":[\"t\"]}"})");
  EXPECT_EQ(writes[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_THAT(log.text(), HasSubstr("改名 123456789 → \"我的 Mac\"：POST /api/ab → 200 OK "));
  peers = invoke(dispatcher, "list_peers", Json::object());
  ASSERT_TRUE(peers.has_value());
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ((*peers)[1]["id"], "123456789");  // "我的 mac" sorts after "zed" byte for byte
  EXPECT_EQ((*peers)[1]["alias"], "我的 Mac");

  // Restart: the bound login is restored once the server accepts the token, and the product gets it again.
  std::filesystem::remove(local_toml());
  server.on("GET /api/user/info", {200, "{}", {}});
  EXPECT_EQ(invoke(dispatcher, "restore_session", Json::object()), Json("Alice"));
  ASSERT_EQ(server.seen("GET", "/api/user/info").size(), 1u);
  EXPECT_EQ(server.seen("GET", "/api/user/info")[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_THAT(read(local_toml()), HasSubstr(kToken));

  EXPECT_THAT(log.text(), Not(HasSubstr(kToken)));
}

TEST_F(AccountTest, LoginFailuresLeaveTheStateAsItWas) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {200, R"({"access_token":""})", "登录失败"},
      {200, R"({"access_token":"","error":"需要二次验证"})", "需要二次验证"},
      {200, R"({"type":"email_check","user":{"name":"Alice"}})", "登录失败"},
      {204, "", "服务器返回格式不对"},
      {200, "<html>proxy</html>", "服务器返回格式不对"},
      {401, R"({"error":"用户名或密码错误"})", "用户名或密码错误"},
      {500, "Internal error", "登录失败"},
      {403, R"({"error":7})", "登录失败"},
  };
  const State before{"Bob", "old-token-123456", true, 1, true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    save(before);
    server.on("POST /api/login", {c.status, c.body, {}});
    auto result = login(*context, "alice", "pw");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(std::filesystem::exists(local_toml()));
  }
}

TEST_F(AccountTest, LoginWithoutUserRecordAnswersTheTrimmedNameAndKeepsSetup) {
  save({"", "", false, 7, true});
  server.on("POST /api/login", {200, std::string(R"({"access_token":")") + kToken + "\"}", {}});
  EXPECT_EQ(login(*context, "\t alice\u3000", "pw"), Json("alice"));
  EXPECT_EQ(state(), (State{"alice", kToken, false, 7, true}));
  EXPECT_THAT(log.text(), HasSubstr("登录 \t alice\u3000 → 200 OK：{\"access_token\":\"<token>\"}"));
}

TEST_F(AccountTest, LoginStillSucceedsWhenTheProductsSettingsCannotBeWritten) {
  // A folder where the product's file should be.
  std::filesystem::create_directories(local_toml());
  server.on("POST /api/login", {200, std::string(R"({"access_token":")") + kToken + "\"}", {}});
  EXPECT_EQ(login(*context, "alice", "pw"), Json("alice"));
  EXPECT_THAT(log.text(), HasSubstr("写 Kestrine_local.toml 失败："));
  EXPECT_EQ(state().token, kToken);
}

TEST_F(AccountTest, UnreachableServerGivesEachCommandsText) {
  settings.api_base = "http://127.0.0.1:" + std::to_string(launcher_test::closed_port());
  identity(kDeviceId, kUuid, "Studio-Mac\n");
  logged_in(true);
  EXPECT_EQ(login(*context, "alice", "pw").error(), "连不上服务器，请检查网络");
  EXPECT_EQ(check_bound(*context).error(), "连不上服务器");
  EXPECT_EQ(list_peers(*context).error(), "连不上服务器，请检查网络");
  EXPECT_EQ(restore_session(*context), Json(nullptr));
  EXPECT_EQ(state(), (State{"Alice", kToken, true, 2, true}));
}

TEST_F(AccountTest, WithoutAServerAddressTheTextSaysWhereTheLaunchersSettingsGo) {
  settings.api_base.clear();
  identity(kDeviceId, kUuid, "Studio-Mac\n");
  logged_in(true);
  const std::string file = layout->settings_file().string();
  struct Case {
    const char* name;
    std::optional<std::string> settings_file;
    std::string text;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, "启动器还没有设置文件，不知道连哪个服务器。请让管理员把设置文件放到 " + file},
      {"settings without a server", "SHARED_PASSWORD=Abcd1234Efgh5678\n",
       "启动器的设置文件里没有服务器地址（SERVER_HOST 或 API_BASE），请让管理员补上：" + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(layout->settings_file());
    if (c.settings_file) write(layout->settings_file(), *c.settings_file);
    EXPECT_EQ(login(*context, "alice", "pw").error(), c.text);
    EXPECT_EQ(check_bound(*context).error(), c.text);
    EXPECT_EQ(list_peers(*context).error(), c.text);
    EXPECT_EQ(rename_peer(*context, "222", "x").error(), c.text);
    EXPECT_EQ(restore_session(*context), Json(nullptr));
  }
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(state(), (State{"Alice", kToken, true, 2, true}));
}

TEST_F(AccountTest, RestoreSessionNeedsABoundTokenTheServerStillAccepts) {
  EXPECT_EQ(restore_session(*context), Json(nullptr));  // logged out: not even asked
  EXPECT_TRUE(server.seen().empty());

  logged_in(true);
  server.on("GET /api/user/info", {401, R"({"error":"expired"})", {}});
  EXPECT_EQ(restore_session(*context), Json(nullptr));
  EXPECT_EQ(state().token, kToken);  // kept: only logout forgets it
  EXPECT_FALSE(std::filesystem::exists(local_toml()));
}

TEST_F(AccountTest, ThisComputerIsKnownByItsIdsAndByNameOnlyWithoutThem) {
  struct Case {
    std::string name;
    std::string device_id;
    std::string uuid;
    std::string data;
    bool bound;
  };
  const std::string hw = b64(kUuid);
  const std::vector<Case> cases = {
      {"by device id", kDeviceId, kUuid, R"([{"id":"123456789"}])", true},
      {"by hardware id without a device id", "", kUuid, R"([{"id":"5","uuid":")" + hw + R"("}])", true},
      {"by name in any case when no id is known", "", "", R"([{"id":"5","info":{"device_name":"STUDIO-mac"}}])", true},
      {"a namesake is not this computer", kDeviceId, kUuid, R"([{"id":"5","info":{"device_name":"Studio-Mac"}}])", false},
      {"ids differ", kDeviceId, kUuid, R"([{"id":"1234567890","uuid":"x"}])", false},
      {"no data", kDeviceId, kUuid, "null", false},
      {"not objects", kDeviceId, kUuid, R"(["123456789",5])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    identity(c.device_id, c.uuid, "Studio-Mac.local\n");
    logged_in(false);
    server.on("GET /api/peers", {200, R"({"data":)" + c.data + "}", {}});
    EXPECT_EQ(check_bound(*context), Json(c.bound));
    EXPECT_EQ(state().bound, c.bound);
  }
}

TEST_F(AccountTest, CheckBoundFailuresNeverClearBound) {
  logged_in(true);
  server.on("GET /api/peers", {200, R"({"data":[{"id":"42"}]})", {}});
  EXPECT_EQ(check_bound(*context), Json(false));
  EXPECT_TRUE(state().bound);
  server.on("GET /api/peers", {401, "{}", {}});
  EXPECT_EQ(check_bound(*context).error(), "服务器返回 401 Unauthorized");
  server.on("GET /api/peers", {299, "{}", {}});
  EXPECT_EQ(check_bound(*context), Json(false));
  server.on("GET /api/peers", {200, "not json", {}});
  EXPECT_EQ(check_bound(*context).error(), "服务器返回格式不对");
  EXPECT_TRUE(state().bound);
}

TEST_F(AccountTest, MachineListKeepsGoodEntriesMarksThisComputerAndSortsByAliasOrName) {
  logged_in(true);
  identity("", kUuid, "Studio-Mac\n");
  server.on("GET /api/peers",
            {200, R"({"data":[{"id":"","info":{"device_name":"empty id"}},{"id":7},"junk",)"
                  R"({"id":"1","info":{"device_name":"Studio-Mac"}},)"
                  R"({"id":"2","uuid":")" + b64(kUuid) + R"(","info":{"device_name":"Beta","os":"Mac OS"}},)"
                  R"({"id":"3","info":{"device_name":"alpha"}},)"
                  R"({"id":"4","note":5},)"
                  R"({"id":"5","info":{"device_name":"aaa"}},)"
                  R"({"id":"6","info":{"device_name":"ALPHA"}}]})",
             {}});
  server.on("GET /api/ab", {200, R"({"data":{"peers":[{"id":"5","alias":"Zed"},{"id":"1","alias":7}]}})", {}});
  auto peers = list_peers(*context);
  ASSERT_TRUE(peers.has_value()) << peers.error();
  std::vector<std::string> order;
  for (const auto& peer : *peers) order.push_back(peer["id"].get<std::string>() + (peer["local"].get<bool>() ? "*" : ""));
  // "4" has no name: its empty key comes first; 3 and 6 tie and keep the server's order; the UUID match
  // wins over the earlier namesake.
  EXPECT_EQ(order, (std::vector<std::string>{"4", "3", "6", "2*", "1", "5"}));
  EXPECT_EQ((*peers)[0].dump(), R"({"id":"4","name":"","os":"","note":"","alias":"","local":false})");
}

TEST_F(AccountTest, MachineListSurvivesAnUnreadableBookAndReportsAnExpiredLogin) {
  logged_in(true);
  server.on("GET /api/peers", {200, R"({"data":[{"id":"1","info":{"device_name":"a"}}]})", {}});
  server.on("GET /api/ab", {500, R"({"error":"db down"})", {}});
  auto peers = list_peers(*context);
  ASSERT_TRUE(peers.has_value());
  EXPECT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0]["alias"], "");
  EXPECT_THAT(log.text(), HasSubstr("读取自定义名称失败（不影响列表）：db down"));

  server.on("GET /api/peers", {401, "{}", {}});
  EXPECT_EQ(list_peers(*context).error(), "登录已过期，请重新登录");
  server.on("GET /api/peers", {502, "bad gateway", {}});
  EXPECT_EQ(list_peers(*context).error(), "获取电脑列表失败");
  server.on("GET /api/peers", {200, "<html>", {}});
  EXPECT_EQ(list_peers(*context).error(), "服务器返回格式不对");
  server.on("GET /api/peers", {200, R"({"data":"nothing"})", {}});
  EXPECT_EQ(list_peers(*context), Json::array());
}

TEST_F(AccountTest, RenameRefusesBadArgumentsBeforeAnyRequest) {
  logged_in(true);
  std::string cjk40;
  for (int i = 0; i < 40; ++i) cjk40 += "名";
  for (const auto& [id, alias, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "x", "电脑 ID 不对"},
           {"12 34", "x", "电脑 ID 不对"},
           {"12.34", "x", "电脑 ID 不对"},
           {"../1", "x", "电脑 ID 不对"},
           {"123", cjk40 + "名", "名字太长了，请控制在 40 个字以内"},
       }) {
    EXPECT_EQ(rename_peer(*context, id, alias).error(), error) << id;
  }
  EXPECT_TRUE(server.seen().empty());

  server.on("GET /api/ab", {200, "", {}});
  server.on("POST /api/ab", {200, "{}", {}});
  EXPECT_TRUE(rename_peer(*context, "a-B_9", "  " + cjk40 + " ").has_value());
}

TEST_F(AccountTest, RenameNeverWritesBackSomethingThatIsNotTheBook) {
  logged_in(true);
  server.on("POST /api/ab", {200, "{}", {}});
  for (const std::string body : {"<html>502 Bad Gateway</html>", R"({"data":"{\"peers\":[{\"id\":\"1\"")",
                                 R"({"data":42})", R"({"data":[1]})", R"([{"peers":[]}])",
                                 R"({"data":"[1,2]"})"}) {
    SCOPED_TRACE(body);
    server.on("GET /api/ab", {200, body, {}});
    EXPECT_EQ(rename_peer(*context, "123", "x").error(), "地址簿格式不对");
  }
  EXPECT_TRUE(server.seen("POST", "/api/ab").empty());

  // Nested far deeper than any book: copying or writing it back would exhaust the stack.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  const std::string as_object = R"({"data":{"peers":)" + deep + "}}";
  const std::string as_text = R"({"data":"{\"peers\":)" + deep + R"(}"})";
  for (const std::string& body : {as_object, as_text}) {
    server.on("GET /api/ab", {200, body, {}});
    EXPECT_EQ(rename_peer(*context, "123", "x").error(), "地址簿格式不对");
  }
  EXPECT_TRUE(server.seen("POST", "/api/ab").empty());

  server.on("GET /api/ab", {404, R"({"error":"no such book"})", {}});
  EXPECT_EQ(rename_peer(*context, "123", "x").error(), "no such book");
  EXPECT_TRUE(server.seen("POST", "/api/ab").empty());
}

TEST_F(AccountTest, RenameStartsABookWhenTheAccountHasNone) {
  logged_in(true);
  server.on("POST /api/ab", {200, "{}", {}});
  for (const std::string body : {"", "{}", R"({"data":null})", R"({"data":""})"}) {
    SCOPED_TRACE(body);
    server.on("GET /api/ab", {200, body, {}});
    server.forget_seen();
    ASSERT_TRUE(rename_peer(*context, "123", "Mac").has_value());
    const auto writes = server.seen("POST", "/api/ab");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].body,
              R"({"data":"{\"peers\":[{\"alias\":\"Mac\",\"hostname\":\"\",\"id\":\"123\",\"platform\":\"\",)"
              R"(\"tags\":[],\"username\":\"\"}],\"tags\":[]}"})");
  }
}

TEST_F(AccountTest, RenameKeepsTheRestOfTheBookAndClearsAnAlias) {
  logged_in(true);
  server.on("GET /api/ab", {200, R"({"data":"{\"tags\":[\"home\"],\"peers\":[{\"id\":\"1\",\"alias\":\"Old\",\"tags\":[\"home\"],)"
                                 R"(\"updated_at\":\"2026\"},\"junk\",{\"id\":\"2\",\"created_at\":1}],\"x\":{\"b\":1,\"a\":2}}"})",
                            {}});
  // The reply echoes the token: it is masked in the log like every other reply.
  server.on("POST /api/ab", {500, std::string(R"({"error":"busy )") + kToken + "\"}", {}});
  EXPECT_EQ(rename_peer(*context, "1", "  ").error(), std::string("busy ") + kToken);
  const auto writes = server.seen("POST", "/api/ab");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, R"({"data":"{\"peers\":[{\"alias\":\"\",\"id\":\"1\",\"tags\":[\"home\"]},\"junk\",{\"id\":\"2\"}],)"
                            R"(\"tags\":[\"home\"],\"x\":{\"a\":2,\"b\":1}}"})");
  EXPECT_THAT(log.text(), HasSubstr("改名 1 → \"\"：POST /api/ab → 500 Internal Server Error {\"error\":\"busy <token>\"}"));
  EXPECT_THAT(log.text(), Not(HasSubstr(kToken)));
}

TEST_F(AccountTest, LoggedRepliesAreMaskedAndClipped) {
  logged_in(true);
  std::string long_body = R"({"data":[],"pad":")" + std::string(2000, 'x') + "\",\"t\":\"" + kToken + "\"}";
  server.on("GET /api/peers", {200, long_body, {}});
  server.on("GET /api/ab", {200, std::string(R"({"token":")") + kToken + "\"}", {}});
  ASSERT_TRUE(list_peers(*context).has_value());
  const auto entries = log.entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_THAT(entries[0], HasSubstr("获取电脑列表 → 200 OK：" + long_body.substr(0, 1200) + "…(截断)"));
  EXPECT_THAT(entries[1], HasSubstr("GET /api/ab → 200 OK：{\"token\":\"<token>\"}"));
}

TEST(AccountText, MaskClipAndApiError) {
  EXPECT_EQ(mask_token("a 12345678 b", "12345678"), "a 12345678 b");
  EXPECT_EQ(mask_token("123456789123456789-123456789", "123456789"), "<token><token>-<token>");
  EXPECT_EQ(mask_token("text", ""), "text");
  EXPECT_EQ(clip("abcdef", 3), "abc…(截断)");
  EXPECT_EQ(clip("abc", 3), "abc");
  std::string chinese;
  for (int i = 0; i < 700; ++i) chinese += "字";
  std::string kept;
  for (int i = 0; i < 600; ++i) kept += "字";
  EXPECT_EQ(clip(chinese, 600), kept + "…(截断)");
  EXPECT_EQ(api_error(R"({"error":""})", "fb"), "");
  EXPECT_EQ(api_error(R"({"error":"坏"})", "fb"), "坏");
  EXPECT_EQ(api_error(R"({"error":3})", "fb"), "fb");
  EXPECT_EQ(api_error(R"(["error"])", "fb"), "fb");
  EXPECT_EQ(api_error("<html>", "fb"), "fb");
}

}  // namespace
}  // namespace launcher
