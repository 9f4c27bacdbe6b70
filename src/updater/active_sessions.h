#pragma once
// Whether a remote session is running anywhere on this computer: each graphical user's server
// process is asked over its main IPC socket, after the process at the other end has shown it is
// that user's and runs the installed application's main executable. Anything but a clear "no
// active connection" from every one of them keeps an update from starting.
#include <utility>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/result.h"

namespace libkestrine::updater {

namespace net = boost::asio;

inline constexpr std::uint64_t kUserServerConnectTimeoutMs = 1000;
inline constexpr std::uint64_t kUserServerAnswerTimeoutMs = 1000;

inline constexpr std::string_view kDeferringUpdate =
    "[root-update] Unable to determine active connection state; deferring update: ";

// True: no asked user has an active connection. The error text names the uid it stopped at.
using ActiveSessionResult = qvb_common::Result<bool, std::string>;

struct ActiveSessionProbe {
  // The uids to ask, in order; empty: gui_session_uids().
  std::function<std::vector<std::uint32_t>()> gui_uids;
  // Where the application bundle is installed.
  std::filesystem::path applications_dir = "/Applications";
  std::uint64_t connect_timeout_ms = kUserServerConnectTimeoutMs;
  std::uint64_t answer_timeout_ms = kUserServerAnswerTimeoutMs;
};

// The main IPC socket of a user's server process: "/tmp/<app_name>-<uid>/ipc".
std::string user_server_socket_path(std::uint32_t uid);
// "<applications_dir>/<app_name>.app/Contents/MacOS/<app_name>", not yet made canonical.
std::filesystem::path expected_server_executable(const std::filesystem::path& applications_dir,
                                                 std::string_view app_name);

// Asks the users one after another and stops at the first answer that is not "none active":
// false for a user's "has active connections", an error for everything else. True when there
// is nobody to ask. Each connection is closed before the next user is asked.
net::awaitable<ActiveSessionResult> query_user_active_connections(ActiveSessionProbe probe = {});

// Runs the query to its end on a runtime of its own, blocking the calling thread. False, with
// a warning, when the answer cannot be had.
bool no_active_sessions(const ActiveSessionProbe& probe = {});

}  // namespace libkestrine::updater
