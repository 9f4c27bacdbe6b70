#include <gtest/gtest.h>

#include <fcntl.h>

#include "ipc/auth.h"
#include "ipc/listener.h"
#include "ipc_test_env.h"
#include "platform/process.h"
#include "qvb_common/log/log_throttle.h"

namespace libkestrine::ipc {
namespace {

using testing::connect_unix;
using testing::DescriptorFiller;
using testing::drop_to;
using testing::kNobody;

constexpr std::string_view kUidRefusal = "Rejected unauthorized connection on protected service-scoped IPC channel: ";
constexpr std::string_view kExeRefusal =
    "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: ";

class ServicePeerTest : public testing::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    console_owned_by(0);
  }

  // A listener on `postfix` and the accepted socket of one forked client. The client connects as
  // `uid`, then either waits or becomes /usr/bin/sleep with the socket still open.
  struct Accepted {
    std::optional<IpcListener> listener;
    std::optional<IpcConnection> connection;
    pid_t client = -1;
  };
  Accepted accept_client(const std::string& postfix, uid_t uid, bool exec_other = false, bool exit_at_once = false) {
    Accepted out;
    auto listener = run(new_ipc_listener(postfix));
    EXPECT_TRUE(listener);
    if (!listener) return out;
    out.listener.emplace(std::move(*listener));
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const std::string path = out.listener->path();
    const int listening = out.listener->acceptor().native_handle();
    out.client = fork_child([&] {
      // A copy of the listening socket would keep it answering after the test closed it.
      ::close(listening);
      if (uid != 0 && !drop_to(uid)) return 1;
      if (connect_unix(path) < 0) return 2;
      if (exit_at_once) return 0;
      if (exec_other) {
        ::execl("/usr/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        return 3;
      }
      (void)!::write(ready[1], "k", 1);
      ::pause();
      return 0;
    });
    ::close(ready[1]);
    if (exit_at_once) {
      EXPECT_EQ(reap(out.client), 0);
    } else if (exec_other) {
      wait_for_exe(out.client, "/usr/bin/sleep");
    } else {
      char byte;
      EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    }
    ::close(ready[0]);
    auto connection = run(out.listener->accept());
    EXPECT_TRUE(connection);
    if (connection) out.connection.emplace(std::move(*connection));
    return out;
  }

  static void wait_for_exe(pid_t pid, const std::string& exe) {
    for (int i = 0; i < 500; ++i) {
      auto current = platform::process_executable(pid);
      if (current && *current == exe) return;
      ::usleep(10'000);
    }
    ADD_FAILURE() << "child did not become " << exe;
  }

  bool authorize(Accepted& a, const std::string& postfix) {
    return authorize_service_peer(a.connection->socket().native_handle(), postfix);
  }
};

TEST_F(ServicePeerTest, RootClientOfTheSameExecutableIsAdmitted) {
  for (const std::string postfix : {"_service", "_uinput_mouse"}) {
    auto accepted = accept_client(postfix, 0);
    ASSERT_TRUE(accepted.connection);
    EXPECT_TRUE(authorize(accepted, postfix)) << postfix;
  }
  EXPECT_FALSE(logs.contains("Rejected"));
}

TEST_F(ServicePeerTest, AdmittedClientExchangesACloseFrame) {
  auto listener = run(new_ipc_listener("_service"));
  ASSERT_TRUE(listener);
  auto client = run(ipc_connect(1000, "_service"));
  ASSERT_TRUE(client) << client.error().text;
  auto server = run(listener->accept());
  ASSERT_TRUE(server);
  ASSERT_TRUE(authorize_service_peer(server->socket().native_handle(), "_service"));
  EXPECT_TRUE(::fcntl(server->socket().native_handle(), F_GETFD) & FD_CLOEXEC);

  ASSERT_TRUE(run(ipc_send(*client, kind::Close{})));
  std::string bytes(64, '\0');
  const ssize_t n = ::recv(server->socket().native_handle(), bytes.data(), bytes.size(), 0);
  ASSERT_GT(n, 0);
  bytes.resize(static_cast<size_t>(n));
  EXPECT_EQ(bytes, std::string("\x34") + R"({"t":"Close"})");

  ASSERT_TRUE(run(ipc_send(*client, kind::Close{})));
  auto message = run(ipc_next(*server));
  ASSERT_TRUE(message && *message);
  EXPECT_TRUE(std::holds_alternative<kind::Close>(**message));
}

TEST_F(ServicePeerTest, UidRuleAdmitsRootAndTheConsoleUserOnly) {
  struct Case {
    std::string name;
    std::optional<uid_t> console;  // nothing: the console device cannot be read
    uid_t peer;
    bool admitted;
    std::string line;
  } cases[] = {
      {"user without the console", 0, kNobody, false, "postfix=_service, peer_uid=Some(65534), active_uid=Some(0)"},
      {"console user", kNobody, kNobody, true, ""},
      {"root while a user has the console", kNobody, 0, true, ""},
      {"user, console unreadable", std::nullopt, kNobody, false, "postfix=_service, peer_uid=Some(65534), active_uid=None"},
      {"root, console unreadable", std::nullopt, 0, true, ""},
  };
  for (const auto& c : cases) {
    qvb_common::testing::reset_process_state();  // a fresh throttle site: every refusal is logged
    ASSERT_TRUE(qvb_common::config::set_app_name(app_));
    if (c.console) {
      console_owned_by(*c.console);
    } else {
      platform::set_console_device((home() / "no-console").string());
    }
    logs.clear();
    auto accepted = accept_client("_service", c.peer);
    ASSERT_TRUE(accepted.connection) << c.name;
    EXPECT_EQ(authorize(accepted, "_service"), c.admitted) << c.name;
    EXPECT_EQ(logs.contains(std::string(kUidRefusal) + c.line), !c.admitted) << c.name;
    EXPECT_EQ(logs.contains("Rejected"), !c.admitted) << c.name;
  }
}

TEST_F(ServicePeerTest, ClientThatBecameAnotherProgramIsRefused) {
  auto accepted = accept_client("_service", 0, /*exec_other=*/true);
  ASSERT_TRUE(accepted.connection);
  EXPECT_FALSE(authorize(accepted, "_service"));
  const std::string pid = std::to_string(accepted.client);
  EXPECT_TRUE(logs.contains(std::string(kExeRefusal) + "postfix=_service, peer_pid=Some(" + pid +
                            "), err=Peer executable path mismatch on ipc channel '_service': peer_pid=" + pid +
                            ", peer_exe='/usr/bin/sleep'"));
}

TEST_F(ServicePeerTest, ClientThatEndedBeforeTheCheckIsRefused) {
  auto accepted = accept_client("_service", 0, false, /*exit_at_once=*/true);
  ASSERT_TRUE(accepted.connection);
  EXPECT_FALSE(authorize(accepted, "_service"));
  EXPECT_TRUE(logs.contains(std::string(kExeRefusal) + "postfix=_service, peer_pid=Some(" +
                            std::to_string(accepted.client) + "), err=Failed to query peer process path from pid"));
}

TEST_F(ServicePeerTest, UidRefusalsAreLoggedAtMostOncePerFiveSeconds) {
  auto now = std::chrono::steady_clock::now();
  qvb_common::testing::set_throttle_clock([&] { return now; });
  auto accepted = accept_client("_service", kNobody);
  ASSERT_TRUE(accepted.connection);
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(authorize(accepted, "_service"));
    now += std::chrono::milliseconds(10);
  }
  EXPECT_EQ(logs.count(kUidRefusal), 1);
  now += std::chrono::seconds(5);
  EXPECT_FALSE(authorize(accepted, "_service"));
  EXPECT_EQ(logs.count(kUidRefusal), 2);
  EXPECT_TRUE(logs.contains("active_uid=Some(0) (x20)"));
}

TEST_F(ServicePeerTest, OutOfDescriptorsIsLoggedAsSuchAndPeersAreAdmittedOnceSomeAreFree) {
  if (testing::kDescriptorFillingBreaksTheSanitizer) GTEST_SKIP() << "fills the descriptor table, which UBSan needs";
  auto now = std::chrono::steady_clock::now();
  qvb_common::testing::set_throttle_clock([&] { return now; });
  auto accepted = accept_client("_service", 0);
  ASSERT_TRUE(accepted.connection);
  EXPECT_TRUE(authorize(accepted, "_service"));
  DescriptorFiller filler;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(authorize(accepted, "_service"));
  now += std::chrono::seconds(5);
  EXPECT_FALSE(authorize(accepted, "_service"));
  filler.release();

  const std::string line = "Could not check the peer of a connection on protected service-scoped IPC channel: "
                           "postfix=_service, peer_pid=Some(" + std::to_string(accepted.client) +
                           "), err=Too many open files";
  EXPECT_EQ(logs.count(line), 2);
  EXPECT_TRUE(logs.contains(line + " (x3)"));
  EXPECT_FALSE(logs.contains("executable mismatch"));
  EXPECT_TRUE(authorize(accepted, "_service"));
  EXPECT_EQ(logs.count("Rejected"), 0);
}

TEST_F(ServicePeerTest, ExecutableIsBelievedOnlyForTheProcessThatConnected) {
  const pid_t live = fork_child([] {
    ::pause();
    return 0;
  });
  const pid_t ended = fork_child([] { return 0; });
  platform::PidFd ended_process = platform::PidFd::open(ended);
  ASSERT_EQ(reap(ended), 0);

  auto own = executable_of_connected_peer(live, platform::PidFd::open(live));
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own, std::filesystem::canonical("/proc/self/exe").string());
  // The pid names a running process, but not the one whose descriptor was taken at accept.
  auto reused = executable_of_connected_peer(live, ended_process);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error(), "Failed to query peer process path from pid " + std::to_string(live));
}

