#pragma once
// Measures how far a piece of work raises the peak resident memory, in a forked child so that
// nothing else of the test process (its heap, other tests) clouds the figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace qvb_test {

struct PeakMemoryRun {
  std::int64_t rise_bytes;  // peak resident memory during the work minus the peak before it
  std::uint8_t result;      // what the work returned
};

inline std::int64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// nullopt when the child could not run or report.
inline std::optional<PeakMemoryRun> run_measuring_peak_memory(const std::function<std::uint8_t()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // A forked child's peak starts at what it holds at the fork.
    PeakMemoryRun run{};
    const std::int64_t before = peak_resident_bytes();
    run.result = work();
    run.rise_bytes = peak_resident_bytes() - before;
    const bool sent = ::write(fds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  PeakMemoryRun run{};
  const bool got = ::read(fds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return run;
}

}  // namespace qvb_test
