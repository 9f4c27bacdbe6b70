#pragma once
// Where a process writes its log files and where the local IPC sockets live. Every function
// reads app_name under its lock on each call, so a changed application name applies at once.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qvb_common::config {

// <home>/Library/Logs/<app_name>; without a home folder "log" beside the configuration
// directory, or empty when that has no parent either.
std::string log_dir();

// "/tmp/<app_name>-service" for the service postfixes ("_service" exactly, or anything that
// begins with "_uinput_"), otherwise "/tmp/<app_name>-<uid>".
std::string ipc_socket_dir(std::uint32_t uid, std::string_view postfix);

// ipc_socket_dir(effective uid, postfix) joined with "ipc" + postfix; empty when the path is not
// valid UTF-8.
std::string ipc_socket_path(std::string_view postfix);

// The pid file kept beside a socket: its path followed by ".pid" (empty when the socket path is).
std::string ipc_pid_file_path(std::string_view postfix);

namespace detail {
// The log folder for a given home folder and configuration directory (either may be empty).
std::string log_dir_for(const std::filesystem::path& home, const std::filesystem::path& config_dir,
                        std::string_view app_name);
bool is_service_postfix(std::string_view postfix);
}  // namespace detail

}  // namespace qvb_common::config
