#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "admin_stand_in.h"
#include "install_script.h"
#include "mac.h"
#include "prepare.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The whole preparation with the generated script really run: the osascript stand-in runs it with
// /bin/sh as the current user, the macOS tools are logging stand-ins, and the layout puts /Applications,
// /Library and /var/root inside the sandbox. The product itself is a small script that stores options
// and accepts the password.
class InstallSandboxTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    tools = root_ / "tools";
    ASSERT_TRUE(write_stand_in_tools(tools).has_value());
    context.layout = Layout::rooted_at(root_ / "mac").with_tool_folder(tools);
    // What every Mac has.
    fs::create_directories(context.layout.daemon_job_file().parent_path());
    fs::create_directories(context.layout.agent_job_file().parent_path());
    context.settings.server_host = "rs.example.test";
    context.settings.api_base = "http://rs.example.test:21114";
    context.settings.server_key = "ab'cd=";
    context.settings.shared_password = "Abcd1234Efgh5678";
    context.sleep = [](std::chrono::milliseconds) {};
    others.on(mac::kId, ProcessResult{0, "501\n", ""});
    admin = std::make_unique<AdminScriptStandIn>(
        others, tools, std::vector<std::string>{"STANDIN_WATCH=" + context.layout.progress_file().string()});
    admin->on_run([this](const std::string& script) {
      scripts_run.push_back(script);
      seen_at_run = {context.prep->step(), context.prep->text()};
      status_at_run = get_prepare_status(context).value();
    });
    context.processes = admin.get();
    carry_product("2.1.0", "new");
  }

  fs::path resources() const { return context.layout.launcher_executable().parent_path().parent_path() / "Resources"; }

  // A product bundle whose executable remembers options and answers the password.
  void make_product(const fs::path& app, const std::string& flavour) {
    const fs::path store = root_ / "product-options";
    write(app / "Contents/MacOS/Kestrine",
          "#!/bin/sh\n"
          "store='" + store.string() + "'\n"
          "case \"$1\" in\n"
          "--option) if [ $# -ge 3 ]; then mkdir -p \"$store\"; v=\"$3\"; [ -e \"$store/../mangle\" ] && v=x;\n"
          "  printf '%s\\n' \"$v\" > \"$store/$2\"; echo \"$2 progress=$(cat '" +
              context.layout.progress_file().string() + "')\" >> \"$store/../product.log\";\n"
          "  else echo banner; cat \"$store/$2\"; fi ;;\n"
          "--password) printf '%s\\n' \"$2\" > \"$store/../password.received\";\n"
          "  [ -e \"$store/../refuse-password\" ] || echo 'Done!' ;;\n"
          "esac\n");
    fs::permissions(app / "Contents/MacOS/Kestrine", fs::perms::owner_all);
    write(app / "Contents/MacOS/service", flavour);
  }
  void carry_product(const std::string& build, const std::string& flavour) {
    make_product(resources() / "Kestrine.app", flavour);
    write(resources() / "kestrine-build.txt", build + "\n");
  }
  void install_old_product() {
    make_product(context.layout.kestrine_app(), "old");
    write(context.layout.build_marker(), "2.0.0");
  }

  CommandResult prepare() {
    CommandDispatcher dispatcher(command_table(context));
    std::promise<CommandResult> answer;
    EXPECT_TRUE(dispatcher.invoke("prepare_kestrine", Json::object(), [&](CommandResult r) { answer.set_value(r); }));
    return answer.get_future().get();
  }
  std::string calls() const { return read(tools / "calls.log"); }
  std::string installed_flavour() const { return read(context.layout.service_exe()); }

  fs::path tools;
  Log log;
  PrepProgress prep;
  StandInProcessRunner others;
  std::unique_ptr<AdminScriptStandIn> admin;
  std::pair<int, std::string> seen_at_run{-1, ""};
  std::vector<std::string> scripts_run;
  Json status_at_run;
  CommandContext context{Layout::rooted_at("/"), {}, &log, &prep, nullptr, nullptr, {}};
};

