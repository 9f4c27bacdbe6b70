#include "platform/pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace libkestrine::platform {

PidFd::~PidFd() {
  if (fd_ >= 0) ::close(fd_);
}

PidFd PidFd::open(std::int32_t pid) {
  if (pid <= 0) return {};
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  return fd < 0 ? PidFd() : PidFd(static_cast<int>(fd));
}

bool PidFd::alive() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace libkestrine::platform
