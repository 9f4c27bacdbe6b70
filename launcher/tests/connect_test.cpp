#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <memory>
#include <optional>

#include "account_client.h"
#include "commands.h"
#include "connect.h"
#include "fake_account_server.h"
#include "installed_product.h"
#include "product_settings.h"
#include "recording_process_runner.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kToken[] = "tok-7f3a9c1e5b2d4680aa";
constexpr char kPassword[] = "Ab3dEf6hIj9kLm2n";

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A logged-in user whose product already holds the login, changed 60 s ago; the product is installed and
// the account server is a fake on 127.0.0.1 that accepts the token.
class ConnectTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    layout.emplace(Layout::rooted_at(root_));
    settings.server_host = "rs.example.net";
    settings.server_key = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
    settings.api_base = server.base();
    settings.shared_password = kPassword;
    exe = layout->kestrine_exe().string();
    write(exe, "#!/bin/sh\n");
    writer = std::make_unique<KestrineLoginWriter>(*layout);
    ASSERT_TRUE(save_state(*layout, {"Alice", kToken, true, 3, false}));
    ASSERT_TRUE(write_kestrine_login(*layout, "Alice", kToken));
    login_changed_ago(60s);
    server.on("GET /api/user/info", {200, R"({"name":"Alice"})", {}});
    rebuild();
  }

  void rebuild() {
    context.emplace(CommandContext{*layout, settings, &log, &prep, &processes, writer.get(),
                                   [this](std::chrono::milliseconds d) { sleeps.push_back(d); }});
  }

  void login_changed_ago(std::chrono::seconds age) {
    std::filesystem::last_write_time(*login_marker(*layout), std::filesystem::file_time_type::clock::now() - age);
  }

  void script_ps(const std::string& out) { processes.on(kPsTool, ProcessResult{0, out, ""}); }

  CommandResult connect_via_dispatcher(const Json& args) {
    CommandDispatcher dispatcher(command_table(*context));
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.invoke("connect", args, [&answer](CommandResult r) { answer.set_value(std::move(r)); }));
    return future.get();
  }

  std::vector<ProcessCall> calls_of(const std::string& program) const {
    std::vector<ProcessCall> out;
    for (auto& call : processes.calls()) {
      if (call.program == program) out.push_back(call);
    }
    return out;
  }
  std::vector<std::string> killed() const {
    std::vector<std::string> out;
    for (auto& call : calls_of(kKillTool)) out.push_back(call.args.at(0));
    return out;
  }

  std::filesystem::path prefs() const { return root_ / "home/Library/Preferences/com.morvale.Kestrine"; }
  std::filesystem::path peer_file(const std::string& id) const { return prefs() / "peers" / (id + ".toml"); }

  launcher_test::FakeAccountServer server;
  std::optional<Layout> layout;
  LauncherSettings settings;
  std::string exe;
  Log log;
  PrepProgress prep;
  RecordingProcessRunner processes;
  std::unique_ptr<KestrineLoginWriter> writer;
  std::vector<std::chrono::milliseconds> sleeps;
  std::optional<CommandContext> context;
};

TEST_F(ConnectTest, EndToEndStoresOptionsEndsStaleWindowsAndStartsTheProduct) {
  script_ps("  101 03:00 " + exe + " --connect 111\n" +          // older than the login: ended
            "  102 00:30 " + exe + "\n" +                        // younger: kept
            "  103 1-02:03:04 " + exe + " --server\n" +          // the product's server: never
            "  104 10:00 " + exe + " --cm\n" +                   // connection manager: never
            "  105 10:00 " + exe + " --tray\n" +
            "  106 10:00 " + exe + " --service\n" +
            "  107 05:00 /usr/bin/other " + exe + "\n" +          // not the product
            "  108 10:00 " + exe + "Helper\n" +                  // another program beside it
            "  109 ab:cd " + exe + "\n" +                        // unreadable time
            "  110 1-02:03:04 " + exe + "   --rdp   222\n" +      // a day old: ended
            "  111 10:00\n" +                                    // too few words
            "  112 01:01 " + exe);                               // 61 s, no line break at the end
  processes.on(kKillTool, ProcessResult{1, "", "No such process"},
               [](const ProcessCall& call) { return call.args == std::vector<std::string>{"112"}; });

  auto answer = connect_via_dispatcher(
      {{"id", "123456789"}, {"relay", true}, {"stretch", true}, {"rdp", true}, {"split", true}, {"privacy", true}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));

  // The per-peer file: new, private, entries in order with [options] last.
  EXPECT_EQ(read(peer_file("123456789")),
            "view_style = \"stretch\"\n"
            "privacy_mode = true\n"
            "displays_as_individual_windows = \"Y\"\n"
            "use_all_my_displays_for_the_remote_session = \"Y\"\n"
            "[options]\n"
            "collapse_toolbar = \"Y\"\n");
  EXPECT_EQ(mode_of(peer_file("123456789")), 0600u);
  EXPECT_EQ(mode_of(prefs() / "peers"), 0700u);
  // Server options ensured, login kept in the product.
  EXPECT_THAT(read(prefs() / "Kestrine2.toml"), HasSubstr("custom-rendezvous-server = \"rs.example.net\""));
  EXPECT_THAT(read(prefs() / "Kestrine_local.toml"), HasSubstr(std::string("access_token = \"") + kToken + "\""));

  const auto checks = server.seen("GET", "/api/user/info");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].authorization, std::string("Bearer ") + kToken);

  const auto ps = calls_of(kPsTool);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].args, (std::vector<std::string>{"-x", "-o", "pid=,etime=,command="}));
  EXPECT_THAT(killed(), ElementsAre("101", "110", "112"));
  EXPECT_THAT(sleeps, ElementsAre(1000ms));

  const auto started = calls_of(exe);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"--rdp", "123456789", "--password", kPassword, "--relay"}));
  // The product is started last.
  EXPECT_EQ(processes.calls().back().program, exe);

  const auto lines = log.text();
  EXPECT_THAT(lines, HasSubstr("Kestrine 开着旧的登录，已自动关掉重开"));
  EXPECT_THAT(lines, HasSubstr("连接 123456789（relay=true，rdp=true），已带上共用访问密码"));
  EXPECT_THAT(lines, Not(HasSubstr(kPassword)));
  EXPECT_THAT(lines, Not(HasSubstr(kToken)));
}

