#include "qvb_common/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace qvb_common::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a run looks whether its child has ended while the child keeps its output open.
constexpr milliseconds kExitCheckInterval{10};
// After a kill, how long output that is still under way may take to arrive.
constexpr milliseconds kDrainAfterKill{200};

std::error_code system_error(int error) { return {error, std::system_category()}; }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

std::error_code make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from /dev/null, the given output ends (or ours), nothing else inherited,
  // a fresh process group, no blocked signals and the default SIGPIPE whatever ours are.
  int prepare(int out_fd, int err_fd, bool null_outputs = false) {
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return rc;
    if (null_outputs) {
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
        return rc;
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO)) return rc;
    }
    if (out_fd >= 0) {
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return rc;
    }
    if (err_fd >= 0) {
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) return rc;
    }
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return rc;

    sigset_t empty;
    sigset_t pipe_signal;
    sigemptyset(&empty);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (int rc = ::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return rc;
    if (int rc = ::posix_spawnattr_setpgroup(&attributes_, 0)) return rc;
    if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &empty)) return rc;
    return ::posix_spawnattr_setsigdefault(&attributes_, &pipe_signal);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Whether the child has ended, leaving it unreaped so that its process group id stays ours.
bool has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid != 0;
    if (errno != EINTR) return true;  // the reaping wait that follows reports the error
  }
}

// Reads what one output pipe has; closes it at its end or on an error.
void read_available(FileDescriptor& fd, std::string& into) {
  std::array<char, 64 * 1024> buffer;
  const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

// Waits up to `timeout` (negative: no limit) for output and reads it. False when nothing came.
bool pump_output(FileDescriptor& out, FileDescriptor& err, std::string& out_text,
                 std::string& err_text, int timeout_ms) {
  std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0) return false;
  if (fds[0].revents != 0) read_available(out, out_text);
  if (fds[1].revents != 0) read_available(err, err_text);
  return true;
}

int to_poll_timeout(milliseconds wait) {
  return static_cast<int>(std::max<milliseconds::rep>(0, std::min<milliseconds::rep>(wait.count(), 60'000)));
}

}  // namespace

struct ChildSpawner {
  static Result<ChildProcess, std::error_code> spawn(const ChildCommand& command, int out_fd,
                                                     int err_fd) {
    auto pid = spawn_pid(command, out_fd, err_fd, false, nullptr);
    if (!pid) return fail(pid.error());
    return ChildProcess(*pid);
  }

  // `environment`: nullptr keeps ours.
  static Result<pid_t, std::error_code> spawn_pid(const ChildCommand& command, int out_fd, int err_fd,
                                                  bool null_outputs, char* const* environment) {
    const std::string& program = command.program.native();
    if (!command.program.is_absolute() || has_nul(program))
      return fail(std::make_error_code(std::errc::invalid_argument));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : command.args) {
      if (has_nul(arg)) return fail(std::make_error_code(std::errc::invalid_argument));
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = setup.prepare(out_fd, err_fd, null_outputs)) return fail(system_error(rc));
    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                               argv.data(), environment != nullptr ? environment : environ))
      return fail(system_error(rc));
    return pid;
  }
};

Result<pid_t, std::error_code> start_detached_process(const ChildCommand& command,
                                                      const std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (const auto& entry : environment) {
    if (has_nul(entry)) return fail(std::make_error_code(std::errc::invalid_argument));
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  return ChildSpawner::spawn_pid(command, -1, -1, true, envp.data());
}

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return {Kind::signaled, WTERMSIG(status)};
  return {Kind::exited, WEXITSTATUS(status)};
}

std::string ExitStatus::describe() const {
  if (kind == Kind::exited) return fmt::format("exit status: {}", code);
  const char* name = ::sigabbrev_np(code);
  if (name == nullptr) return fmt::format("signal: {}", code);
  return fmt::format("signal: {} (SIG{})", code, name);
}

Result<ChildProcess, std::error_code> ChildProcess::start(const ChildCommand& command) {
  return ChildSpawner::spawn(command, -1, -1);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::move(other.status_)) {}

ChildProcess::~ChildProcess() { discard(); }

void ChildProcess::discard() {
  if (pid_ <= 0 || status_) return;
  kill_group();
  (void)wait();
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (status_) return status_;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return std::optional<ExitStatus>();
    if (got == pid_) {
      status_ = ExitStatus::from_wait_status(status);
      return status_;
    }
    if (errno != EINTR) return fail(system_error(errno));
  }
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
  if (status_) return *status_;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      status_ = ExitStatus::from_wait_status(status);
      return *status_;
    }
    if (errno != EINTR) return fail(system_error(errno));
  }
}

std::error_code ChildProcess::kill_group() {
  if (pid_ <= 0 || status_) return std::make_error_code(std::errc::no_such_process);
  if (::kill(-pid_, SIGKILL) != 0) return system_error(errno);
  return {};
}

Result<ChildRun, std::error_code> run_child_process(const ChildCommand& command,
                                                    std::optional<milliseconds> time_limit) {
  Pipe out;
  Pipe err;
  if (auto ec = make_pipe(out)) return fail(ec);
  if (auto ec = make_pipe(err)) return fail(ec);
  const auto deadline = Clock::now() + time_limit.value_or(milliseconds::zero());
  auto child = ChildSpawner::spawn(command, out.write.get(), err.write.get());
  if (!child) return fail(child.error());
  // Only the child holds the write ends now, so their end is the child's end of output.
  out.write.reset();
  err.write.reset();

  ChildRun run;
  bool ended = false;
  bool killed = false;
  for (;;) {
    ended = ended || has_ended(child->pid());
    const bool output_open = out.read.open() || err.read.open();
    if (ended && !output_open) break;
    if (time_limit && Clock::now() >= deadline) {
      run.timed_out = !ended;
      child->kill_group();
      killed = true;
      break;
    }
    milliseconds wait = ended ? milliseconds(-1) : kExitCheckInterval;
    if (time_limit) {
      auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      wait = wait.count() < 0 ? left : std::min(wait, left);
    }
    const int timeout = wait.count() < 0 ? -1 : to_poll_timeout(wait);
    if (output_open) pump_output(out.read, err.read, run.out, run.err, timeout);
    else ::poll(nullptr, 0, timeout);
  }
  if (killed) {
    const auto drain_until = Clock::now() + kDrainAfterKill;
    while ((out.read.open() || err.read.open()) && Clock::now() < drain_until) {
      auto left = std::chrono::ceil<milliseconds>(drain_until - Clock::now());
      if (!pump_output(out.read, err.read, run.out, run.err, to_poll_timeout(left))) break;
    }
  }
  auto status = child->wait();
  if (!status) return fail(status.error());
  run.status = *status;
  return run;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace qvb_common::platform
