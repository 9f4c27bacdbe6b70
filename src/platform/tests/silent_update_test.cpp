#include "platform/silent_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/app_name_rule.h"
#include "support/test_env.h"
#include "support/update_sandbox.h"

namespace {

namespace fs = std::filesystem;
using libkestrine::platform::fill_update_script;
using libkestrine::platform::install_silent_root_update;
using libkestrine::platform::SilentUpdateEnvironment;
using libkestrine::platform::UpdateScriptValues;
using libkestrine::platform::validate_bundle_tree;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class SilentUpdateTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    sandbox_ = std::make_unique<kestrine_test::UpdateSandbox>(home() / "sb");
    ASSERT_TRUE(sandbox_->run({"make_bundle", sandbox_->bundle().string(), "1.0.0", "ok"}));
    ASSERT_TRUE(sandbox_->run({"bash", "-c", "\"$0\" --write-plists", (sandbox_->bundle() / "Contents/MacOS/service").string()}));
    image_ = sandbox_->root() / "update.dmg";
    // A bash that only records how it was started.
    fake_bash_ = sandbox_->tools() / "record-bash";
    write_text(fake_bash_, "#!/bin/bash\n{ printf '%s\\n' \"$*\"; /usr/bin/env; } >" +
                               (sandbox_->state() / "bash.calls").string() + "\n");
    fs::permissions(fake_bash_, fs::perms::owner_all);
  }
  void TearDown() override {
    sandbox_.reset();
    TempHomeTest::TearDown();
  }

  SilentUpdateEnvironment recording_environment() {
    auto env = sandbox_->environment();
    env.tools.bash = fake_bash_;
    env.on_script_started = [](pid_t pid) { kestrine_test::UpdateSandbox::wait_for_script(pid); };
    return env;
  }

  fs::path staging_folder() {
    for (const auto& entry : entries_of(sandbox_->tmp()))
      if (entry.filename().string().starts_with(".kestrineupdate-root-")) return entry;
    return {};
  }

  std::unique_ptr<kestrine_test::UpdateSandbox> sandbox_;
  fs::path image_;
  fs::path fake_bash_;
};

TEST_F(SilentUpdateTest, StartsTheFilledScriptWithACleanEnvironment) {
  ASSERT_TRUE(sandbox_->run({"make_image", image_.string(), "2.0.0 ", "ok"}));
  auto result = install_silent_root_update(image_, "2.0.0", recording_environment());
  ASSERT_TRUE(result) << result.error();

  const fs::path staging = staging_folder();
  ASSERT_FALSE(staging.empty());
  EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);
  const fs::path script = staging / "kestrine_update.sh";
  EXPECT_NE(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::none);
  const std::string text = kestrine_test::UpdateSandbox::read(script);
  EXPECT_THAT(text, HasSubstr("app_name='Kestrine'\n"));
  EXPECT_THAT(text, HasSubstr("gui_uid_list='0'\n"));
  EXPECT_THAT(text, HasSubstr("tmp_dir='" + staging.string() + "'\n"));
  EXPECT_EQ(text.find("@APP_NAME@"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(staging / "Kestrine.app/Contents/MacOS/service"));
  EXPECT_TRUE(fs::is_regular_file(staging / "daemon_plist.bak"));
  EXPECT_TRUE(fs::is_regular_file(staging / "agent_plist.bak"));

  const std::string started = sandbox_->calls("bash");
  EXPECT_THAT(started, StartsWith("--noprofile --norc " + script.string() + "\n"));
  EXPECT_THAT(started, HasSubstr("\nPATH=" + sandbox_->tools().string() + ":/usr/bin:/bin:/usr/sbin:/sbin\n"));
  EXPECT_EQ(started.find("HOME="), std::string::npos);

  // The image was detached and its mount folder removed.
  EXPECT_THAT(sandbox_->calls("hdiutil"), HasSubstr("detach " + (sandbox_->tmp() / ".kestrinemount-").string()));
  for (const auto& entry : entries_of(sandbox_->tmp()))
    EXPECT_FALSE(entry.filename().string().starts_with(".kestrinemount-")) << entry;
}

