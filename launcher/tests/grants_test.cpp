#include <gtest/gtest.h>

#include <set>

#include "bridge_protocol.h"
#include "grants.h"
#include "strict_json.h"

namespace launcher {
namespace {

// A window that records what was done to it.
class FakeWindow : public WindowCommands {
 public:
  std::string title() const override { return title_; }
  std::pair<int, int> inner_size() const override { return size_; }
  void toggle_maximize() override { maximized_ = !maximized_; }
  void set_title(const std::string& title) override { title_ = title; }
  void set_size(int width, int height) override { size_ = {width, height}; }
  void close() override { closed_ = true; }

  std::string title_ = "Tolvane";
  std::pair<int, int> size_{940, 660};
  bool maximized_ = false;
  bool closed_ = false;
};

TEST(Grants, NineGroupsOfNinetySevenCommandsWithoutAWindowSetter) {
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"app", 8},  {"event", 4}, {"image", 5},    {"menu", 22},    {"path", 9},
      {"resource", 1}, {"tray", 16}, {"webview", 4}, {"window", 28},
  };
  std::vector<std::pair<std::string, std::size_t>> actual;
  std::size_t total = 0;
  for (const auto& group : builtin_grants()) {
    actual.emplace_back(group.name, group.commands.size());
    total += group.commands.size();
    const std::set<std::string> unique(group.commands.begin(), group.commands.end());
    EXPECT_EQ(unique.size(), group.commands.size()) << group.name;
    for (const auto& command : group.commands) EXPECT_FALSE(is_builtin_command(command)) << command;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 97u);
  // The window group reads; of everything that changes the window only the maximize toggle is there.
  for (const auto& group : builtin_grants()) {
    if (group.name != "window") continue;
    for (const auto& command : group.commands) {
      EXPECT_TRUE(command.rfind("set_", 0) != 0 && command != "close" && command != "create" && command != "destroy")
          << command;
    }
  }
}

TEST(Grants, AccessCheckTable) {
  const Caller main_own{"main", true};
  const Caller main_foreign{"main", false};
  const Caller other_own{"other", true};
  struct Case {
    Caller caller;
    const char* name;
    Access expected;
  };
  const Case cases[] = {
      {main_own, "list_peers", Access::LauncherCommand},
      {main_own, "prepare_kestrine", Access::LauncherCommand},
      {main_own, "window:title", Access::Builtin},
      {main_own, "window:inner_size", Access::Builtin},
      {main_own, "window:toggle_maximize", Access::Builtin},
      {main_own, "path:join", Access::Builtin},
      {main_own, "window:set_title", Access::Refused},
      {main_own, "window:set_size", Access::Refused},
      {main_own, "window:close", Access::Refused},
      {main_own, "window:", Access::Refused},
      {main_own, ":title", Access::Refused},
      {main_own, "nothing:title", Access::Refused},
      {other_own, "window:title", Access::Refused},
      {other_own, "list_peers", Access::LauncherCommand},
      {main_foreign, "window:title", Access::Refused},
      {main_foreign, "list_peers", Access::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_access(c.caller, c.name), c.expected) << c.caller.window_label << " " << c.caller.own_page << " "
                                                          << c.name;
  }
}