TEST_F(InstallSandboxTest, FreshInstallPutsEverythingInPlace) {
  const auto result = prepare();
  ASSERT_TRUE(result.has_value()) << result.error() << "\n" << log.text() << "\n" << calls();
  EXPECT_EQ(result.value(), Json(nullptr));
  const Layout& l = context.layout;

  EXPECT_EQ(installed_flavour(), "new");
  EXPECT_EQ(read(l.build_marker()), "2.1.0");
  EXPECT_FALSE(fs::exists(l.kestrine_app().string() + ".new"));
  EXPECT_FALSE(fs::exists(l.kestrine_app().string() + ".old"));
  EXPECT_EQ(read(l.daemon_job_file()), daemon_job_definition(l));
  EXPECT_EQ(read(l.agent_job_file()), agent_job_definition(l));
  EXPECT_EQ(fs::status(l.daemon_job_file()).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_TRUE(fs::exists(l.root_settings_folder() / "Kestrine2.toml"));

  // Each option was set and read back intact, a single quote included, once the script had reached 3.
  EXPECT_EQ(read(root_ / "product-options/key"), "ab'cd=\n");
  EXPECT_EQ(read(root_ / "product.log"),
            "custom-rendezvous-server progress=3\nrelay-server progress=3\napi-server progress=3\nkey progress=3\n");

  // The tools in order; the jobs were loaded after the script wrote step 2.
  const std::string log_text = calls();
  const std::string server = server_command_line(l);
  const std::vector<std::string> expected_order = {
      "ditto " + resources().string() + "/Kestrine.app " + l.kestrine_app().string() + ".new",
      "launchctl bootout gui/501/com.morvale.Kestrine_server",
      "pkill -x Kestrine",
      "xattr -dr com.apple.quarantine " + l.kestrine_app().string(),
      "tccutil reset ScreenCapture com.morvale.kestrine",
      "tccutil reset ListenEvent com.morvale.kestrine",
      "chown root:wheel " + l.daemon_job_file().string() + " " + l.agent_job_file().string() + " [watch=2]",
      "launchctl bootstrap system " + l.daemon_job_file().string() + " [watch=2]",
      "launchctl bootstrap gui/501 " + l.agent_job_file().string() + " [watch=2]",
      "pgrep -f " + server + " [watch=2]",
  };
  std::size_t at = 0;
  for (const auto& expected : expected_order) {
    const auto found = log_text.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\n--- in ---\n" << log_text;
    at = found + expected.size();
  }

  // Steps: 1 while the prompt is up (the file not written yet), then the script's 3, then 4 and ready.
  EXPECT_EQ(seen_at_run, (std::pair<int, std::string>{1, prepare_text::kInstalling}));
  EXPECT_EQ(status_at_run["step"], 1);
  EXPECT_EQ(read(l.progress_file()), "3\n");
  EXPECT_EQ(reported_prepare_step(1, l.progress_file()), 3);
  EXPECT_EQ(prep.step(), 4);
  EXPECT_EQ(get_prepare_status(context).value()["text"], prepare_text::kReady);
  EXPECT_EQ(load_state(l), (State{"", "", false, 3, true}));

  // The next preparation finds everything in place and asks for no password.
  others.on(mac::kPgrep, ProcessResult{0, "", ""});
  fs::remove(tools / "calls.log");
  seen_at_run = {-1, ""};
  ASSERT_TRUE(prepare().has_value());
  EXPECT_EQ(seen_at_run.first, -1);
  EXPECT_FALSE(fs::exists(tools / "calls.log"));
}

TEST_F(InstallSandboxTest, ThePasswordReachesTheProductButNoArgumentOfThePromptOrTheTools) {
  const std::string password = context.settings.shared_password;
  ASSERT_TRUE(prepare().has_value()) << log.text() << "\n" << calls();
  // The product got it, through its own switch.
  EXPECT_EQ(read(root_ / "password.received"), password + "\n");
  // The prompt's arguments (the script text, also the shell's) and every tool the script ran did not.
  ASSERT_EQ(scripts_run.size(), 1u);
  EXPECT_EQ(scripts_run[0].find(password), std::string::npos);
  EXPECT_FALSE(calls().empty());
  EXPECT_EQ(calls().find(password), std::string::npos) << calls();
  EXPECT_EQ(log.text().find(password), std::string::npos);
  // Nothing of it stays on disk.
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "mac")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read(entry.path()).find(password), std::string::npos) << entry.path();
  }
}

