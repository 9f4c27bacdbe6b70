#pragma once
// A sandbox root for the update chain, built by the shell helper the script's own suite uses:
// stand-in system tools, an installed bundle whose service and agent run under the stand-in
// launchctl, and tar disk images of new versions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/silent_update.h"
#include "qvb_common/platform/child_process.h"

namespace kestrine_test {

class UpdateSandbox {
 public:
  explicit UpdateSandbox(std::filesystem::path root) : root_(std::move(root)) { run({"true"}); }
  ~UpdateSandbox() { run({"stop_all"}); }

  // Runs a helper command of the sandbox script; true when it succeeded.
  bool run(std::vector<std::string> command) const {
    std::vector<std::string> args{KESTRINE_UPDATE_SANDBOX, root_.string()};
    args.insert(args.end(), command.begin(), command.end());
    auto result = qvb_common::platform::run_child_process({"/bin/bash", args}, std::chrono::seconds(60));
    return result && result->status.success();
  }
  std::string output(std::vector<std::string> command) const {
    std::vector<std::string> args{KESTRINE_UPDATE_SANDBOX, root_.string()};
    args.insert(args.end(), command.begin(), command.end());
    auto result = qvb_common::platform::run_child_process({"/bin/bash", args}, std::chrono::seconds(60));
    if (!result) return {};
    std::string out = result->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path tools() const { return root_ / "tools"; }
  std::filesystem::path state() const { return root_ / "state"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path bundle() const { return root_ / "Applications/Kestrine.app"; }
  std::filesystem::path marker() const { return root_ / "var/root/.kestrineupdate_failed"; }
  std::string installed_version() const { return output({"installed_version"}); }
  std::string calls(std::string_view tool) const { return read(state() / (std::string(tool) + ".calls")); }
  // The stand-in for a program that never finishes.
  std::filesystem::path hang() const { return tools() / "hang"; }

  // Whether the hang stand-in ran and every process it started has ended since; a zombie
  // waiting for its reaper has ended.
  bool hung_processes_ended() const {
    std::istringstream pids(read(state() / "hang.pids"));
    bool any = false;
    for (std::string pid; std::getline(pids, pid);) {
      any = true;
      if (!process_ends(pid)) return false;
    }
    return any;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The installer's view of this sandbox, with short polls and idle sessions of uid 0.
  libkestrine::platform::SilentUpdateEnvironment environment() const {
    libkestrine::platform::SilentUpdateEnvironment env;
    env.tools.mktemp = "/usr/bin/mktemp";
    env.tools.hdiutil = tools() / "hdiutil";
    env.tools.ditto = tools() / "ditto";
    env.tools.plist_buddy = tools() / "PlistBuddy";
    env.tools.chmod = "/bin/chmod";
    env.tools.bash = "/bin/bash";
    env.tools.script_search_path = tools().string() + ":/usr/bin:/bin:/usr/sbin:/sbin";
    env.layout.applications_dir = root_ / "Applications";
    env.layout.launchd.daemons_dir = root_ / "LaunchDaemons";
    env.layout.launchd.agents_dir = root_ / "LaunchAgents";
    env.layout.temp_dir = tmp();
    env.layout.failure_marker = marker();
    env.layout.ipc_root = root_ / "ipc";
    // Short polls, but attempts enough for the stand-in programs (python) to start on a loaded
    // machine: only a failing run waits them out.
    env.timing = {.poll_attempts = 200, .writer_attempts = 200, .poll_interval = "0.05", .settle_delay = "0.1"};
    env.no_active_sessions = [] { return true; };
    env.gui_session_uids = [] { return std::vector<std::uint32_t>{0}; };
    env.sleep = [](std::chrono::milliseconds) {};
    env.app_name = "Kestrine";
    return env;
  }

  // Waits for a started update script to end; its exit status.
  static int wait_for_script(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // A killed process is gone once the system has handled the signal, so allow it a moment.
  static bool process_ends(const std::string& pid) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      std::string stat = read("/proc/" + pid + "/stat");
      const auto name_end = stat.rfind(')');
      if (stat.empty() || (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z'))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path root_;
};

}  // namespace kestrine_test
