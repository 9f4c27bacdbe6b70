#pragma once
// One connection of the local message channel and the client calls made on it.
//
// An IpcConnection is a connected Unix stream socket carrying length-prefixed frames (the
// transport's frame codec, no length limit), one `Data` message per frame as one compact JSON
// object. The same type serves sockets the server accepts and sockets a client connects. It is
// used by one task at a time (a send and a receive never overlap) on the executor that owns its
// socket; dropping it closes the socket.
//
// A client believes an answer only from a server it has checked: ipc_connect requires the socket
// folder to be the expected owner's with the expected mode (not a link), and the server's uid as
// the kernel reports it to be that owner's. Any mismatch is a connect error, so the requests
// below fall back to local values exactly as if nobody had answered.
#include <utility>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ipc/data.h"
#include "platform/peer_credentials.h"
#include "platform/process.h"
#include "qvb_common/bytes.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/io_error.h"

namespace libkestrine::ipc {

namespace net = boost::asio;
using UnixSocket = net::local::stream_protocol::socket;

inline constexpr std::string_view kIpcTarget = "libkestrine::ipc";
inline constexpr std::size_t kIpcBufferSize = 8192;
inline constexpr std::string_view kResetByPeer = "reset by the peer";

class IpcConnection {
 public:
  explicit IpcConnection(UnixSocket socket);
  IpcConnection(IpcConnection&&) noexcept = default;
  IpcConnection& operator=(IpcConnection&&) noexcept = default;

  // Sends one message as one frame; see ipc_send.
  net::awaitable<qvb_common::IoResult<void>> send(const Data& message);
  // The next message; see ipc_next and ipc_next_timeout.
  net::awaitable<qvb_common::IoResult<std::optional<Data>>> next(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Who is at the other end, as the kernel reports it.
  platform::PeerCredentials peer() { return platform::peer_credentials(socket_.native_handle()); }
  UnixSocket& socket() { return socket_; }
  // Output queued but not yet written (left behind by a failed send).
  std::size_t pending() const { return pending_.size(); }

 private:
  net::awaitable<qvb_common::IoResult<void>> flush();

  UnixSocket socket_;
  qvb_common::BytesCodec codec_;
  qvb_common::BytesMut read_buffer_{kIpcBufferSize};
  std::vector<std::uint8_t> pending_;
};

// What a client requires of a server before it believes it.
struct IpcServerIdentity {
  std::uint32_t uid = 0;  // owner of the socket folder and uid of the listening process
  mode_t dir_mode = 0700;  // permission bits of the socket folder
};

// The identity a client expects for a postfix: root and 0711 for a service-scoped channel, the
// given uid and 0700 for the others.
IpcServerIdentity expected_server_identity(std::uint32_t uid, std::string_view postfix);

// Connects to the socket at `path` within `timeout_ms` (monotonic clock, from the call). The
// error is the system's, or the runtime's time-out error; a late connect is abandoned.
net::awaitable<qvb_common::IoResult<IpcConnection>> connect_ipc_with_timeout(std::string path, std::uint64_t timeout_ms);

// Checks the folder `dir`, connects to `path` and checks the server's uid against `identity`.
net::awaitable<qvb_common::IoResult<IpcConnection>> connect_ipc_checked(std::string dir, std::string path,
                                                                         IpcServerIdentity identity,
                                                                         std::uint64_t timeout_ms);

// Connects to the channel of `postfix` for this process's effective uid (the shared service
// socket for a service-scoped postfix). A root process that turned on PreferUserServerSocket on
// its thread reaches the main channel of the user whose "--server" process runs this executable.
net::awaitable<qvb_common::IoResult<IpcConnection>> ipc_connect(std::uint64_t timeout_ms, std::string postfix);

// Serialises the message and writes it as one frame; completes when everything queued is
// written. A write taking 0 bytes fails with "failed to write frame to transport"; after a
// failure the unwritten bytes stay queued for the next send.
net::awaitable<qvb_common::IoResult<void>> ipc_send(IpcConnection& connection, const Data& message);

// The next message. Nothing (no error) for a frame that is no valid message; the frame is
// consumed and the connection stays usable. At the end of input: "reset by the peer", preceded
// once by "bytes remaining on stream" when a partial frame was left.
net::awaitable<qvb_common::IoResult<std::optional<Data>>> ipc_next(IpcConnection& connection);
// ipc_next within `timeout_ms`; the time-out error when it passes first. Bytes already read stay
// buffered for the next read.
net::awaitable<qvb_common::IoResult<std::optional<Data>>> ipc_next_timeout(IpcConnection& connection,
                                                                           std::uint64_t timeout_ms);

// The per-thread switch read by ipc_connect; off unless a live PreferUserServerSocket on this
// thread turned it on.
bool prefer_user_server_socket();
class PreferUserServerSocket {
 public:
  explicit PreferUserServerSocket(bool on = true);
  ~PreferUserServerSocket();
  PreferUserServerSocket(const PreferUserServerSocket&) = delete;
  PreferUserServerSocket& operator=(const PreferUserServerSocket&) = delete;

 private:
  bool previous_;
};

inline constexpr std::string_view kServerUidUnreadable = "Failed to read --server process uid";
inline constexpr std::string_view kNoServerProcess = "No --server process found for user main IPC";
inline constexpr std::string_view kMultipleServerProcesses = "Multiple --server processes found for user main IPC";

// The user whose main channel a root process reaches: the owners of the other processes that run
// the executable `own_exe` (canonical) with "--server" as their first argument; with none, or
// several, the console owner decides. Fails with one of the three texts above.
qvb_common::Result<std::uint32_t, std::string> select_user_server_uid(
    const std::vector<platform::ProcessEntry>& processes, std::int32_t own_pid, const std::string& own_exe,
    std::optional<std::uint32_t> console_uid);

}  // namespace libkestrine::ipc