TEST_F(InstallSandboxTest, UpdateReplacesTheOldProduct) {
  install_old_product();
  save_state(context.layout, State{"", "", false, 3, false});
  ASSERT_TRUE(prepare().has_value()) << log.text();
  EXPECT_EQ(installed_flavour(), "new");
  EXPECT_EQ(read(context.layout.build_marker()), "2.1.0");
  EXPECT_EQ(load_state(context.layout), (State{"", "", false, 3, false}));
  EXPECT_NE(log.text().find("已安装=true，需要更新=true，需要安装/设置=true"), std::string::npos);
}

TEST_F(InstallSandboxTest, FailingCopyLeavesTheOldProductInPlace) {
  install_old_product();
  write(tools / "fail-ditto", "");
  const auto result = prepare();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), prepare_text::kCopyFailed);
  EXPECT_EQ(installed_flavour(), "old");
  EXPECT_EQ(read(context.layout.build_marker()), "2.0.0");
  EXPECT_FALSE(fs::exists(context.layout.kestrine_app().string() + ".new"));
  // Nothing of the running product was stopped for a copy that never completed.
  EXPECT_EQ(calls().find("launchctl"), std::string::npos) << calls();
  EXPECT_EQ(calls().find("pkill"), std::string::npos);
  EXPECT_NE(log.text().find("安装/设置脚本退出码 2"), std::string::npos);
  EXPECT_EQ(prep.text(), prepare_text::kCopyFailed);
  EXPECT_EQ(load_state(context.layout).setup, 0u);
}

TEST_F(InstallSandboxTest, EachScriptFailureGivesItsText) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"carried copy without an executable",
       [&] { fs::remove(resources() / "Kestrine.app/Contents/MacOS/Kestrine"); }, 2, prepare_text::kCopyFailed},
      {"option does not read back", [&] { write(root_ / "mangle", ""); }, 3, prepare_text::kOptionsFailed},
      {"job file cannot be written",
       [&] { fs::create_directories(context.layout.daemon_job_file()); }, 4, prepare_text::kServiceFailed},
      {"server process never appears",
       [&] { write(tools / "launchctl", "#!/bin/sh\nexit 0\n"); fs::permissions(tools / "launchctl", fs::perms::owner_all); },
       4, prepare_text::kServiceFailed},
      {"password refused", [&] { write(root_ / "refuse-password", ""); }, 5, prepare_text::kPasswordFailed},
      {"prompt cancelled", [&] { admin->cancel_next_prompt(); }, -128, prepare_text::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    const auto result = prepare();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(prep.text(), c.text);
    EXPECT_EQ(prep.step(), 1);
    EXPECT_NE(log.text().find("安装/设置脚本退出码 " + std::to_string(c.code)), std::string::npos) << log.text();
    EXPECT_EQ(load_state(context.layout).setup, 0u);
  }
}

TEST_F(InstallSandboxTest, ProgressIsWrittenAsTheUserNeverThroughALink) {
  const std::string script = [&] {
    InstallScriptInputs in;
    in.uid = "501";
    return build_install_script(context.layout, in);
  }();
  // Every write of the progress file goes through sudo -u to the user's own account.
  std::size_t count = 0;
  for (std::size_t at = script.find("progress.txt"); at != std::string::npos; at = script.find("progress.txt", at + 1)) {
    const auto line_start = script.rfind('\n', at) + 1;
    EXPECT_EQ(script.compare(line_start, tools.string().size() + 6, tools.string() + "/sudo "), 0)
        << script.substr(line_start, at - line_start);
    ++count;
  }
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace launcher
