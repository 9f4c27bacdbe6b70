#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "build_info.h"
#include "commands.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

class FakeProductLogin : public ProductLogin {
 public:
  tl::expected<void, std::string> answer;
  std::vector<std::pair<std::string, std::string>> calls;
  tl::expected<void, std::string> write_kestrine_login(const std::string& name, const std::string& token) override {
    calls.emplace_back(name, token);
    return answer;
  }
};

class CommandsTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    context.layout = Layout::rooted_at(root_);
  }
  Log log;
  PrepProgress prep;
  FakeProductLogin product;
  CommandContext context{Layout::rooted_at("/"), {}, &log, &prep, nullptr, &product, {}};
};

TEST_F(CommandsTest, LogoutClearsTheLoginButKeepsTheUserName) {
  ASSERT_TRUE(save_state(context.layout, State{"amy", "tok", true, 3, true}).has_value());
  auto result = logout(context);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(load_state(context.layout), (State{"amy", "", false, 3, true}));
  EXPECT_EQ(product.calls, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));
  EXPECT_EQ(saved_username(context).value(), Json("amy"));
}

TEST_F(CommandsTest, LogoutWithNothingSavedAnswersNull) {
  auto result = logout(context);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(load_state(context.layout), State{});
  EXPECT_EQ(saved_username(context).value(), Json(""));
}

TEST_F(CommandsTest, LogoutReportsThatTheProductStillHoldsTheLogin) {
  ASSERT_TRUE(save_state(context.layout, State{"amy", "tok", true, 3, false}).has_value());
  product.answer = tl::unexpected(std::string("Kestrine 配置写入失败：disk full"));
  auto result = logout(context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Kestrine 配置写入失败：disk full");
  // The launcher's own copy is gone all the same.
  EXPECT_EQ(load_state(context.layout), (State{"amy", "", false, 3, false}));
}

TEST_F(CommandsTest, LogoutReportsALostStateWrite) {
  ASSERT_TRUE(save_state(context.layout, State{"amy", "tok", true, 3, false}).has_value());
  // A folder where state.json should be: the token cannot be removed from disk.
  std::filesystem::remove(*context.layout.state_path());
  std::filesystem::create_directories(*context.layout.state_path() / "x");
  auto result = logout(context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("保存登录状态失败：", 0), 0u) << result.error();
}

TEST_F(CommandsTest, AppInfoIsTheVersionLine) {
  EXPECT_EQ(app_info().value(), Json(std::string("v0.3.24 · 编译于 ") + LAUNCHER_BUILD_TIME));
  EXPECT_EQ(app_info_text(), app_info().value().get<std::string>());
  EXPECT_TRUE(std::regex_match(std::string(kBuildTime), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << kBuildTime;
}

// What an interrupted save leaves: write_file_atomically's temporary copy, holding the token.
std::filesystem::path leftover_copy(const Layout& layout, const std::string& suffix) {
  return layout.state_path()->parent_path() / (".state.json." + suffix);
}

TEST_F(CommandsTest, LogoutRemovesCopiesOfTheTokenThatAnInterruptedSaveLeft) {
  ASSERT_TRUE(save_state(context.layout, State{"amy", "tok-123456789", true, 3, false}).has_value());
  write(leftover_copy(context.layout, "a1B2c3"), state_json(State{"amy", "tok-123456789", true, 3, false}));
  write(leftover_copy(context.layout, "Zz9Yy8"), "{");
  const auto marker = context.layout.state_path()->parent_path() / "login-changed";
  write(marker, "");
  ASSERT_TRUE(logout(context).has_value());
  EXPECT_FALSE(std::filesystem::exists(leftover_copy(context.layout, "a1B2c3")));
  EXPECT_FALSE(std::filesystem::exists(leftover_copy(context.layout, "Zz9Yy8")));
  // The launcher's other files stay.
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(load_state(context.layout), (State{"amy", "", false, 3, false}));
}

TEST_F(CommandsTest, StartUpTidiesTheLauncherFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = *context.layout.launcher_folder();
  // As older versions made it: readable by everyone.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  write(folder / "state.json", state_json(State{"amy", "tok-123456789", true, 3, false}));
  write(leftover_copy(context.layout, "q1w2e3"), "token copy");
  write(folder / "setup-password-4242", "Abcd1234Efgh5678\n");
  write(folder / ".setup-password-4242.x1y2z3", "Abcd1234Efgh5678\n");
  write(folder / "login-changed", "");
  tidy_launcher_folder(context.layout);

  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"state.json", "login-changed"}));
  EXPECT_EQ(load_state(context.layout).token, "tok-123456789");
}

TEST_F(CommandsTest, TheLauncherFolderIsMadePrivateAndALinkIsLeftAlone) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(save_state(context.layout, State{"amy", "tok", true, 3, false}).has_value());
  const fs::path folder = *context.layout.launcher_folder();
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));

  // A link in the folder's place is not followed: the folder it points to keeps its mode.
  fs::remove_all(folder);
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, folder);
  tidy_launcher_folder(context.layout);
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms(0755));
  // Nothing of this user's folder to tidy: no home at all is fine too.
  tidy_launcher_folder(Layout::rooted_without_home(root_));
}

TEST_F(CommandsTest, PrepareStatusBeforeAnyPreparation) {
  EXPECT_EQ(get_prepare_status(context).value().dump(), R"({"text":"","step":0,"files":[],"total":104})");
}

TEST_F(CommandsTest, PrepareStatusStepFollowsTheProgressFileWithinLimits) {
  struct Case {
    std::uint8_t step;
    std::optional<std::string> file;
    int reported;
  } cases[] = {
      {1, "2\n", 2},   {1, "9", 3},    {1, "-1", 1},   {1, "a", 1},     {1, " +3 ", 3}, {1, "256", 1},
      {1, "", 1},      {1, "1 2", 1},  {4, "2", 4},    {3, "2", 3},     {0, "3", 0},    {2, std::nullopt, 2},
      {1, "0003", 1},  {2, "255", 3},
  };
  // A folder where the file should be reads as no file.
  std::filesystem::create_directories(context.layout.progress_file());
  prep.set_step(2);
  EXPECT_EQ(get_prepare_status(context).value()["step"], 2);
  std::filesystem::remove(context.layout.progress_file());
  prep.set_text("正在安装…");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " / " + c.file.value_or("<none>"));
    std::filesystem::remove(context.layout.progress_file());
    if (c.file) write(context.layout.progress_file(), *c.file);
    prep.set_step(c.step);
    auto status = get_prepare_status(context).value();
    EXPECT_EQ(status["step"], c.reported);
    EXPECT_EQ(status["text"], "正在安装…");
  }
}

TEST_F(CommandsTest, GetLogAndClearLog) {
  log.log("one");
  log.log("two");
  EXPECT_EQ(get_log(context).value().get<std::string>().size(), std::string("[+   0.0s] one\n[+   0.0s] two").size());
  EXPECT_TRUE(clear_log(context).value().is_null());
  EXPECT_EQ(get_log(context).value(), Json(""));
}

}  // namespace
}  // namespace launcher
