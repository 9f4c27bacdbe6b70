#pragma once
// Admission of peers on the service-scoped channels, whose sockets anyone may connect to. A peer
// must run as root or as the console user, and must be this very executable (or, on "_service",
// the product's main executable beside it). The peer is identified by what the kernel recorded
// at connect time, and its executable is read only while a process descriptor proves the pid
// still names the process that connected.
//
// Also the rule for the user's main channel: secrets are answered only to the owner or root.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/peer_credentials.h"
#include "platform/pidfd.h"
#include "qvb_common/result.h"

namespace libkestrine::ipc {

inline constexpr std::string_view kIpcAuthTarget = "libkestrine::ipc::ipc_auth";

// True admits the connection; every failure refuses it and is logged. Runs on the accept loop's
// thread with blocking system calls, before anything is read from the peer.
bool authorize_service_peer(int socket_fd, std::string_view postfix);

// The canonical executable path of a running process.
qvb_common::Result<std::string, std::string> query_peer_executable(std::int32_t pid);

// The canonical executable of the process `pid` names, read while `process` (the descriptor of the
// process that connected) shows it is that same process: alive before and after, and started at
// the same moment throughout.
qvb_common::Result<std::string, std::string> executable_of_connected_peer(std::int32_t pid,
                                                                          const platform::PidFd& process);

// Equal component by component, or naming the same file (device and inode, links followed).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The executable rule on canonical paths: the same file, or on "_service" two files in one folder
// each named (ignoring ASCII case) the application name or "service". The error is the text of
// the refusal.
qvb_common::Result<void, std::string> check_peer_executable(std::int32_t peer_pid, const std::string& peer_exe,
                                                            const std::string& own_exe, std::string_view postfix,
                                                            std::string_view app_name);

// Whether a peer of the user's main channel may be sent secrets (the permanent password
// storage, the secret key): its uid must be this process's effective uid or root.
bool may_receive_secrets(const platform::PeerCredentials& peer);

}  // namespace libkestrine::ipc
