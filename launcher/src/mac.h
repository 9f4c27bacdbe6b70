#pragma once

#include <string>
#include <string_view>

#include "commands.h"
#include "layout.h"
#include "process_runner.h"

namespace launcher {

namespace mac {

// System tools at their macOS paths; always run with an argument vector, never through a shell.
inline constexpr char kLaunchctl[] = "/bin/launchctl";
inline constexpr char kOpen[] = "/usr/bin/open";
inline constexpr char kPgrep[] = "/usr/bin/pgrep";
inline constexpr char kId[] = "/usr/bin/id";

// The launchd agent job of the product's per-user server.
inline constexpr char kServerLabel[] = "com.morvale.Kestrine_server";
inline constexpr char kPrivacyPrefix[] = "x-apple.systempreferences:com.apple.preference.security?";
inline constexpr char kUnknownPaneText[] = "未知的设置页面";

// The current user's numeric id as `id -u` prints it, trimmed; empty when the tool cannot be run.
std::string uid(ProcessRunner& processes);
// launchctl kickstart -k gui/<uid>/com.morvale.Kestrine_server, waited for; its outcome is ignored.
void restart_server(ProcessRunner& processes);
// Whether `pgrep -f "<product executable> --server"` finds a process (exit status 0).
bool server_running(const Layout& layout, ProcessRunner& processes);
// `text` as one word of a POSIX shell command line: single quotes around it, each ' written as '\''.
std::string quote(std::string_view text);

// The settings-pane anchor for a pane name of the page ("screen", "access", "input"); empty otherwise.
std::string_view privacy_anchor(std::string_view pane);

}  // namespace mac

// The permission card's commands.
CommandResult is_mac();
CommandResult can_stretch(const CommandContext& context);
CommandResult perm_stamp(const CommandContext& context);
CommandResult open_privacy(const CommandContext& context, const std::string& pane);
CommandResult restart_mac_service(const CommandContext& context);

}  // namespace launcher