TEST_F(ConnectTest, ExistingPeerFileKeepsEverythingElse) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"# remembered by the product\n"
       "view_style = \"adaptive\"  # old\n"
       "foreign = 1\n"
       "privacy_mode = true\n"
       "\n"
       "# display options\n"
       "[options]\n"
       "zoom = \"2\"\n",
       "# remembered by the product\n"
       "view_style = \"stretch\"\n"
       "foreign = 1\n"
       "privacy_mode = false\n"
       "displays_as_individual_windows = \"\"\n"
       "use_all_my_displays_for_the_remote_session = \"\"\n"
       "\n"
       "# display options\n"
       "[options]\n"
       "zoom = \"2\"\n"
       "collapse_toolbar = \"Y\"\n"},
      // Only sections: the new keys go above the section and its comment.
      {"# display options\n[options]\ncollapse_toolbar = 'N'\n[other]\nx = 1",
       "view_style = \"stretch\"\nprivacy_mode = false\ndisplays_as_individual_windows = \"\"\n"
       "use_all_my_displays_for_the_remote_session = \"\"\n"
       "# display options\n[options]\ncollapse_toolbar = \"Y\"\n[other]\nx = 1"},
      // An inline options table keeps its entries.
      {"options = { zoom = \"2\" }\n",
       "view_style = \"stretch\"\nprivacy_mode = false\ndisplays_as_individual_windows = \"\"\n"
       "use_all_my_displays_for_the_remote_session = \"\"\n[options]\nzoom = \"2\"\ncollapse_toolbar = \"Y\"\n"},
  };
  for (const Case& c : cases) {
    write(peer_file("42"), c.before);
    std::filesystem::permissions(peer_file("42"), std::filesystem::perms(0640));
    ASSERT_TRUE(store_display_options(*layout, {"42", false, true, false, false, false}));
    EXPECT_EQ(read(peer_file("42")), c.after) << c.before;
    EXPECT_EQ(mode_of(peer_file("42")), 0640u);
  }
}

TEST_F(ConnectTest, UnusablePeerFileIsLoggedAndTheProductStillStarts) {
  const std::vector<std::string> files = {"view_style = [\n", "options = 'plain'\n", "[view_style]\nx = 1\n"};
  for (const std::string& text : files) {
    write(peer_file("42"), text);
    log.clear();
    processes.clear_calls();
    auto answer = connect(*context, {"42", false, false, false, false, false});
    ASSERT_TRUE(answer.has_value()) << text;
    EXPECT_EQ(read(peer_file("42")), text);
    EXPECT_THAT(log.text(), HasSubstr("画面显示方式没有写进去：")) << text;
    EXPECT_EQ(calls_of(exe).size(), 1u);
    EXPECT_EQ(calls_of(exe)[0].args, (std::vector<std::string>{"--connect", "42", "--password", kPassword}));
  }
  // A folder where the file should be.
  std::filesystem::create_directories(peer_file("43"));
  ASSERT_TRUE(connect(*context, {"43", false, false, false, false, false}).has_value());
  EXPECT_THAT(log.text(), HasSubstr("画面显示方式没有写进去："));
}

