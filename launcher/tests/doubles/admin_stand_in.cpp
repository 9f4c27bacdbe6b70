#include "admin_stand_in.h"

#include <sys/stat.h>

#include <cstdlib>

#include "file_io.h"
#include "prepare.h"

namespace launcher {

namespace fs = std::filesystem;

AdminScriptStandIn::AdminScriptStandIn(ProcessRunner& others, fs::path tool_folder,
                                       std::vector<std::string> extra_environment)
    : others_(others), tool_folder_(std::move(tool_folder)), extra_environment_(std::move(extra_environment)) {}

tl::expected<ProcessResult, std::string> AdminScriptStandIn::run(const ProcessCall& call) {
  if (call.program != mac::kOsascript) return others_.run(call);
  const std::vector<std::string> expected_head{"-e", "on run argv", "-e", mac::kAdminStatement, "-e", "end run"};
  if (call.args.size() != 7 || !std::equal(expected_head.begin(), expected_head.end(), call.args.begin())) {
    return ProcessResult{1, "", "osascript: the stand-in only runs the install script"};
  }
  if (cancel_next_.exchange(false)) return ProcessResult{1, "", "0:180: execution error: User canceled. (-128)\n"};
  if (observer_) observer_(call.args[6]);

  const char* path = std::getenv("PATH");
  std::vector<std::string> args{"PATH=" + tool_folder_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  args.insert(args.end(), extra_environment_.begin(), extra_environment_.end());
  args.insert(args.end(), {"/bin/sh", "-c", call.args[6]});
  auto result = shell_.run({"/usr/bin/env", args, std::nullopt});
  if (!result) return result;
  if (result->exit_code == 0) return ProcessResult{0, "", ""};
  return ProcessResult{1, "",
                       "0:180: execution error: " + result->err + " (" + std::to_string(result->exit_code) + ")\n"};
}

namespace {

constexpr char kLogPrefix[] = R"sh(#!/bin/sh
here=$(dirname "$0")
line="$(basename "$0")"
for a in "$@"; do line="$line $a"; done
[ -n "$STANDIN_WATCH" ] && line="$line [watch=$(cat "$STANDIN_WATCH" 2>/dev/null | tr -d '\n')]"
printf '%s\n' "$line" >> "$here/calls.log"
)sh";

struct Tool {
  const char* name;
  const char* body;
};

constexpr Tool kTools[] = {
    {"launchctl", R"sh(case "$1 $2" in
  "bootstrap gui/"*) touch "$here/server.running" ;;
  "bootout gui/"*) rm -f "$here/server.running" ;;
esac
exit 0
)sh"},
    {"pgrep", "[ -e \"$here/server.running\" ]\n"},
    {"ditto", R"sh(if [ -e "$here/fail-ditto" ]; then mkdir -p "$2"; echo "ditto: No space left on device" >&2; exit 1; fi
cp -R "$1" "$2"
)sh"},
    {"sudo", "[ \"$1\" = -u ] && shift 2\nexec \"$@\"\n"},
    {"sleep", "exit 0\n"},
    {"xattr", "exit 0\n"},
    {"tccutil", "exit 0\n"},
    {"pkill", "exit 1\n"},
    {"chown", "exit 0\n"},
};

}  // namespace

tl::expected<void, std::string> write_stand_in_tools(const fs::path& folder) {
  if (auto made = create_private_directories(folder); !made) return made;
  for (const Tool& tool : kTools) {
    if (auto written = write_file_atomically(folder / tool.name, std::string(kLogPrefix) + tool.body, 0700);
        !written) {
      return written;
    }
  }
  return {};
}

}  // namespace launcher
