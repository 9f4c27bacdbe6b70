#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/console.h"
#include "platform/peer_credentials.h"
#include "platform/pidfd.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace libkestrine::platform {
namespace {

// A child that waits until killed.
class ChildProcess {
 public:
  ChildProcess() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~ChildProcess() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessTest, ReadsOwnAndOtherProcessesFromProc) {
  auto self = current_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(process_executable(::getpid()), self);

  ChildProcess child;
  const pid_t pid = child.pid();
  const auto started = process_start_time(pid);
  ASSERT_TRUE(started);
  EXPECT_GE(*started, *process_start_time(::getpid()));
  auto entry = process_entry(child.pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->exe, *self);
  EXPECT_EQ(entry->uid, ::geteuid());
  ASSERT_FALSE(entry->args.empty());

  bool listed = false;
  for (const auto& p : process_list()) listed = listed || (p.pid == child.pid() && p.exe == *self);
  EXPECT_TRUE(listed);

  child.end();
  EXPECT_FALSE(process_start_time(pid));
  EXPECT_FALSE(process_entry(0));
  EXPECT_FALSE(process_executable(0));
}

// A process names itself, and its name sits inside the stat line; the other texts are the kernel's.
TEST(ProcessTest, ReadsTheProcTextsOfAnyProcess) {
  const std::string fields = " S 1 7 7 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000000 100\n";
  struct StatCase {
    std::string text;
    std::optional<std::uint64_t> start;
  } stat_cases[] = {
      {"7 (service)" + fields, 987654},
      {"7 (a) S 1 (b) c)" + fields, 987654},  // a name with ") " inside counts from its last ")"
      {"7 (x) S 1 2 3\n", std::nullopt},
      {"7 service" + fields, std::nullopt},
      {"7 (x)" + fields.substr(0, fields.rfind(" 1000000")) + " later", 987654},
      {"7 (x) S 1 7 7 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 soon\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : stat_cases) EXPECT_EQ(parse_proc_stat_start_time(c.text), c.start) << c.text;

  struct UidCase {
    std::string text;
    std::optional<std::uint32_t> uid;
  } uid_cases[] = {
      {"Name:\tservice\nUid:\t501\t502\t502\t502\nGid:\t20\n", 502},
      {"Uid:\t0\t4294967295\n", 4294967295u},
      {"Uid:\t0\t4294967296\n", std::nullopt},
      {"Uid:\t501\n", std::nullopt},
      {"Name:\tUid:\t1\t2\n", std::nullopt},  // only a line that starts with the key
      {"", std::nullopt},
  };
  for (const auto& c : uid_cases) EXPECT_EQ(parse_proc_status_uid(c.text), c.uid) << c.text;

  using Args = std::vector<std::string>;
  EXPECT_EQ(split_proc_cmdline(std::string("/bin/service\0--server\0", 22)), (Args{"/bin/service", "--server"}));
  EXPECT_EQ(split_proc_cmdline(std::string("a\0\0b", 4)), (Args{"a", "", "b"}));
  EXPECT_EQ(split_proc_cmdline(""), Args{});
}

// A process may end between the open of one of its /proc files and the read: the read fails
// then (ESRCH), and the scan leaves the process out instead of throwing.
class ProcessFileTest : public qvb_test::TempHomeTest {};

TEST_F(ProcessFileTest, AFileWhoseReadFailsAfterTheOpenGivesNothing) {
  const std::string large(10000, 'x');
  std::ofstream(home() / "large") << large;
  std::ofstream(home() / "empty") << "";
  ChildProcess child;
  const int reaped = ::open(("/proc/" + std::to_string(child.pid()) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reaped, 0);
  child.end();

  struct Case {
    std::string name;
    int fd;
    std::optional<std::string> text;
  } cases[] = {
      {"larger than one read", ::open((home() / "large").c_str(), O_RDONLY | O_CLOEXEC), large},
      {"empty", ::open((home() / "empty").c_str(), O_RDONLY | O_CLOEXEC), ""},
      {"a folder", ::open(home().c_str(), O_RDONLY | O_CLOEXEC), std::nullopt},
      {"a process reaped after the open", reaped, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.fd, 0) << c.name;
    EXPECT_EQ(read_open_file(c.fd), c.text) << c.name;
    ::close(c.fd);
  }
}

TEST(PidFdTest, StaysTiedToItsProcessAfterItEnds) {
  ChildProcess child;
  const pid_t pid = child.pid();
  PidFd process = PidFd::open(pid);
  ASSERT_TRUE(process.valid());
  EXPECT_TRUE(process.alive());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(process.alive());
  EXPECT_FALSE(PidFd::open(pid).valid());
  EXPECT_FALSE(PidFd::open(0).valid());
}

TEST(PeerCredentialsTest, ReportsTheConnectingProcess) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto peer = peer_credentials(fds[0]);
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::geteuid());
  PidFd process = peer_pidfd(fds[0], peer.pid);
  EXPECT_TRUE(process.alive());
  ::close(fds[0]);
  ::close(fds[1]);

  const auto none = peer_credentials(-1);
  EXPECT_FALSE(none.pid);
  EXPECT_FALSE(none.uid);
  EXPECT_FALSE(peer_pidfd(-1, std::nullopt).valid());
}

class ConsoleOwnerTest : public qvb_test::TempHomeTest {};

TEST_F(ConsoleOwnerTest, OwnerOfTheConfiguredDeviceOrNothing) {
  const auto device = home() / "console";
  std::ofstream(device) << "";
  ASSERT_EQ(::chown(device.c_str(), 501, 20), 0);
  const auto link = home() / "console-link";
  std::filesystem::create_symlink(device, link);

  EXPECT_EQ(set_console_device(device.string()), kConsoleDevice);
  EXPECT_EQ(console_owner_uid(), 501u);
  set_console_device(link.string());
  EXPECT_EQ(console_owner_uid(), 501u);
  set_console_device((home() / "missing").string());
  EXPECT_EQ(console_owner_uid(), std::nullopt);
  qvb_common::testing::reset_process_state();
  EXPECT_EQ(set_console_device(kConsoleDevice), kConsoleDevice);
}

}  // namespace
}  // namespace libkestrine::platform
