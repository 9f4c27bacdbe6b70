#pragma once
// A port on 127.0.0.1 that refuses connections for the rest of the process. The port stays bound
// (never listening) so no other test process running in parallel can take it: a port that was
// merely freed again could be handed to another test's server, which would then count stray
// connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace qvb_test {

inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot reserve a closed port");
  }
  // The descriptor is kept open on purpose until the process ends.
  return ntohs(address.sin_port);
}

}  // namespace qvb_test