TEST_F(SilentUpdateTest, RefusedUpdatesLeaveTheInstallAlone) {
  struct Case {
    std::string name;
    std::string image_version = "2.0.0";
    std::string bundle_id = "com.morvale.kestrine";
    std::function<void(SilentUpdateEnvironment&)> adjust = [](SilentUpdateEnvironment&) {};
    std::function<void()> prepare = [] {};
    std::string error;
    bool staging_kept = false;
  };
  const fs::path bundle = sandbox_->bundle();
  const std::vector<Case> cases = {
      {.name = "bad application name",
       .adjust = [](SilentUpdateEnvironment& env) { env.app_name = "Kest rine"; },
       .error = std::string(libkestrine::common::kAppNameBadCharacter)},
      {.name = "another application", .bundle_id = "com.other.app",
       .error = "[root-update] candidate bundle identifier mismatch", .staging_kept = true},
      {.name = "version with a prefix", .image_version = "v2.0.0",
       .error = "[root-update] staged bundle version mismatch: expected \"2.0.0\", found \"v2.0.0\""},
      {.name = "leftover backup",
       .prepare = [&] { fs::create_directories(bundle.string() + ".bak"); },
       .error = "[root-update] stale application recovery path requires inspection: " + bundle.string() + ".bak"},
      {.name = "session at the start",
       .adjust = [](SilentUpdateEnvironment& env) { env.no_active_sessions = [] { return false; }; },
       .error = "[root-update] Active session detected, deferring update.", .staging_kept = true},
      {.name = "session during the pause",
       .adjust =
           [](SilentUpdateEnvironment& env) {
             auto calls = std::make_shared<int>(0);
             env.no_active_sessions = [calls] { return ++*calls < 3; };
           },
       .error = "[root-update] active session started before update launch", .staging_kept = true},
      {.name = "new login before launch",
       .adjust =
           [](SilentUpdateEnvironment& env) {
             auto calls = std::make_shared<int>(0);
             env.gui_session_uids = [calls] {
               return ++*calls == 1 ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{0, 501};
             };
           },
       .error = "[root-update] GUI session set changed before update launch", .staging_kept = true},
      {.name = "attach fails",
       .prepare = [&] { write_text(sandbox_->state() / "fail_hdiutil_attach", ""); },
       .error = "Failed to attach DMG image at ", .staging_kept = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_->tmp());
    fs::create_directories(sandbox_->tmp());
    fs::remove_all(bundle.string() + ".bak");
    fs::remove(sandbox_->state() / "fail_hdiutil_attach");
    fs::remove(sandbox_->state() / "bash.calls");
    ASSERT_TRUE(sandbox_->run({"make_image", image_.string(), c.image_version, "ok", c.bundle_id}));
    c.prepare();
    auto env = recording_environment();
    c.adjust(env);

    auto result = install_silent_root_update(image_, "2.0.0", env);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(c.error));
    EXPECT_EQ(staging_folder().empty(), !c.staging_kept);
    EXPECT_FALSE(fs::exists(sandbox_->state() / "bash.calls"));
    EXPECT_EQ(sandbox_->installed_version(), "1.0.0");
    for (const auto& entry : entries_of(sandbox_->tmp()))
      EXPECT_FALSE(entry.filename().string().starts_with(".kestrinemount-")) << entry;
  }
}