TEST_F(ConnectTest, RejectedLoginStartsNothing) {
  // The product's copy differs: it must not be rewritten either.
  ASSERT_TRUE(write_kestrine_login(*layout, "Bob", "another-token-123"));
  const std::string product_login = read(prefs() / "Kestrine_local.toml");
  script_ps("  101 03:00 " + exe + "\n");
  server.on("GET /api/user/info", {401, R"({"error":"Unauthorized"})", {}});

  auto answer = connect_via_dispatcher(
      {{"id", "123456789"}, {"relay", false}, {"stretch", false}, {"rdp", false}, {"split", false}, {"privacy", false}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "登录已过期，请点「切换账号」重新登录");
  EXPECT_THAT(log.text(), HasSubstr("登录已过期（401）"));
  EXPECT_TRUE(processes.calls().empty());
  EXPECT_EQ(read(prefs() / "Kestrine_local.toml"), product_login);
}

TEST_F(ConnectTest, OtherAnswersAndAnUnreachableServerDoNotStopTheSession) {
  server.on("GET /api/user/info", {500, "oops", {}});
  ASSERT_TRUE(connect(*context, {"7", false, false, false, false, false}).has_value());
  settings.api_base = "http://127.0.0.1:" + std::to_string(launcher_test::closed_port());
  rebuild();
  ASSERT_TRUE(connect(*context, {"7", true, false, false, false, false}).has_value());
  const auto started = calls_of(exe);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].args, (std::vector<std::string>{"--connect", "7", "--password", kPassword, "--relay"}));
}

TEST_F(ConnectTest, BadIdsAreRefusedBeforeAnythingHappens) {
  for (const std::string id : {"", "12 3", " 123", "../x", "a/b", "a.b", "１２３", "--server", "-x", "-x y"}) {
    auto answer = connect(*context, {id, false, false, false, false, false});
    ASSERT_FALSE(answer.has_value()) << id;
    EXPECT_EQ(answer.error(), "电脑 ID 不对") << id;
  }
  EXPECT_FALSE(std::filesystem::exists(prefs() / "peers"));
  EXPECT_TRUE(processes.calls().empty());
  EXPECT_TRUE(server.seen("GET", "/api/user/info").empty());
  // Letters, digits, "-" and "_" are all fine.
  EXPECT_TRUE(connect(*context, {"Ab-9_z", false, false, false, false, false}).has_value());
}

TEST_F(ConnectTest, MissingProductOrPasswordFailsClearly) {
  std::filesystem::remove(exe);
  auto answer = connect(*context, {"7", false, false, false, false, false});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kKestrineMissingText);

  write(exe, "");
  settings.shared_password.clear();
  rebuild();
  answer = connect(*context, {"7", false, false, false, false, false});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kNoSharedPasswordText);
  EXPECT_FALSE(std::filesystem::exists(prefs() / "peers"));
  EXPECT_TRUE(processes.calls().empty());
}

TEST_F(ConnectTest, ProductThatCannotStartIsReported) {
  processes.on(exe, tl::unexpected(std::string("Permission denied")));
  auto answer = connect(*context, {"7", false, false, false, false, false});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "启动 Kestrine 失败：Permission denied");
  EXPECT_THAT(log.text(), HasSubstr("启动 Kestrine 失败：Permission denied"));
}

TEST_F(ConnectTest, FreshLoginEndsEveryOlderWindowAndNoMarkerEndsNone) {
  // A login that changes now moves the marker: every window older than that goes.
  ASSERT_TRUE(save_state(*layout, {"Alice", "a-newer-token-456", true, 3, false}));
  script_ps("  101 00:02 " + exe + "\n");
  ASSERT_TRUE(connect(*context, {"7", false, false, false, false, false}).has_value());
  EXPECT_THAT(killed(), ElementsAre("101"));

  // Without a home folder there is no marker (and nothing else to write): nothing is ended.
  processes.clear_calls();
  layout.emplace(Layout::rooted_without_home(root_));
  rebuild();
  ASSERT_TRUE(connect(*context, {"7", false, false, false, false, false}).has_value());
  EXPECT_TRUE(calls_of(kPsTool).empty());
  EXPECT_TRUE(killed().empty());
  EXPECT_EQ(calls_of(exe).size(), 1u);
}

TEST_F(ConnectTest, MarkerInTheFutureEndsNothing) {
  std::filesystem::last_write_time(*login_marker(*layout), std::filesystem::file_time_type::clock::now() + 1h);
  script_ps("  101 03:00 " + exe + "\n");
  ASSERT_TRUE(connect(*context, {"7", false, false, false, false, false}).has_value());
  EXPECT_TRUE(calls_of(kPsTool).empty());
  EXPECT_TRUE(sleeps.empty());
}

TEST(ElapsedTime, ReadsPsTimes) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"03:00", 180},   {"00:30", 30},          {"1-02:03:04", 93784}, {"02:03:04", 7384},
      {"59", 59},       {"10-00:00:00", 864000}, {"", std::nullopt},    {"ab:cd", std::nullopt},
      {"-1:00", std::nullopt}, {"1-", std::nullopt}, {"+5:00", std::nullopt}, {"1:-5", std::nullopt},
      {"1::2", std::nullopt},  {"1-2-3", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(elapsed_seconds(text), seconds) << text;
}

TEST(ProcessLines, SplitAtRunsOfWhiteSpace) {
  const auto line = split_process_line("\t 42  1-00:00:01   /a/b   --x\t y ");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->pid, "42");
  EXPECT_EQ(line->elapsed, "1-00:00:01");
  EXPECT_EQ(line->command, "/a/b --x y");
  EXPECT_FALSE(split_process_line("42 00:01").has_value());
  EXPECT_FALSE(split_process_line("   ").has_value());
}

}  // namespace
}  // namespace launcher
