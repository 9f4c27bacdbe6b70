#include "ipc/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipc/fs.h"
#include "platform/process.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/log.h"

namespace libkestrine::ipc {

using qvb_common::fail;
using qvb_common::IoError;
using qvb_common::IoErrorKind;
using qvb_common::IoResult;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// What counts as a process's name: the file name of its executable, so that two instances of
// one program compare equal however they were started.
std::optional<std::string> process_name(std::int32_t pid) {
  auto entry = platform::process_entry(pid);
  if (!entry || !entry->exe) return std::nullopt;
  return std::filesystem::path(*entry->exe).filename().string();
}

// A close-on-exec, non-blocking socket bound to `path` and listening.
IoResult<int> bind_listening_socket(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(IoError{IoErrorKind::InvalidInput, "paths must not contain interior null bytes", {}});
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return fail(IoError{IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN", {}});
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(IoError::from_system(last_error()));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return fail(IoError::from_system(last_error()));
  }
  if (::listen(fd.get(), kIpcListenBacklog) != 0) return fail(IoError::from_system(last_error()));
  return fd.release();
}

}  // namespace

net::awaitable<IoResult<IpcConnection>> IpcListener::accept() {
  auto [ec, socket] = co_await acceptor_.async_accept(net::as_tuple(net::use_awaitable));
  if (ec) co_return fail(IoError::from_system(ec));
  // Children the server starts must not inherit a peer's connection.
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  co_return IpcConnection(std::move(socket));
}

net::awaitable<bool> probe_live_ipc_server(std::string postfix) {
  const std::uint32_t euid = ::geteuid();
  std::string dir = qvb_common::config::ipc_socket_dir(euid, postfix);
  std::string path = dir + "/ipc" + postfix;
  // The folder was just secured for this uid, so the server to find is this uid's own.
  auto connection = co_await connect_ipc_checked(std::move(dir), std::move(path), {euid, ipc_dir_mode(postfix)},
                                                 kProbeTimeoutMs);
  if (!connection) co_return false;
  if (postfix != "_service") co_return true;
  if (!co_await ipc_send(*connection, kind::SyncConfig{})) co_return false;
  auto reply = co_await ipc_next_timeout(*connection, kProbeTimeoutMs);
  if (!reply || !*reply) co_return false;
  if (auto* sync = std::get_if<kind::SyncConfig>(&**reply)) co_return sync->c.has_value();
  co_return std::holds_alternative<kind::SecurityConfigError>(**reply);
}

net::awaitable<bool> check_previous_server(std::string postfix) {
  const std::string pid_file = qvb_common::config::ipc_pid_file_path(postfix);
  if (auto pid = read_ipc_pid_file(pid_file); pid && *pid <= INT32_MAX) {
    auto theirs = process_name(static_cast<std::int32_t>(*pid));
    auto ours = process_name(static_cast<std::int32_t>(::getpid()));
    if (theirs && ours && *theirs == *ours && co_await probe_live_ipc_server(postfix)) co_return true;
  }
  co_return co_await probe_live_ipc_server(postfix);
}

net::awaitable<IoResult<IpcListener>> new_ipc_listener(std::string postfix) {
  const std::string path = qvb_common::config::ipc_socket_path(postfix);
  const std::filesystem::path as_path(path);
  if (path.empty() || !as_path.has_parent_path()) {
    co_return fail(IoError{IoErrorKind::InvalidInput, fmt::format("invalid ipc path: {}", path), {}});
  }
  const std::string parent = as_path.parent_path().string();

  auto repaired = ensure_ipc_parent_dir(postfix, parent);
  if (!repaired) co_return fail(repaired.error());

  const bool live = co_await check_previous_server(postfix);
  if (!live) {
    remove_stale_ipc_socket(postfix, path);
    if (*repaired) {
      if (auto scrubbed = scrub_ipc_parent_dir(postfix, parent); !scrubbed) co_return fail(scrubbed.error());
    }
  }

  auto fd = bind_listening_socket(path);
  if (!fd) {
    QVB_ERROR(kIpcTarget, "Failed to start ipc{} server at path {}: {}", postfix, path, fd.error().text);
    co_return fail(fd.error());
  }
  net::local::stream_protocol::acceptor acceptor(co_await net::this_coro::executor);
  boost::system::error_code ec;
  acceptor.assign(net::local::stream_protocol(), *fd, ec);
  if (ec) {
    ::close(*fd);
    QVB_ERROR(kIpcTarget, "Failed to start ipc{} server at path {}: {}", postfix, path, ec.message());
    co_return fail(IoError::from_system(ec));
  }

  if (postfix == "_service") {
    QVB_INFO(kIpcTarget, "Started protected ipc service server: postfix={}", postfix);
  } else {
    QVB_INFO(kIpcTarget, "Started ipc{} server at path: {}", postfix, path);
  }

  if (::chmod(path.c_str(), ipc_socket_mode(postfix)) != 0) {
    const auto error = IoError::from_system(last_error());
    QVB_ERROR(kIpcTarget, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, path, error.text);
    ::unlink(path.c_str());
    co_return fail(error);
  }

  write_ipc_pid_file(postfix, path);
  co_return IpcListener(std::move(acceptor), std::move(postfix), path);
}

}  // namespace libkestrine::ipc
