#include <gtest/gtest.h>
#include <sys/time.h>

#include "commands.h"
#include "mac.h"
#include "recording_process_runner.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

class MacTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    context.layout = Layout::rooted_at(root_);
    processes.on(mac::kId, ProcessResult{0, " 501\n", ""});
  }
  fs::path exe() const { return root_ / "Applications/Kestrine.app/Contents/MacOS/Kestrine"; }
  fs::path marker() const { return root_ / "Library/Application Support/Tolvane/yrm-build.txt"; }
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    CommandDispatcher dispatcher(command_table(context));
    std::optional<CommandResult> answer;
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](CommandResult r) { answer = std::move(r); }));
    EXPECT_TRUE(answer.has_value()) << name << " must answer inline";
    return answer.value_or(tl::unexpected(std::string("no answer")));
  }

  Log log;
  PrepProgress prep;
  RecordingProcessRunner processes;
  CommandContext context{Layout::rooted_at("/"), {}, &log, &prep, &processes, nullptr, {}};
};

TEST(MacQuote, SingleQuotesForThePosixShell) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"a b", "'a b'"},
      {"'", R"(''\''')"},
      {"it's $HOME\\n\n`x`", "'it'\\''s $HOME\\n\n`x`'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(mac::quote(text), quoted) << text;
  EXPECT_EQ(mac::quote("'").size(), 6u);
}

TEST_F(MacTest, IsMacAlwaysAnswersTrue) {
  EXPECT_EQ(call("is_mac").value(), Json(true));
  EXPECT_EQ(call("is_mac").value(), Json(true));
}

TEST_F(MacTest, OpenPrivacyOpensTheExactPaneWithoutWaiting) {
  const std::pair<std::string, std::string> panes[] = {
      {"screen", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
      {"access", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
      {"input", "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"},
  };
  for (const auto& [pane, url] : panes) {
    processes.clear_calls();
    auto result = call("open_privacy", {{"pane", pane}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(processes.calls(), (std::vector<ProcessCall>{{"/usr/bin/open", {url}, std::nullopt}}));
  }
}

TEST_F(MacTest, OpenPrivacyRefusesUnknownPanesAndReportsAnOpenerThatCannotStart) {
  for (const char* pane : {"Screen", "", "screen ", "camera"}) {
    auto result = call("open_privacy", {{"pane", pane}});
    ASSERT_FALSE(result.has_value()) << pane;
    EXPECT_EQ(result.error(), "未知的设置页面");
  }
  EXPECT_TRUE(processes.calls().empty());

  processes.on(mac::kOpen, tl::unexpected(std::string("No such file or directory")));
  auto result = call("open_privacy", {{"pane", "input"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST_F(MacTest, RestartKickstartsTheUsersServerJob) {
  auto result = call("restart_mac_service");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(processes.calls(),
            (std::vector<ProcessCall>{{"/usr/bin/id", {"-u"}, std::nullopt},
                                      {"/bin/launchctl", {"kickstart", "-k", "gui/501/com.morvale.Kestrine_server"},
                                       std::nullopt}}));
}

TEST_F(MacTest, RestartNeverFailsEvenWithoutIdOrLaunchctl) {
  processes.on(mac::kId, tl::unexpected(std::string("No such file or directory")));
  processes.on(mac::kLaunchctl, ProcessResult{113, "", "Could not find service"});
  EXPECT_EQ(mac::uid(processes), "");
  processes.clear_calls();
  auto result = call("restart_mac_service");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(processes.calls().back().args, (std::vector<std::string>{"kickstart", "-k", "gui//com.morvale.Kestrine_server"}));
  processes.on(mac::kLaunchctl, tl::unexpected(std::string("No such file or directory")));
  EXPECT_TRUE(call("restart_mac_service").has_value());
}

TEST_F(MacTest, UidIsTrimmedWhateverTheExitStatus) {
  processes.on(mac::kId, ProcessResult{1, "\t502 \r\n", "noise"});
  EXPECT_EQ(mac::uid(processes), "502");
}

TEST_F(MacTest, ServerRunningFollowsPgrepsExitStatus) {
  const std::string pattern = exe().string() + " --server";
  const struct {
    const char* name;
    RecordingProcessRunner::Answer answer;
    bool running;
  } cases[] = {
      {"found", ProcessResult{0, "123\n", ""}, true},
      {"nothing found", ProcessResult{1, "", ""}, false},
      {"bad pattern", ProcessResult{2, "", "error"}, false},
      {"pgrep missing", tl::unexpected(std::string("No such file or directory")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.on(mac::kPgrep, c.answer);
    processes.clear_calls();
    EXPECT_EQ(mac::server_running(context.layout, processes), c.running);
    EXPECT_EQ(processes.calls(), (std::vector<ProcessCall>{{"/usr/bin/pgrep", {"-f", pattern}, std::nullopt}}));
  }
}

TEST_F(MacTest, CanStretchNeedsTheProductAndAMarkerSayingStretch) {
  const struct {
    const char* name;
    bool product;
    std::optional<std::string> marker;
    bool stretch;
  } cases[] = {
      {"neither", false, std::nullopt, false},
      {"marker without product", false, "build stretch-2", false},
      {"product without marker", true, std::nullopt, false},
      {"both", true, "build stretch-2\n", true},
      {"marker without the word", true, "build 2", false},
      {"case matters", true, "Stretch", false},
      {"marker not text", true, "stretch \xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "Applications");
    fs::remove_all(marker());
    if (c.product) write(exe(), "binary");
    if (c.marker) write(marker(), *c.marker);
    EXPECT_EQ(call("can_stretch").value(), Json(c.stretch));
  }
}

TEST_F(MacTest, PermStampIsTheMarkersTimeInWholeSeconds) {
  EXPECT_EQ(call("perm_stamp").value(), Json("none"));
  write(marker(), "build");
  const timeval times[2] = {{1700000000, 900000}, {1700000123, 999999}};
  ASSERT_EQ(::utimes(marker().c_str(), times), 0);
  EXPECT_EQ(call("perm_stamp").value(), Json("1700000123"));
  // A reinstall rewrites the marker and so gives a new stamp.
  const timeval later[2] = {{1800000000, 0}, {1800000000, 0}};
  ASSERT_EQ(::utimes(marker().c_str(), later), 0);
  EXPECT_EQ(call("perm_stamp").value(), Json("1800000000"));
  const timeval before_1970[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimes(marker().c_str(), before_1970), 0);
  EXPECT_EQ(call("perm_stamp").value(), Json("none"));
}

}  // namespace
}  // namespace launcher
