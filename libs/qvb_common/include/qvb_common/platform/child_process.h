#pragma once
// Runs other programs for the service and its libraries.
//
// A program is named by an absolute path and gets its arguments as a vector, handed to the
// system unchanged: no shell reads them and no PATH search picks the program. Every child reads
// /dev/null as standard input, gets none of our other open files, and leads a process group of
// its own, so that a kill at a time limit also ends whatever it started.
//
// Callable from any thread; each child belongs to the ChildProcess (or the run) that started it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qvb_common/result.h"

namespace qvb_common::platform {

struct ChildCommand {
  std::filesystem::path program;  // must be absolute
  std::vector<std::string> args;  // the arguments after the program's own name
};

// How a child ended.
struct ExitStatus {
  enum class Kind { exited, signaled };
  Kind kind = Kind::exited;
  int code = 0;  // the exit code, or the number of the signal that ended the child

  static ExitStatus from_wait_status(int status);
  bool success() const { return kind == Kind::exited && code == 0; }
  // "exit status: 3", or "signal: 9 (SIGKILL)".
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

// A started child whose standard output and error are ours. Movable, not copyable.
// A child still unreaped when its owner goes is killed with its group and reaped, so that no
// zombie is left behind.
class ChildProcess {
 public:
  // Errors: invalid_argument for a relative program path or a NUL byte in a text, else the
  // system's reason the program could not be started (no_such_file_or_directory, ...).
  static Result<ChildProcess, std::error_code> start(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; nothing while it runs.
  Result<std::optional<ExitStatus>, std::error_code> try_wait();
  // Waits without a limit.
  Result<ExitStatus, std::error_code> wait();
  // SIGKILL to the child's process group. Once the child has been reaped its group id may
  // belong to someone else, so then nothing is sent and the error is no_such_process.
  std::error_code kill_group();

 private:
  friend struct ChildSpawner;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void discard();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

struct ChildRun {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // the limit passed while the child ran; its group was killed
};

// Starts the command with its output captured and waits until it has ended and closed its
// output. At the time limit (none: no limit) the child's whole process group is killed.
// Errors as for ChildProcess::start, or the system's reason a pipe could not be made.
Result<ChildRun, std::error_code> run_child_process(
    const ChildCommand& command, std::optional<std::chrono::milliseconds> time_limit);

// Starts the command with standard output and error on /dev/null too and with exactly the given
// environment entries ("NAME=value"), and leaves it running in its own process group: nobody
// waits for it here. Errors as for ChildProcess::start.
Result<pid_t, std::error_code> start_detached_process(const ChildCommand& command,
                                                      const std::vector<std::string>& environment);

// The path of the program this process runs; nothing when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace qvb_common::platform
