#include <gtest/gtest.h>

#include "install_script.h"
#include "mac.h"
#include "prepare.h"
#include "recording_process_runner.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScriptExitCode, NumberInTheLastParentheses) {
  const std::pair<std::string, int> cases[] = {
      {"0:180: execution error: failed (4)", 4},
      {"execution error: User canceled. (-128)\n", -128},
      {"error (1) then (5))", 5},
      {"  (+3)  ", 3},
      {"no code here", -1},
      {"letters (abc)", -1},
      {"(4x)", -1},
      {"()", -1},
      {"(+-4)", -1},
      {"(99999999999)", -1},
      {"", -1},
  };
  for (const auto& [err, code] : cases) EXPECT_EQ(script_exit_code(err), code) << err;
}

TEST(ScriptExitCode, EachCodeHasItsText) {
  const std::pair<int, std::string> cases[] = {
      {2, "Kestrine 安装没有成功，请点重试；还不行请联系管理员"},
      {3, "Kestrine 服务器设置没有写进去，请点重试"},
      {4, "Kestrine 服务没有启动，请点重试；还不行请把「日志」发给管理员"},
      {5, "Kestrine 访问密码没有设置成功，请点重试"},
      {-128, "需要输入开机密码允许一次，才能完成安装，请点重试"},
      {-1, "Kestrine 安装/设置失败，请点重试；还不行请联系管理员"},
      {1, "Kestrine 安装/设置失败，请点重试；还不行请联系管理员"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(script_failure_text(code), text) << code;
}

// The preparation's decisions with every tool answered by the stand-in runner.
class PrepareTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    context.layout = Layout::rooted_at(root_);
    context.settings.server_host = "rs.example.test";
    context.settings.api_base = "http://rs.example.test:21114";
    context.settings.server_key = "key";
    context.settings.shared_password = "Abcd1234Efgh5678";
    context.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    sleeps.clear();
    log.clear();
    processes = std::make_unique<RecordingProcessRunner>();
    context.processes = processes.get();
    processes->on(mac::kId, ProcessResult{0, "501\n", ""});
    processes->on(mac::kOsascript, ProcessResult{0, "", ""});
  }

  struct Machine {
    bool installed = true;
    bool carried = true;
    bool same_build = true;
    std::uint32_t setup = 3;
    bool daemon_file = true;
    bool agent_file = true;
    std::vector<bool> server_running = {true};  // pgrep's answers in turn; the last one repeats
  };

  void lay_out(const Machine& m) {
    const Layout& l = context.layout;
    if (m.installed) write(l.kestrine_exe(), "product");
    if (m.installed) write(l.build_marker(), " 2.1.0\n");
    const fs::path resources = l.launcher_executable().parent_path().parent_path() / "Resources";
    if (m.carried) {
      write(resources / "kestrine-build.txt", m.same_build ? "2.1.0" : "2.2.0");
      write(resources / "Kestrine.app/Contents/MacOS/Kestrine", "carried");
    }
    if (m.setup > 0) save_state(l, State{"", "", false, m.setup, false});
    if (m.daemon_file) write(l.daemon_job_file(), "x");
    if (m.agent_file) write(l.agent_job_file(), "x");
    auto turn = std::make_shared<std::size_t>(0);
    const std::vector<bool> answers = m.server_running;
    // Later rules are asked first.
    processes->on(mac::kPgrep, ProcessResult{1, "", ""}, [turn](const ProcessCall&) { return ++*turn > 0; });
    processes->on(mac::kPgrep, ProcessResult{0, "", ""}, [turn, answers](const ProcessCall&) {
      const bool running = answers[std::min(*turn, answers.size() - 1)];
      if (running) ++*turn;
      return running;
    });
  }

  std::optional<std::string> script_run() const {
    for (const auto& call : processes->calls()) {
      if (call.program == mac::kOsascript) return call.args.back();
    }
    return std::nullopt;
  }
  bool restarted() const {
    for (const auto& call : processes->calls()) {
      if (call.program == mac::kLaunchctl && call.args[0] == "kickstart") return true;
    }
    return false;
  }

  std::vector<std::chrono::milliseconds> sleeps;
  Log log;
  PrepProgress prep;
  std::unique_ptr<RecordingProcessRunner> processes;
  CommandContext context{Layout::rooted_at("/"), {}, &log, &prep, nullptr, nullptr, {}};
};

