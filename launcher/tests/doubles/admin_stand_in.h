#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process_runner.h"

namespace launcher {

// Linux stand-in for running the install script through osascript's administrator prompt. It accepts
// exactly the call the preparation makes (the three AppleScript lines and the script text), runs the
// text with /bin/sh as the current user -- there is no prompt and no root here -- with the stand-in tools
// first on PATH, and reports a failing script the way osascript does: exit status 1 and an error output
// ending in the script's status in parentheses. Every other call goes to `others`.
class AdminScriptStandIn : public ProcessRunner {
 public:
  AdminScriptStandIn(ProcessRunner& others, std::filesystem::path tool_folder,
                     std::vector<std::string> extra_environment = {});

  // The next prompt is cancelled by the user: the script does not run and osascript reports -128.
  void cancel_next_prompt() { cancel_next_ = true; }
  // Called with each script text just before it runs (tests look at the launcher's state then).
  void on_run(std::function<void(const std::string& script)> observer) { observer_ = std::move(observer); }

  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override;
  tl::expected<void, std::string> spawn(const ProcessCall& call) override { return others_.spawn(call); }

 private:
  ProcessRunner& others_;
  SystemProcessRunner shell_;
  std::filesystem::path tool_folder_;
  std::vector<std::string> extra_environment_;
  std::atomic<bool> cancel_next_{false};
  std::function<void(const std::string&)> observer_;
};

// Writes stand-ins for the macOS tools the install script calls (launchctl, ditto, xattr, tccutil, pgrep,
// pkill, chown, sudo, sleep) into `folder`. Each appends one line "tool arg ..." to folder/calls.log, then:
// launchctl bootstrap of a gui domain starts the agent (folder/server.running appears) and its bootout
// stops it; pgrep succeeds while the agent runs; ditto copies like `cp -R` unless folder/fail-ditto
// exists, when it leaves a partial copy and fails; sudo -u USER runs the rest as the current user; sleep
// returns at once. The others only log. When STANDIN_WATCH names a file, its content is added to each
// line as " [watch=...]".
tl::expected<void, std::string> write_stand_in_tools(const std::filesystem::path& folder);

}  // namespace launcher
