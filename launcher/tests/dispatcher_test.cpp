#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>
#include <future>
#include <mutex>
#include <thread>

#include "command_dispatcher.h"
#include "commands.h"

namespace launcher {
namespace {

struct Call {
  bool handled = false;
  std::optional<CommandResult> result;
};

Call call(const CommandDispatcher& dispatcher, std::string_view name, const Json& args) {
  Call out;
  std::promise<CommandResult> answer;
  auto future = answer.get_future();
  out.handled = dispatcher.invoke(name, args, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
  if (out.handled) out.result = future.get();
  return out;
}

class DispatcherTest : public ::testing::Test {
 protected:
  int runs = 0;
  CommandDispatcher dispatcher{{
      {"echo", {{"id", ArgKind::Text}, {"relay", ArgKind::Bool}}, RunMode::Sync,
       [this](const Json& args) -> CommandResult {
         ++runs;
         return args;
       }},
      {"fails", {}, RunMode::Sync, [](const Json&) -> CommandResult { return tl::unexpected(std::string("坏了")); }},
      {"throws", {}, RunMode::Async, [](const Json&) -> CommandResult { throw std::runtime_error("boom"); }},
  }};
};

TEST_F(DispatcherTest, NamesMatchByteForByte) {
  for (const char* name : {"Echo", "echo ", " echo", "ECHO", "", "ech"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(dispatcher, name, Json::object()).handled);
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, ArgumentErrorsAreAnsweredWithoutRunningTheCommand) {
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({})", bridge_text::missing_argument("echo", "id")},
      {R"(null)", bridge_text::missing_argument("echo", "id")},
      {R"({"id":"7"})", bridge_text::missing_argument("echo", "relay")},
      {R"({"id":7,"relay":true})", bridge_text::wrong_argument_type("echo", "id", ArgKind::Text)},
      {R"({"id":"7","relay":"true"})", bridge_text::wrong_argument_type("echo", "relay", ArgKind::Bool)},
      {R"({"id":null,"relay":true})", bridge_text::wrong_argument_type("echo", "id", ArgKind::Text)},
      {R"({"ID":"7","relay":true})", bridge_text::missing_argument("echo", "id")},
      {R"(["7",true])", bridge_text::arguments_not_object("echo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = call(dispatcher, "echo", Json::parse(c.args));
    ASSERT_TRUE(result.handled);
    ASSERT_FALSE(result.result->has_value());
    EXPECT_EQ(result.result->error(), c.error);
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, CommandSeesOnlyItsOwnKeys) {
  auto result = call(dispatcher, "echo", Json::parse(R"({"relay":false,"id":"abc","extra":1})"));
  ASSERT_TRUE(result.result->has_value());
  EXPECT_EQ(result.result->value(), Json::parse(R"({"id":"abc","relay":false})"));
}

TEST_F(DispatcherTest, FailuresAndThrownErrorsReachThePageAsText) {
  EXPECT_EQ(call(dispatcher, "fails", nullptr).result->error(), "坏了");
  EXPECT_EQ(call(dispatcher, "throws", nullptr).result->error(), "boom");
}

TEST(DispatcherModes, SyncAnswersBeforeInvokeReturnsAndAsyncRunsOnATask) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  auto runtime = std::make_shared<TaskRuntime>();
  CommandDispatcher dispatcher(
      {{"quick", {}, RunMode::Sync, [](const Json&) -> CommandResult { return Json(1); }},
       {"slow", {}, RunMode::Async,
        [&](const Json&) -> CommandResult {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return release; });
          return Json("done");
        }}},
      runtime);

  const auto caller = std::this_thread::get_id();
  std::optional<CommandResult> sync_answer;
  std::thread::id sync_thread;
  ASSERT_TRUE(dispatcher.invoke("quick", nullptr, [&](CommandResult r) {
    sync_answer = std::move(r);
    sync_thread = std::this_thread::get_id();
  }));
  ASSERT_TRUE(sync_answer.has_value());
  EXPECT_EQ(sync_answer->value(), Json(1));
  EXPECT_EQ(sync_thread, caller);

  // Two copies of the same async command run at once; invoke returns while both still wait.
  std::promise<std::pair<CommandResult, std::thread::id>> first, second;
  ASSERT_TRUE(dispatcher.invoke("slow", nullptr, [&](CommandResult r) {
    first.set_value({std::move(r), std::this_thread::get_id()});
  }));
  ASSERT_TRUE(dispatcher.invoke("slow", nullptr, [&](CommandResult r) {
    second.set_value({std::move(r), std::this_thread::get_id()});
  }));
  auto first_future = first.get_future();
  EXPECT_EQ(first_future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  auto [result, thread] = first_future.get();
  EXPECT_EQ(result.value(), Json("done"));
  EXPECT_NE(thread, caller);
  EXPECT_EQ(second.get_future().get().first.value(), Json("done"));
}

TEST(DispatcherModes, AsyncTaskFinishesAfterTheCallerStoppedWaiting) {
  auto runtime = std::make_shared<TaskRuntime>();
  std::atomic<bool> finished{false};
  {
    CommandDispatcher dispatcher({{"work", {}, RunMode::Async,
                                   [&](const Json&) -> CommandResult {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     finished = true;
                                     return Json(nullptr);
                                   }}},
                                 runtime);
    dispatcher.invoke("work", nullptr, [](CommandResult) {});
  }
  runtime->wait_idle();
  EXPECT_TRUE(finished);
}

// The launcher's own table: 25 names, 13 answered inline, arguments as the page sends them.
TEST(CommandTable, HoldsAllCommandsWithTheirModesAndArguments) {
  Log log;
  PrepProgress prep;
  CommandContext context{Layout::rooted_at("/nonexistent-launcher-root"), {}, &log, &prep, nullptr, nullptr, {}};
  const auto table = command_table(context);
  ASSERT_EQ(table.size(), 25u);
  const std::set<std::string> sync = {"app_info",   "can_stretch", "clear_log", "get_log",  "get_manifest",
                                      "get_prepare_status",        "is_mac",    "logout",   "mobile_qr",
                                      "open_privacy", "perm_stamp", "restart_mac_service", "saved_username"};
  std::map<std::string, std::string> args;
  for (const auto& entry : table) {
    EXPECT_EQ(entry.mode == RunMode::Sync, sync.count(entry.name) == 1) << entry.name;
    std::string keys;
    for (const auto& arg : entry.args) keys += arg.name + (arg.kind == ArgKind::Text ? ":text " : ":bool ");
    args[entry.name] = keys;
  }
  EXPECT_EQ(args.size(), 25u);
  EXPECT_EQ(args["login"], "username:text password:text ");
  EXPECT_EQ(args["rename_peer"], "id:text alias:text ");
  EXPECT_EQ(args["connect"], "id:text relay:bool stretch:bool rdp:bool split:bool privacy:bool ");
  EXPECT_EQ(args["open_privacy"], "pane:text ");
  EXPECT_EQ(args["mobile_qr"], "id:text ");
  EXPECT_EQ(args["check_update"], "");
}

TEST(CommandTable, ArgumentsAreCheckedBeforeTheCommandRuns) {
  Log log;
  PrepProgress prep;
  CommandContext context{Layout::rooted_at("/nonexistent-launcher-root"), {}, &log, &prep, nullptr, nullptr, {}};
  CommandDispatcher dispatcher(command_table(context));
  auto bad = call(dispatcher, "mobile_qr", Json::object());
  EXPECT_EQ(bad.result->error(), bridge_text::missing_argument("mobile_qr", "id"));
}

}  // namespace
}  // namespace launcher
