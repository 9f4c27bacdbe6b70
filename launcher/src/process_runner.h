#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace launcher {

// One child program: an absolute path and its argument vector. No shell ever sees these texts.
struct ProcessCall {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> input;  // written to the child's standard input, then closed

  bool operator==(const ProcessCall&) const = default;
};

struct ProcessResult {
  int exit_code = 0;  // -1 when the child was ended by a signal
  std::string out;
  std::string err;
};

// Runs the system tools the launcher needs (launchctl, osascript, hdiutil, open, id, hostname, ...).
// Thread-safe: commands call it from the main thread and from task threads.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program and waits for it; the error is the system's text when it cannot be started.
  virtual tl::expected<ProcessResult, std::string> run(const ProcessCall& call) = 0;
  // Starts the program without waiting for it.
  virtual tl::expected<void, std::string> spawn(const ProcessCall& call) = 0;
};

// Real children through posix_spawn. Refuses a program path that is not absolute.
class SystemProcessRunner : public ProcessRunner {
 public:
  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override;
  tl::expected<void, std::string> spawn(const ProcessCall& call) override;
};

// Stand-in for the macOS tools on Linux: answers from rules that the program or a test scripts. The first
// rule whose program matches (and whose predicate, when given, accepts the call) answers; a call no rule
// covers goes to the fallback runner when there is one (for tools Linux really has), otherwise it succeeds
// with empty output, as the tools do for the launcher's fire-and-forget calls.
class StandInProcessRunner : public ProcessRunner {
 public:
  using Answer = tl::expected<ProcessResult, std::string>;
  using Matcher = std::function<bool(const ProcessCall&)>;

  explicit StandInProcessRunner(ProcessRunner* fallback = nullptr, std::vector<std::string> fallback_programs = {});

  void on(std::string program, Answer answer, Matcher matcher = {});

  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override;
  tl::expected<void, std::string> spawn(const ProcessCall& call) override;

 private:
  struct Rule {
    std::string program;
    Answer answer;
    Matcher matcher;
  };
  std::optional<Answer> answer_for(const ProcessCall& call);

  ProcessRunner* fallback_;
  std::vector<std::string> fallback_programs_;
  std::mutex mutex_;
  std::vector<Rule> rules_;
};

}  // namespace launcher
