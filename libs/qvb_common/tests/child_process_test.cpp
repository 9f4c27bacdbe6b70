#include "qvb_common/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using qvb_common::platform::ChildCommand;
using qvb_common::platform::ChildProcess;
using qvb_common::platform::ExitStatus;
using qvb_common::platform::run_child_process;
namespace fs = std::filesystem;

constexpr auto kGenerousLimit = 20s;

ChildCommand shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

// True once the process is gone or only a zombie waiting for someone else to reap it.
bool process_ended(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcessRun, CapturesOutputAndExitStatus) {
  struct Case {
    const char* name;
    ChildCommand command;
    std::string out;
    std::string err;
    ExitStatus status;
  };
  const Case cases[] = {
      {"both streams and a code", shell("printf out; printf err >&2; exit 4"), "out", "err",
       {ExitStatus::Kind::exited, 4}},
      {"silent success", {"/bin/true", {}}, "", "", {ExitStatus::Kind::exited, 0}},
      {"ended by a signal", shell("echo before; kill -TERM $$"), "before\n", "",
       {ExitStatus::Kind::signaled, SIGTERM}},
      // Standard input is /dev/null: cat ends at once with nothing to copy.
      {"null standard input", {"/bin/cat", {}}, "", "", {ExitStatus::Kind::exited, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_child_process(c.command, kGenerousLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->err, c.err);
    EXPECT_EQ(run->status, c.status);
    EXPECT_FALSE(run->timed_out);
  }
}

TEST(ChildProcessRun, CapturesOutputLargerThanAPipeHolds) {
  auto run = run_child_process({"/usr/bin/head", {"-c", "3000000", "/dev/zero"}}, kGenerousLimit);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->out.size(), 3000000u);
  EXPECT_TRUE(run->status.success());
}

TEST(ChildProcessRun, ArgumentsReachTheProgramUninterpreted) {
  const fs::path dir = fs::temp_directory_path() / ("child-args-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string marker = (dir / "ran").string();
  const std::vector<std::string> args = {"$(touch " + marker + ")", "`touch " + marker + "`",
                                         "; touch " + marker, "a b", "*", "'\"", ""};
  std::vector<std::string> printf_args = {"[%s]\\n"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());

  auto run = run_child_process({"/usr/bin/printf", printf_args}, kGenerousLimit);
  ASSERT_TRUE(run) << run.error().message();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run->out, expected);
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(dir);
}

TEST(ChildProcessRun, RefusesWhatItCannotStart) {
  struct Case {
    const char* name;
    ChildCommand command;
    std::errc error;
  };
  const Case cases[] = {
      {"nonexistent program", {"/nonexistent/kestrine-tool", {}}, std::errc::no_such_file_or_directory},
      {"relative program path", {"printf", {"x"}}, std::errc::invalid_argument},
      {"program found only through PATH", {"sh", {"-c", "true"}}, std::errc::invalid_argument},
      {"NUL inside an argument", {"/usr/bin/printf", {std::string("a\0b", 3)}}, std::errc::invalid_argument},
      {"not an executable", {"/etc/passwd", {}}, std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_child_process(c.command, kGenerousLimit);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error() == c.error) << run.error().message();
    EXPECT_FALSE(ChildProcess::start(c.command));
  }
}

TEST(ChildProcessRun, TimeLimitKillsTheChild) {
  const auto started = std::chrono::steady_clock::now();
  auto run = run_child_process(shell("printf partial; exec sleep 30"), 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
  EXPECT_EQ(run->out, "partial");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
}

// Whatever the child started stays in its process group and goes with it at the limit, also
// when it is the grandchild alone that keeps the output open.
TEST(ChildProcessRun, TimeLimitKillsTheWholeProcessGroup) {
  struct Case {
    const char* name;
    const char* script;
    bool timed_out;
    ExitStatus status;
  };
  const Case cases[] = {
      {"child waits for it", "sleep 30 & echo $!; wait", true, {ExitStatus::Kind::signaled, SIGKILL}},
      {"child has left", "sleep 30 & echo $!; exit 5", false, {ExitStatus::Kind::exited, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_child_process(shell(c.script), 300ms);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->timed_out, c.timed_out);
    EXPECT_EQ(run->status, c.status);
    const pid_t grandchild = std::stoi(run->out);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_ended(grandchild));
  }
}

TEST(ChildProcessRun, NoLimitWaitsForTheEnd) {
  auto run = run_child_process(shell("sleep 0.2; echo done"), std::nullopt);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->out, "done\n");
  EXPECT_FALSE(run->timed_out);
}

TEST(ChildProcessRun, OurOtherFilesStayClosedInTheChild) {
  // A descriptor without close-on-exec, as a careless library might leave one.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  auto run = run_child_process(
      shell("if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi"),
      kGenerousLimit);
  ::close(fd);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->out, "closed\n");
}

TEST(ChildProcessHandle, PollsKillsAndReaps) {
  auto child = ChildProcess::start({"/bin/sleep", {"30"}});
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(::getpgid(child->pid()), child->pid());

  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());

  EXPECT_FALSE(child->kill_group());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
  // Reaped: the group id is no longer ours to signal, and the status stays known.
  EXPECT_EQ(child->kill_group(), std::make_error_code(std::errc::no_such_process));
  auto again = child->try_wait();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, *status);
}

TEST(ChildProcessHandle, DroppingARunningChildEndsIt) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::start({"/bin/sleep", {"30"}});
    ASSERT_TRUE(child) << child.error().message();
    pid = child->pid();
  }
  // Reaped by the owner, so not even a zombie is left.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(ChildProcessHandle, QuickExitIsSeenByPolling) {
  auto child = ChildProcess::start({"/bin/sh", {"-c", "exit 7"}});
  ASSERT_TRUE(child) << child.error().message();
  std::optional<ExitStatus> status;
  for (int i = 0; i < 500 && !status; ++i) {
    auto polled = child->try_wait();
    ASSERT_TRUE(polled);
    status = *polled;
    if (!status) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::exited, 7}));
}

TEST(ExitStatusText, NamesCodeOrSignal) {
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::exited, 0}).describe(), "exit status: 0");
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::exited, 3}).describe(), "exit status: 3");
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::signaled, SIGKILL}).describe(), "signal: 9 (SIGKILL)");
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::signaled, SIGSEGV}).describe(), "signal: 11 (SIGSEGV)");
}

TEST(CurrentExecutable, IsThisTestProgram) {
  auto path = qvb_common::platform::current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "qvb_common_tests");
}

}  // namespace