TEST_F(PrepareTest, DecidesWhetherToRunTheScriptAndWhetherToCopy) {
  struct Case {
    const char* name;
    Machine machine;
    bool script;
    bool copy;
    bool restart;
  };
  const Case cases[] = {
      {"all in place", {}, false, false, false},
      {"server down, back after restart", {.server_running = {false, true}}, false, false, true},
      {"server down, not back after restart", {.server_running = {false}}, true, false, true},
      {"setup 2", {.setup = 2}, true, false, false},
      {"no state file", {.setup = 0}, true, false, false},
      {"other build", {.same_build = false}, true, true, false},
      {"daemon job missing", {.daemon_file = false}, true, false, false},
      {"agent job missing", {.agent_file = false}, true, false, false},
      {"not installed", {.installed = false}, true, true, false},
      {"installed, no carried copy, setup 2", {.carried = false, .setup = 2}, true, false, false},
      {"installed, no carried copy, all in place", {.carried = false}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    lay_out(c.machine);
    ASSERT_TRUE(mac::prepare(context).has_value());
    const auto script = script_run();
    EXPECT_EQ(script.has_value(), c.script);
    if (script) {
      EXPECT_EQ(script->find(" ditto ") != std::string::npos, c.copy);
    }
    EXPECT_EQ(restarted(), c.restart);
    EXPECT_EQ(prep.step(), 4);
    EXPECT_EQ(prep.text(), prepare_text::kReady);
  }
}

TEST_F(PrepareTest, RestartWaitsTwoSecondsBeforeAskingAgain) {
  lay_out({.server_running = {false, true}});
  ASSERT_TRUE(mac::prepare(context).has_value());
  EXPECT_FALSE(script_run().has_value());
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2s, 4s}));
  EXPECT_NE(log.text().find("已安装=true，需要更新=false，需要安装/设置=false"), std::string::npos);
}

TEST_F(PrepareTest, ShortPathLogsAndEndsReady) {
  lay_out({});
  ASSERT_TRUE(mac::prepare(context).has_value());
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 4u) << log.text();
  EXPECT_NE(entries[0].find(prepare_text::kChecking), std::string::npos);
  EXPECT_NE(entries[1].find("已安装=true，需要更新=false，需要安装/设置=false"), std::string::npos);
  EXPECT_NE(entries[2].find(prepare_text::kWaiting), std::string::npos);
  EXPECT_NE(entries[3].find(prepare_text::kReady), std::string::npos);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{4s});
}

TEST_F(PrepareTest, NothingInstalledAndNothingCarriedFailsWithoutPrompt) {
  lay_out({.installed = false, .carried = false});
  auto result = mac::prepare(context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), prepare_text::kNoCarriedCopy);
  EXPECT_EQ(prep.text(), prepare_text::kNoCarriedCopy);
  EXPECT_EQ(prep.step(), 0);
  EXPECT_FALSE(script_run().has_value());
}

TEST_F(PrepareTest, NoSharedPasswordIsRefusedBeforeAnythingIsChangedOrPrompted) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed, setup 1" : "fresh machine");
    TearDown();
    SetUp();
    context.settings.shared_password.clear();
    lay_out({.installed = installed, .setup = installed ? 1u : 0u});
    auto result = mac::prepare(context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kNoSharedPasswordText);
    EXPECT_EQ(prep.text(), kNoSharedPasswordText);
    EXPECT_EQ(prep.step(), 0);
    EXPECT_TRUE(processes->calls().empty());
    EXPECT_FALSE(fs::exists(*context.layout.home() / "Library/Preferences/com.morvale.Kestrine/Kestrine2.toml"));
  }
}

TEST_F(PrepareTest, ThePasswordReachesTheScriptInAPrivateFileNeverAsAnArgument) {
  lay_out({.installed = false});
  const std::string password = context.settings.shared_password;
  struct Seen {
    bool exists = false;
    std::string content;
    fs::perms file_mode{};
    fs::perms folder_mode{};
  } seen;
  fs::path file;
  processes->on(mac::kOsascript, ProcessResult{0, "", ""}, [&](const ProcessCall& call) {
    // The script names the file it reads; look at it while the prompt would be up.
    const std::string& script = call.args.back();
    const auto at = script.find("read -r pw < '");
    if (at == std::string::npos) return true;
    const auto start = at + std::string("read -r pw < '").size();
    file = script.substr(start, script.find('\'', start) - start);
    seen.exists = fs::exists(file);
    seen.content = read(file);
    seen.file_mode = fs::status(file).permissions() & fs::perms::all;
    seen.folder_mode = fs::status(file.parent_path()).permissions() & fs::perms::all;
    return true;
  });
  ASSERT_TRUE(mac::prepare(context).has_value()) << log.text();
  ASSERT_FALSE(file.empty()) << *script_run();
  EXPECT_TRUE(seen.exists);
  EXPECT_EQ(seen.content, password + "\n");
  EXPECT_EQ(seen.file_mode, fs::perms(0600));
  EXPECT_EQ(seen.folder_mode, fs::perms(0700));
  EXPECT_EQ(file.parent_path(), *context.layout.launcher_folder());
  EXPECT_EQ(file.filename().string().rfind(kSetupPasswordPrefix, 0), 0u);
  // Gone once the script has run; and no process was handed the password.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_FALSE(processes->calls().empty());
  for (const auto& call : processes->calls()) {
    for (const auto& arg : call.args) EXPECT_EQ(arg.find(password), std::string::npos) << call.program;
  }
}

