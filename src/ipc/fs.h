#pragma once
// The socket folder of an IPC channel and the files in it. Folders are opened without following
// a symbolic link and every entry is created, inspected and removed relative to such a folder
// descriptor, so a link planted in /tmp can never redirect what a server (possibly root) does.
//
//   /tmp/<app>-service   root, 0711   service-scoped channels; sockets 0666
//   /tmp/<app>-<uid>     uid,  0700   everything else; sockets 0600
//
// Everything here is synchronous and meant for the thread that starts or probes a server.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/io_error.h"

namespace libkestrine::ipc {

inline constexpr std::string_view kIpcFsTarget = "libkestrine::ipc::ipc_fs";
// Most bytes of a pid file that are looked at.
inline constexpr std::size_t kPidFileReadLimit = 64;

// "_service" exactly, or eight characters or more beginning with "_uinput_".
bool is_service_scoped(std::string_view postfix);
// 0711 for a service-scoped postfix, else 0700.
mode_t ipc_dir_mode(std::string_view postfix);
// 0666 for a service-scoped postfix, else 0600.
mode_t ipc_socket_mode(std::string_view postfix);

// An owned file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Brings the socket folder to its expected state: created when missing, a service-scoped one
// handed to root when root finds it owned by someone else, its permission bits reset. Returns
// whether it had to be changed (the "repaired" flag), or the error that stops a server start.
qvb_common::IoResult<bool> ensure_ipc_parent_dir(std::string_view postfix, const std::string& parent);

// Removes one entry of an opened folder without following a link at the entry: an empty folder
// as a folder, anything else (socket, file, link) as itself. A missing entry counts as removed.
qvb_common::IoResult<void> remove_dir_entry_at(int dir_fd, std::string_view dir, std::string_view name);

// Removes the socket file a dead server left behind; failures are only logged.
void remove_stale_ipc_socket(std::string_view postfix, const std::string& socket_path);

// Removes the socket and the pid file of a folder that had to be repaired: whatever they were,
// they were not made under the folder's present protection.
qvb_common::IoResult<void> scrub_ipc_parent_dir(std::string_view postfix, const std::string& parent);

// The pid a pid file names: at most 64 bytes, white space trimmed, one leading "+" allowed, a
// decimal number above 0; nothing for anything else.
std::optional<std::uint32_t> parse_pid_file_text(std::string_view bytes);
// Reads the pid file at `path` without following a link; nothing when it is not a readable,
// non-empty regular file naming a pid.
std::optional<std::uint32_t> read_ipc_pid_file(const std::string& path);

// Writes this process's pid into "<socket path>.pid" (mode 0600, owned by the effective uid, no
// link followed). Failures are logged as warnings and otherwise ignored.
void write_ipc_pid_file(std::string_view postfix, const std::string& socket_path);
// The same with the error returned, for a given pid file path and pid.
qvb_common::IoResult<void> write_pid_file(const std::string& path, std::uint32_t pid);

// The client's check of a socket folder before it believes the server behind it: a folder, not
// a link, owned by `uid` and with exactly the permission bits `mode`.
qvb_common::IoResult<void> check_ipc_dir_trusted(const std::string& dir, std::uint32_t uid, mode_t mode);

}  // namespace libkestrine::ipc
