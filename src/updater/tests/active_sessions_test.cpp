#include "updater/active_sessions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "qvb_common/config/settings_file.h"
#include "qvb_common/stream/net_io_error.h"
#include "updater/tests/user_server_fakes.h"

namespace libkestrine::updater {
namespace {

using testing::ActiveSessionTest;
using testing::Reply;
using testing::ThreadUserServer;
using namespace std::chrono_literals;

using ActiveSessionProbeTest = ActiveSessionTest;

TEST_F(ActiveSessionProbeTest, NobodyToAskMeansNoActiveSession) {
  ThreadUserServer server(user_server_socket_path(0), Reply::SomeActive);
  auto result = run(query_user_active_connections(probe({})));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ActiveSessionProbeTest, UsersAreAskedInTurnUntilOneHasActiveConnections) {
  struct Case {
    bool first_none_active;
    bool second_none_active;
    bool result;
    bool second_asked;
  } cases[] = {
      {true, true, true, true},
      {true, false, false, true},
      {false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first_none_active << c.second_none_active);
    ThreadUserServer first(user_server_socket_path(0), c.first_none_active ? Reply::NoneActive : Reply::SomeActive);
    auto second = fork_user_server(ipc::testing::kNobody, c.second_none_active);
    auto result = run(query_user_active_connections(probe({0, ipc::testing::kNobody})));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(first.questions(), 1);
    EXPECT_EQ(finish(second), c.second_asked ? 0 : 1);
  }
}

TEST_F(ActiveSessionProbeTest, AnswersOtherThanYesOrNoAreErrors) {
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::Close, "active-connection IPC closed for uid 0"},
      {Reply::Late, "active-connection IPC failed for uid 0: " + qvb_common::stream::timed_out_error().text},
      {Reply::NoValue, "unexpected active-connection IPC response for uid 0"},
      {Reply::OtherMessage, "unexpected active-connection IPC response for uid 0"},
      {Reply::NotAMessage, "unexpected active-connection IPC response for uid 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Far later than the answer limit, and the limit far above a loaded machine's answer time.
    ThreadUserServer first(user_server_socket_path(0), c.reply, 20s);
    auto second = fork_user_server(ipc::testing::kNobody, true);
    auto p = probe({0, ipc::testing::kNobody});
    p.answer_timeout_ms = 3000;
    auto result = run(query_user_active_connections(p));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(first.questions(), 1);
    EXPECT_EQ(finish(second), 1) << "the next user was asked";
  }
}

TEST_F(ActiveSessionProbeTest, AnAnswerWithinTheLimitIsTaken) {
  ThreadUserServer server(user_server_socket_path(0), Reply::Late, 50ms);
  auto p = probe({0});
  p.answer_timeout_ms = 2000;
  auto result = run(query_user_active_connections(p));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
}

TEST_F(ActiveSessionProbeTest, NoServerRunningIsAnErrorNamingTheUser) {
  auto second = fork_user_server(ipc::testing::kNobody, true);
  auto result = run(query_user_active_connections(probe({0, ipc::testing::kNobody})));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("IPC connection failed for uid 0: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string("IPC connection failed for uid 0: ").size());
  EXPECT_EQ(finish(second), 1);
}

TEST_F(ActiveSessionProbeTest, PeerIsAdmittedOnlyAsTheUsersInstalledMainExecutable) {
  const auto other_program = home() / "other-program";
  std::ofstream(other_program) << "#!/bin/sh\n";
  const auto elsewhere = home() / "Elsewhere";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::uint32_t asked_uid;
    std::filesystem::path applications;
  } cases[] = {
      {"another executable", [&] { install_bundle(home() / "Wrong", app_, other_program); }, 0, home() / "Wrong"},
      {"no installed application", [] {}, 0, home() / "Missing"},
      {"the product under another application name",
       [&] { install_bundle(elsewhere, "Other" + app_); }, 0, elsewhere},
      {"another user's process", [] {}, ipc::testing::kNobody, applications_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // This process, as root, listens where the asked user's server should.
    ThreadUserServer server(user_server_socket_path(c.asked_uid), Reply::NoneActive);
    auto p = probe({c.asked_uid});
    p.applications_dir = c.applications;
    auto result = run(query_user_active_connections(p));
    ASSERT_FALSE(result);
    const std::string uid = std::to_string(c.asked_uid);
    EXPECT_EQ(result.error(), "IPC connection failed for uid " + uid + ": Rejected user IPC peer for uid " + uid);
    ASSERT_TRUE(server.wait_served(1));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.questions(), 0);
  }
}

TEST_F(ActiveSessionProbeTest, InstalledPathThroughSymbolicLinksIsAdmitted) {
  // /Applications/<app>.app links to the real bundle, whose executable links to this program.
  const auto real = home() / "Real";
  install_bundle(real, app_);
  const auto linked = home() / "Linked";
  std::filesystem::create_directories(linked);
  std::filesystem::create_directory_symlink(real / (app_ + ".app"), linked / (app_ + ".app"));
  ThreadUserServer server(user_server_socket_path(0), Reply::NoneActive);
  auto p = probe({0});
  p.applications_dir = linked;
  auto result = run(query_user_active_connections(p));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_EQ(server.questions(), 1);
}

TEST_F(ActiveSessionProbeTest, SocketAndExecutableFollowTheApplicationName) {
  ASSERT_TRUE(qvb_common::config::set_app_name("Sample"));
  EXPECT_EQ(user_server_socket_path(502), "/tmp/Sample-502/ipc");
  EXPECT_EQ(expected_server_executable("/Applications", "Sample"), "/Applications/Sample.app/Contents/MacOS/Sample");
}

TEST_F(ActiveSessionProbeTest, BlockingAnswerDefersOnAnyDoubtAndSaysWhy) {
  qvb_test::LogCapture log;
  {
    ThreadUserServer server(user_server_socket_path(0), Reply::NoneActive);
    EXPECT_TRUE(no_active_sessions(probe({0})));
  }
  {
    ThreadUserServer server(user_server_socket_path(0), Reply::SomeActive);
    EXPECT_FALSE(no_active_sessions(probe({0})));
  }
  EXPECT_EQ(log.count("deferring update"), 0);
  {
    ThreadUserServer server(user_server_socket_path(0), Reply::Close);
    EXPECT_FALSE(no_active_sessions(probe({0})));
  }
  EXPECT_TRUE(log.contains("libkestrine::updater|warning|[root-update] Unable to determine active connection "
                           "state; deferring update: active-connection IPC closed for uid 0"));
}

}  // namespace
}  // namespace libkestrine::updater
