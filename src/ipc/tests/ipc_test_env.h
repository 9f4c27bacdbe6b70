#pragma once
// Test support for the IPC channel: a temp HOME, an application name of its own per test (so the
// socket folders under /tmp never collide with other tests or a real installation, and are
// removed afterwards), an io_context to run tasks on, and forked peer processes.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/console.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/config/settings_file.h"
#include "support/test_env.h"

namespace libkestrine::ipc::testing {

namespace net = boost::asio;
inline constexpr uid_t kNobody = 65534;

// In a child: SIGKILL when the test program ends, however it ends. False when the parent is
// already gone (the signal would never come).
inline bool die_with_parent(pid_t parent) {
  return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
}

class IpcTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    static std::atomic<int> counter{0};
    app_ = "KsIpc" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    ASSERT_TRUE(qvb_common::config::set_app_name(app_));
    remove_folders();
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    remove_folders();
    TempHomeTest::TearDown();
  }

  std::string service_dir() const { return "/tmp/" + app_ + "-service"; }
  std::string user_dir(uid_t uid = ::geteuid()) const { return "/tmp/" + app_ + "-" + std::to_string(uid); }

  // Runs a task to its end on the test's io_context; other tasks (servers) run meanwhile. An
  // exception the task throws is thrown here at once (a detached task would drop it and leave
  // the wait to run out).
  template <class T>
  T run(net::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr thrown;
    bool ended = false;
    net::co_spawn(
        io_, [&]() -> net::awaitable<void> { result.emplace(co_await std::move(task)); },
        [&](std::exception_ptr e) {
          thrown = e;
          ended = true;
        });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "task did not finish";
        std::abort();
      }
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(20));
    }
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*result);
  }
  void spawn(net::awaitable<void> task) { net::co_spawn(io_, std::move(task), net::detached); }

  // Forks a child that runs `body` and exits with its result; killed at the end of the test, and
  // by the kernel when this program dies first (an abort skips TearDown).
  template <class Fn>
  pid_t fork_child(Fn body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!die_with_parent(parent)) ::_exit(127);
      ::_exit(body());
    }
    children_.push_back(pid);
    return pid;
  }
  // Waits for a child to end; its exit status, or -1.
  int reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A regular file owned by `uid` to stand in for the console device.
  void console_owned_by(uid_t uid) {
    const auto path = home() / "console";
    std::ofstream(path) << "";
    ASSERT_EQ(::chown(path.c_str(), uid, 0), 0);
    platform::set_console_device(path.string());
  }

  net::io_context io_;
  std::string app_;

 private:
  void remove_folders() {
    std::error_code ec;
    std::filesystem::remove_all(service_dir(), ec);
    std::filesystem::remove_all(user_dir(0), ec);
    std::filesystem::remove_all(user_dir(kNobody), ec);
  }
  std::vector<pid_t> children_;
};

// UBSan checks the first virtual call on each type by probing memory through a pipe; with no
// descriptor left it reports a false "invalid vptr" and halts. Tests that fill the table run in
// the optimized build only.
// The sanitized build turns on ASan and UBSan together; GCC announces only the first.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRINE_TEST_UNDER_UBSAN 1
#elif defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define KESTRINE_TEST_UNDER_UBSAN 1
#endif
#endif
#ifdef KESTRINE_TEST_UNDER_UBSAN
inline constexpr bool kDescriptorFillingBreaksTheSanitizer = true;
#else
inline constexpr bool kDescriptorFillingBreaksTheSanitizer = false;
#endif

// Takes every descriptor the process may still open, under a soft limit lowered just above
// those in use, until `release`.
class DescriptorFiller {
 public:
  DescriptorFiller() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 32;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~DescriptorFiller() { release(); }
  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// In a child: drops every privilege to `uid` (its group too). False when the kernel refused.
// The kernel forgets the parent-death signal on a change of user, so it is asked for again.
inline bool drop_to(uid_t uid) {
  const pid_t parent = ::getppid();
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
         die_with_parent(parent);
}

// In a child: a connected Unix stream socket (not close-on-exec), or -1.
inline int connect_unix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
  return fd;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline mode_t permission_bits(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline uid_t owner_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

}  // namespace libkestrine::ipc::testing
