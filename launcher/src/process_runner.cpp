#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace launcher {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void close_both() {
    close_end(0);
    close_end(1);
  }
};

tl::expected<pid_t, std::string> start(const ProcessCall& call, Pipe* in, Pipe* out, Pipe* err) {
  if (call.program.empty() || call.program[0] != '/') {
    return tl::unexpected("program path must be absolute: " + call.program);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, in->fd[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out != nullptr) posix_spawn_file_actions_adddup2(&actions, out->fd[1], STDOUT_FILENO);
  if (err != nullptr) posix_spawn_file_actions_adddup2(&actions, err->fd[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(call.program.c_str()));
  for (const auto& arg : call.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, call.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::unexpected(errno_text(rc));
  return pid;
}

bool make_pipe(Pipe& pipe) { return ::pipe2(pipe.fd, O_CLOEXEC) == 0; }

}  // namespace

tl::expected<ProcessResult, std::string> SystemProcessRunner::run(const ProcessCall& call) {
  Pipe in, out, err;
  if (!make_pipe(out) || !make_pipe(err) || (call.input && !make_pipe(in))) return tl::unexpected(errno_text(errno));
  auto pid = start(call, call.input ? &in : nullptr, &out, &err);
  if (!pid) return tl::unexpected(pid.error());
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // Feed stdin and drain both outputs together so that no side blocks on a full pipe.
  std::string_view pending = call.input ? std::string_view(*call.input) : std::string_view();
  if (call.input && pending.empty()) in.close_end(1);
  if (in.fd[1] >= 0) ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out : err).close_end(0);
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in.fd[1], pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in.close_end(1);
    }
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(errno_text(errno));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

tl::expected<void, std::string> SystemProcessRunner::spawn(const ProcessCall& call) {
  auto pid = start(call, nullptr, nullptr, nullptr);
  if (!pid) return tl::unexpected(pid.error());
  // Nobody waits for the child; a helper thread reaps it so it never lingers as a zombie.
  const pid_t child = *pid;
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

StandInProcessRunner::StandInProcessRunner(ProcessRunner* fallback, std::vector<std::string> fallback_programs)
    : fallback_(fallback), fallback_programs_(std::move(fallback_programs)) {}

void StandInProcessRunner::on(std::string program, Answer answer, Matcher matcher) {
  std::lock_guard lock(mutex_);
  // Later rules win, so a test can override a default answer.
  rules_.insert(rules_.begin(), Rule{std::move(program), std::move(answer), std::move(matcher)});
}

std::optional<StandInProcessRunner::Answer> StandInProcessRunner::answer_for(const ProcessCall& call) {
  std::lock_guard lock(mutex_);
  for (const auto& rule : rules_) {
    if (rule.program == call.program && (!rule.matcher || rule.matcher(call))) return rule.answer;
  }
  return std::nullopt;
}

tl::expected<ProcessResult, std::string> StandInProcessRunner::run(const ProcessCall& call) {
  if (call.program.empty() || call.program[0] != '/') {
    return tl::unexpected("program path must be absolute: " + call.program);
  }
  if (auto answer = answer_for(call)) return *answer;
  if (fallback_ != nullptr &&
      std::find(fallback_programs_.begin(), fallback_programs_.end(), call.program) != fallback_programs_.end()) {
    return fallback_->run(call);
  }
  return ProcessResult{};
}

tl::expected<void, std::string> StandInProcessRunner::spawn(const ProcessCall& call) {
  auto result = run(call);
  if (!result) return tl::unexpected(result.error());
  return {};
}

}  // namespace launcher
