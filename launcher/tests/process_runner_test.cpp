#include <gtest/gtest.h>

#include "process_runner.h"

namespace launcher {
namespace {

TEST(SystemProcessRunner, PassesArgumentsAsIsWithoutAShell) {
  SystemProcessRunner runner;
  auto result = runner.run({"/bin/echo", {"a; rm -rf /", "$(id)", "'q'"}, std::nullopt});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->out, "a; rm -rf / $(id) 'q'\n");
}

TEST(SystemProcessRunner, FeedsStandardInputAndReportsTheExitStatus) {
  SystemProcessRunner runner;
  std::string big(200000, 'x');
  auto cat = runner.run({"/bin/cat", {}, big});
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(cat->out.size(), big.size());
  auto fails = runner.run({"/bin/sh", {"-c", "echo oops >&2; exit 3"}, std::nullopt});
  ASSERT_TRUE(fails.has_value());
  EXPECT_EQ(fails->exit_code, 3);
  EXPECT_EQ(fails->err, "oops\n");
}

TEST(SystemProcessRunner, RefusesRelativeOrMissingPrograms) {
  SystemProcessRunner runner;
  EXPECT_FALSE(runner.run({"echo", {"x"}, std::nullopt}).has_value());
  EXPECT_FALSE(runner.run({"/nonexistent/tool", {}, std::nullopt}).has_value());
  EXPECT_FALSE(runner.spawn({"sh", {}, std::nullopt}).has_value());
}

TEST(StandInProcessRunner, AnswersFromScriptedRulesAndRefusesARelativePath) {
  StandInProcessRunner runner;
  runner.on("/usr/bin/id", ProcessResult{0, "501\n", ""});
  runner.on("/bin/launchctl", tl::unexpected(std::string("no such tool")),
            [](const ProcessCall& call) { return !call.args.empty() && call.args[0] == "print"; });
  EXPECT_EQ(runner.run({"/usr/bin/id", {"-u"}, std::nullopt})->out, "501\n");
  EXPECT_EQ(runner.run({"/bin/launchctl", {"print", "gui/501"}, std::nullopt}).error(), "no such tool");
  // Not covered by a rule: succeeds quietly, as the fire-and-forget tools do.
  EXPECT_EQ(runner.run({"/bin/launchctl", {"kickstart"}, std::nullopt})->exit_code, 0);
  EXPECT_TRUE(runner.spawn({"/usr/bin/open", {"x-apple.systempreferences:a"}, std::nullopt}).has_value());
  EXPECT_FALSE(runner.spawn({"/bin/launchctl", {"print"}, std::nullopt}).has_value());
  EXPECT_FALSE(runner.run({"launchctl", {}, std::nullopt}).has_value());
}

TEST(StandInProcessRunner, LaterRulesOverrideEarlierOnesAndFallbackRunsRealTools) {
  SystemProcessRunner system;
  StandInProcessRunner runner(&system, {"/bin/echo"});
  runner.on("/usr/bin/hostname", ProcessResult{0, "first\n", ""});
  runner.on("/usr/bin/hostname", ProcessResult{0, "second\n", ""});
  EXPECT_EQ(runner.run({"/usr/bin/hostname", {}, std::nullopt})->out, "second\n");
  EXPECT_EQ(runner.run({"/bin/echo", {"real"}, std::nullopt})->out, "real\n");
}

}  // namespace
}  // namespace launcher