TEST_F(SilentUpdateTest, AToolPastItsLimitIsStoppedAndFailsItsStep) {
  // Room for the stand-in to start and record its call on a loaded machine.
  constexpr std::chrono::milliseconds kShort{1000};
  const fs::path hang = sandbox_->hang();
  const fs::path staging_template = sandbox_->tmp() / ".kestrineupdate-root-XXXXXX";
  struct Case {
    std::string name;
    std::function<void(SilentUpdateEnvironment&)> stall;
    fs::path program;        // the one named in the error
    std::string hung_call;   // how the hang stand-in was called
  };
  const std::vector<Case> cases = {
      {.name = "mktemp",
       .stall = [&](SilentUpdateEnvironment& env) { env.tools.mktemp = hang, env.tools.limits.mktemp = kShort; },
       .program = hang,
       .hung_call = "-d " + staging_template.string()},
      {.name = "hdiutil attach",
       .stall =
           [&](SilentUpdateEnvironment& env) {
             write_text(sandbox_->state() / "hang_hdiutil_attach", "");
             env.tools.limits.hdiutil_attach = kShort;
           },
       .program = sandbox_->tools() / "hdiutil",
       .hung_call = "attach -readonly -nobrowse -mountpoint " + (sandbox_->tmp() / ".kestrinemount-").string()},
      {.name = "ditto",
       .stall = [&](SilentUpdateEnvironment& env) { env.tools.ditto = hang, env.tools.limits.ditto = kShort; },
       .program = hang,
       .hung_call = (sandbox_->tmp() / ".kestrinemount-").string()},
      {.name = "PlistBuddy",
       .stall =
           [&](SilentUpdateEnvironment& env) { env.tools.plist_buddy = hang, env.tools.limits.plist_buddy = kShort; },
       .program = hang,
       .hung_call = "-c Print :CFBundleIdentifier " + (sandbox_->bundle() / "Contents/Info.plist").string()},
      {.name = "chmod",
       .stall = [&](SilentUpdateEnvironment& env) { env.tools.chmod = hang, env.tools.limits.chmod = kShort; },
       .program = hang,
       .hung_call = "+x " + (sandbox_->tmp() / ".kestrineupdate-root-").string()},
  };
  ASSERT_TRUE(sandbox_->run({"make_image", image_.string(), "2.0.0", "ok"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_->tmp());
    fs::create_directories(sandbox_->tmp());
    for (const char* file : {"hang.calls", "hang.pids", "hang_hdiutil_attach", "hdiutil.calls", "bash.calls"})
      fs::remove(sandbox_->state() / file);
    auto env = recording_environment();
    c.stall(env);

    auto result = install_silent_root_update(image_, "2.0.0", env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.program.string() + " did not finish within 1 s and was stopped");
    EXPECT_THAT(sandbox_->calls("hang"), StartsWith(c.hung_call));
    EXPECT_TRUE(sandbox_->hung_processes_ended());
    EXPECT_FALSE(fs::exists(sandbox_->state() / "bash.calls"));
    EXPECT_EQ(sandbox_->installed_version(), "1.0.0");
    // An image whose attach was stopped is detached all the same.
    if (c.name == "hdiutil attach") {
      EXPECT_THAT(sandbox_->calls("hdiutil"), HasSubstr("\ndetach " + (sandbox_->tmp() / ".kestrinemount-").string()));
    }
    for (const auto& entry : entries_of(sandbox_->tmp()))
      EXPECT_FALSE(entry.filename().string().starts_with(".kestrinemount-")) << entry;
  }
}

TEST_F(SilentUpdateTest, ADetachPastItsLimitIsStoppedAndTheCopyGoesOn) {
  ASSERT_TRUE(sandbox_->run({"make_image", image_.string(), "2.0.0", "ok"}));
  write_text(sandbox_->state() / "hang_hdiutil_detach", "");
  auto env = recording_environment();
  // Room for the stand-in to start and record its call on a loaded machine.
  env.tools.limits.hdiutil_detach = std::chrono::milliseconds(1000);

  auto result = install_silent_root_update(image_, "2.0.0", env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(sandbox_->calls("hang"), StartsWith("detach " + (sandbox_->tmp() / ".kestrinemount-").string()));
  EXPECT_TRUE(sandbox_->hung_processes_ended());
  EXPECT_TRUE(logs.contains("Failed to detach DMG mount "));
  EXPECT_TRUE(logs.contains(" did not finish within 1 s and was stopped"));
  EXPECT_TRUE(fs::is_regular_file(staging_folder() / "Kestrine.app/Contents/MacOS/service"));
  EXPECT_THAT(sandbox_->calls("bash"), StartsWith("--noprofile --norc "));
}

TEST(BundleTreeTest, AcceptsFilesFoldersAndLinksInsideTheirFramework) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> add;
    std::string error;  // "" passes
  };
  const std::vector<Case> cases = {
      {"framework-internal link",
       [](const fs::path& app) {
         const fs::path framework = app / "Contents/Frameworks/Core.framework";
         fs::create_directories(framework / "Versions/A");
         fs::create_directory_symlink("Versions/A", framework / "Current");
       },
       ""},
      {"link in resources",
       [](const fs::path& app) { fs::create_symlink("../Info.plist", app / "Contents/Resources/link"); },
       "[root-update] symlink outside framework: "},
      {"framework link leaving it",
       [](const fs::path& app) {
         const fs::path framework = app / "Contents/Frameworks/Core.framework";
         fs::create_directories(framework);
         fs::create_directory_symlink("/tmp", framework / "escape");
       },
       "[root-update] symlink in update bundle: "},
      {"named pipe",
       [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "Contents/Resources/pipe").c_str(), 0600), 0); },
       "[root-update] unsupported file in update bundle: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = fs::temp_directory_path() / ("kestrine-bundle-tree-" + std::to_string(::getpid())) / "K.app";
    fs::remove_all(app.parent_path());
    fs::create_directories(app / "Contents/Resources");
    write_text(app / "Contents/Info.plist", "<plist/>");
    c.add(app);
    auto result = validate_bundle_tree(app, std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error(), StartsWith(c.error));
    }
    fs::remove_all(app.parent_path());
  }
}

TEST(UpdateScriptFillTest, QuotesEveryValueAndRefusesBadOnes) {
  UpdateScriptValues values{.app_name = "Kestrine",
                            .gui_uids = {0, 501},
                            .staging_dir = "/tmp/.kestrineupdate-root-a'b",
                            .bundle = "/Applications/Kestrine.app",
                            .daemon_plist = "/Library/LaunchDaemons/d.plist",
                            .agent_plist = "/Library/LaunchAgents/a.plist",
                            .failure_marker = "/var/root/.kestrineupdate_failed",
                            .ipc_root = "/tmp",
                            .search_path = "/usr/bin:/bin"};
  auto filled = fill_update_script("a=@TMP_DIR@ u=@GUI_UIDS@ l=@AGENT_LABEL@ v=@VALIDATED_BUNDLE@", values);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(*filled,
            "a='/tmp/.kestrineupdate-root-a'\\''b' u='0 501' l='com.morvale.Kestrine_server' "
            "v='/tmp/.kestrineupdate-root-a'\\''b/Kestrine.app'");

  auto bad_name = values;
  bad_name.app_name = "K;rm";
  EXPECT_FALSE(fill_update_script("x", bad_name));
  auto no_uids = values;
  no_uids.gui_uids.clear();
  EXPECT_FALSE(fill_update_script("x", no_uids));
  auto bad_wait = values;
  bad_wait.timing.poll_interval = "1;reboot";
  EXPECT_FALSE(fill_update_script("x", bad_wait));
}

}  // namespace