class ExecutableRuleTest : public testing::IpcTest {
 protected:
  std::string make_file(const std::string& relative) {
    const auto path = home() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << relative;
    return std::filesystem::canonical(path).string();
  }
};

TEST_F(ExecutableRuleTest, SameFileOrOnServiceTheProductsTwoExecutablesSideBySide) {
  const std::string service = make_file("App.app/Contents/MacOS/service");
  const std::string main_exe = make_file("App.app/Contents/MacOS/Kestrine");
  const std::string lower = make_file("App.app/Contents/MacOS/kestrine");
  const std::string helper = make_file("App.app/Contents/MacOS/helper");
  const std::string elsewhere = make_file("Other/Kestrine");
  const std::string hard_link = (home() / "hardlink").string();
  ASSERT_EQ(::link(service.c_str(), hard_link.c_str()), 0);

  struct Case {
    std::string name, peer, own, postfix;
    bool admitted;
  } cases[] = {
      {"same file", service, service, "_uinput_k", true},
      {"hard link at another path", hard_link, service, "_uinput_k", true},
      {"main executable beside the service", main_exe, service, "_service", true},
      {"service beside the main executable", service, main_exe, "_service", true},
      {"name differing in case", lower, service, "_service", true},
      {"sibling on an input channel", main_exe, service, "_uinput_k", false},
      {"sibling of another name", helper, service, "_service", false},
      {"product name in another folder", elsewhere, service, "_service", false},
  };
  for (const auto& c : cases) {
    auto r = check_peer_executable(77, c.peer, c.own, c.postfix, "Kestrine");
    EXPECT_EQ(r.has_value(), c.admitted) << c.name;
    if (!c.admitted) {
      EXPECT_EQ(r.error(), "Peer executable path mismatch on ipc channel '" + c.postfix + "': peer_pid=77, peer_exe='" +
                               c.peer + "', current_exe='" + c.own + "'");
    }
  }
}

TEST_F(ExecutableRuleTest, SamePathByComponentsOrByFile) {
  const std::string file = make_file("a/file");
  const std::string other = make_file("a/other");
  const auto link = home() / "link";
  std::filesystem::create_symlink(file, link);
  EXPECT_TRUE(same_path(file, file));
  EXPECT_TRUE(same_path(link, file));
  EXPECT_TRUE(same_path("/no/such/file", "/no/such/file"));
  EXPECT_FALSE(same_path(file, other));
  EXPECT_FALSE(same_path("/no/such/file", file));
}

TEST(SecretsRuleTest, OnlyTheOwnerOrRootMayReceiveSecrets) {
  const uint32_t self = ::geteuid();
  EXPECT_TRUE(may_receive_secrets({1, self}));
  EXPECT_TRUE(may_receive_secrets({1, 0u}));
  EXPECT_EQ(may_receive_secrets({1, 4242u}), self == 4242u);
  EXPECT_FALSE(may_receive_secrets({1, std::nullopt}));
}

}  // namespace
}  // namespace libkestrine::ipc
