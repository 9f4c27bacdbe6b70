#include "platform/peer_credentials.h"

#include <sys/socket.h>

#include <cerrno>

namespace libkestrine::platform {

namespace {
// Linux 6.5 and later; older C library headers do not name it.
constexpr int kSoPeerPidFd = 77;
}  // namespace

PeerCredentials peer_credentials(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return {};
  }
  PeerCredentials out;
  if (cred.pid > 0) out.pid = cred.pid;
  out.uid = cred.uid;
  return out;
}

PidFd peer_pidfd(int socket_fd, std::optional<std::int32_t> pid) {
  int fd = -1;
  socklen_t len = sizeof(fd);
  if (::getsockopt(socket_fd, SOL_SOCKET, kSoPeerPidFd, &fd, &len) == 0) {
    return fd >= 0 ? PidFd(fd) : PidFd();
  }
  // Only a kernel without the option falls back to the pid; a peer that is gone stays gone
  // rather than letting a reused pid stand in for it.
  if (errno != ENOPROTOOPT || !pid) return {};
  return PidFd::open(*pid);
}

}  // namespace libkestrine::platform