TEST_F(PrepareTest, AFailedScriptRemovesThePasswordFileToo) {
  lay_out({.setup = 1});
  processes->on(mac::kOsascript, ProcessResult{1, "", "0:180: execution error: User canceled. (-128)"});
  ASSERT_FALSE(mac::prepare(context).has_value());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(*context.layout.launcher_folder())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"state.json"});
}

TEST_F(PrepareTest, UserIdThatIsNotDigitsStopsBeforeAnyScript) {
  for (const char* answer : {"501; reboot\n", "\n", "abc"}) {
    SCOPED_TRACE(answer);
    TearDown();
    SetUp();
    RecordingProcessRunner scripted;
    scripted.on(mac::kId, ProcessResult{0, answer, ""});
    context.processes = &scripted;
    lay_out({.installed = false, .setup = 0});
    auto result = mac::prepare(context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), prepare_text::kGeneralFailure);
    EXPECT_EQ(prep.step(), 1);
    for (const auto& call : scripted.calls()) EXPECT_NE(call.program, mac::kOsascript);
    EXPECT_EQ(load_state(context.layout).setup, 0u);
  }
}

TEST_F(PrepareTest, NoHomeFolderFailsAtTheInstallingStep) {
  context.layout = Layout::rooted_without_home(root_);
  lay_out({.installed = false});
  auto result = mac::prepare(context);
  // Without a home the user's options cannot be written, which is reported first.
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(script_run().has_value());
}

TEST_F(PrepareTest, SuccessStoresSetupAndInstalledByUsOnlyWhenTheProductWasMissing) {
  lay_out({.installed = false});
  ASSERT_TRUE(mac::prepare(context).has_value());
  EXPECT_EQ(load_state(context.layout), (State{"", "", false, 3, true}));

  TearDown();
  SetUp();
  lay_out({.setup = 1});
  ASSERT_TRUE(mac::prepare(context).has_value());
  EXPECT_EQ(load_state(context.layout), (State{"", "", false, 3, false}));
}

TEST_F(PrepareTest, ScriptFailureKeepsStepOneAndShowsTheCodesText) {
  lay_out({.setup = 1});
  RecordingProcessRunner scripted;
  scripted.on(mac::kId, ProcessResult{0, "501\n", ""});
  scripted.on(mac::kOsascript, ProcessResult{1, "", "0:180: execution error: (3)"});
  context.processes = &scripted;
  auto result = mac::prepare(context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), prepare_text::kOptionsFailed);
  EXPECT_EQ(prep.step(), 1);
  EXPECT_EQ(prep.text(), prepare_text::kOptionsFailed);
  EXPECT_NE(log.text().find("安装/设置脚本退出码 3"), std::string::npos);
  EXPECT_EQ(load_state(context.layout).setup, 1u);
}

TEST_F(PrepareTest, StopServiceIsDroppedFromTheUserSettings) {
  lay_out({.setup = 1});
  const fs::path toml = *context.layout.home() / "Library/Preferences/com.morvale.Kestrine/Kestrine2.toml";
  write(toml, "# mine\n[options]\nstop-service = \"Y\"\nother = \"1\"\n");
  ASSERT_TRUE(mac::prepare(context).has_value());
  const std::string text = read(toml);
  EXPECT_EQ(text.find("stop-service"), std::string::npos);
  EXPECT_NE(text.find("# mine\n[options]\nother = \"1\"\n"), std::string::npos) << text;
}

TEST_F(PrepareTest, EnsureKestrineWritesTheOptionsAndAnswersFalse) {
  auto missing = ensure_kestrine(context);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "没有找到 Kestrine，请先安装官方 Kestrine 客户端");
  write(context.layout.kestrine_exe(), "product");
  EXPECT_EQ(ensure_kestrine(context).value(), Json(false));
  const std::string text = read(*context.layout.home() / "Library/Preferences/com.morvale.Kestrine/Kestrine2.toml");
  EXPECT_NE(text.find("rs.example.test"), std::string::npos);
}

}  // namespace
}  // namespace launcher