// Through the window's bridge entry: what the page gets back and what happens to the window.
class WindowBridgeTest : public ::testing::Test {
 protected:
  std::string call(const std::string& text, const Caller& caller = {"main", true}) {
    std::string answer;
    int answers = 0;
    handle_bridge_call(dispatcher, caller, window, text, [&](std::string a) {
      answer = std::move(a);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << text;
    return answer;
  }

  CommandDispatcher dispatcher{{CommandEntry{"app_info", {}, RunMode::Sync, [](const Json&) {
                                               return CommandResult(Json("v0.3.24"));
                                             }}}};
  FakeWindow window;
};

TEST_F(WindowBridgeTest, ReadingTheWindowSucceedsChangingItIsRefused) {
  EXPECT_EQ(call(R"({"cmd":"window:title"})"), R"({"ok":true,"value":"Tolvane"})");
  EXPECT_EQ(call(R"({"cmd":"window:inner_size","args":{}})"), R"({"ok":true,"value":{"width":940,"height":660}})");
  EXPECT_EQ(call(R"({"cmd":"window:set_title","args":{"title":"owned"}})"),
            R"({"ok":false,"error":"拒绝：窗口命令 window:set_title 没有授权"})");
  EXPECT_EQ(call(R"({"cmd":"window:set_size","args":{"width":10,"height":10}})"),
            R"({"ok":false,"error":"拒绝：窗口命令 window:set_size 没有授权"})");
  EXPECT_EQ(call(R"({"cmd":"window:close"})"), R"({"ok":false,"error":"拒绝：窗口命令 window:close 没有授权"})");
  EXPECT_EQ(window.title_, "Tolvane");
  EXPECT_EQ(window.size_, (std::pair<int, int>{940, 660}));
  EXPECT_FALSE(window.closed_);

  EXPECT_EQ(call(R"({"cmd":"window:toggle_maximize"})"), R"({"ok":true,"value":null})");
  EXPECT_TRUE(window.maximized_);
  // Granted, but this launcher has no such command.
  EXPECT_EQ(call(R"({"cmd":"menu:popup"})"), R"({"ok":false,"error":"未知的命令：menu:popup"})");
}

TEST_F(WindowBridgeTest, LauncherCommandsNeedNoGrantButTheOwnPage) {
  EXPECT_EQ(call(R"({"cmd":"app_info"})"), R"({"ok":true,"value":"v0.3.24"})");
  EXPECT_EQ(call(R"({"cmd":"app_info"})", {"other", true}), R"({"ok":true,"value":"v0.3.24"})");
  EXPECT_EQ(call(R"({"cmd":"window:title"})", {"other", true}),
            R"({"ok":false,"error":"拒绝：窗口命令 window:title 没有授权"})");
  for (const char* text : {R"({"cmd":"app_info"})", R"({"cmd":"window:title"})", "not json"}) {
    EXPECT_EQ(call(text, {"main", false}), R"({"ok":false,"error":"拒绝：只有启动器自己的页面可以调用命令"})") << text;
  }
  EXPECT_EQ(call("not json"), R"({"ok":false,"error":"命令格式不对"})");
  EXPECT_EQ(call(R"({"cmd":"nope"})"), R"({"ok":false,"error":"未知的命令：nope"})");
}

TEST_F(WindowBridgeTest, CallNestedDeeperThanAnyCommandTakesIsMalformed) {
  // The arguments are copied on their way to the command; this deep, that would exhaust the stack.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  EXPECT_EQ(call(R"({"cmd":"app_info","args":{"x":)" + deep + "}}"), R"({"ok":false,"error":"命令格式不对"})");
  // Brackets inside texts are not nesting.
  EXPECT_EQ(call(R"({"cmd":"app_info","args":{"x":")" + std::string(1000, '[') + R"("}})"),
            R"({"ok":true,"value":"v0.3.24"})");
  // The call and its arguments are two levels; the limit itself still reads.
  const auto nested = [](std::size_t arrays) {
    return R"({"cmd":"app_info","args":{"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  EXPECT_EQ(call(nested(kMaxJsonDepth - 2)), R"({"ok":true,"value":"v0.3.24"})");
  EXPECT_EQ(call(nested(kMaxJsonDepth - 1)), R"({"ok":false,"error":"命令格式不对"})");
}

TEST(Builtins, RunOnTheWindowWithTheirArgumentsChecked) {
  FakeWindow window;
  EXPECT_EQ(run_builtin(window, "window:set_title", Json::object({{"title", "x"}}))->value(), Json(nullptr));
  EXPECT_EQ(window.title_, "x");
  EXPECT_FALSE(run_builtin(window, "window:set_title", Json::object({{"title", 1}}))->has_value());
  EXPECT_FALSE(run_builtin(window, "window:set_size", Json::object({{"width", 5}}))->has_value());
  EXPECT_EQ(window.size_, (std::pair<int, int>{940, 660}));
  EXPECT_EQ(run_builtin(window, "window:set_size", Json::object({{"width", 800}, {"height", 600}}))->value(),
            Json(nullptr));
  EXPECT_EQ(window.size_, (std::pair<int, int>{800, 600}));
  EXPECT_FALSE(run_builtin(window, "tray:create", Json::object()).has_value());
}

}  // namespace
}  // namespace launcher
