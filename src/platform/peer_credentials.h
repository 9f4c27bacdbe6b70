#pragma once
// What the kernel reports about the other end of a connected Unix stream socket. On the
// accepting side the values are those of the client when it connected; on the connecting side
// those of the server when it started listening.
#include <cstdint>
#include <optional>

#include "platform/pidfd.h"

namespace libkestrine::platform {

struct PeerCredentials {
  std::optional<std::int32_t> pid;  // known only when above 0
  std::optional<std::uint32_t> uid;
};

PeerCredentials peer_credentials(int socket_fd);

// A descriptor of the peer process itself: taken from the socket where the kernel offers it,
// so it names exactly the process that connected, else opened from the reported pid at once.
// Empty when the peer is gone or unknown.
PidFd peer_pidfd(int socket_fd, std::optional<std::int32_t> pid);

}  // namespace libkestrine::platform
