/*
 * Carries framed messages over a Unix socket and sets up client connections to a server whose
 * identity is checked. Sending encodes into an output buffer and flushes it; receiving alternates
 * between decoding buffered bytes and reading more, and both try the socket first and suspend only
 * when it would block. ipc_connect picks the uid and path, connect_ipc_checked tests the folder
 * before connecting and the peer's uid after it, and connect_ipc_with_timeout does the connecting.
 * The choice of a user's server by a root process depends on a per-thread flag.
 */
#include "ipc/connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ipc/fs.h"
#include "ipc/read_json.h"
#include "ipc/send_frame.h"
#include "platform/console.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/stream/net_io_error.h"
#include "qvb_common/tcp/deadline.h"
#include "qvb_common/text/utf8.h"

namespace libkestrine::ipc {

using qvb_common::BytesMut;
using qvb_common::fail;
using qvb_common::IoError;
using qvb_common::IoErrorKind;
using qvb_common::IoResult;
using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Errors come back as part of the awaited value instead of being thrown, so a failed wait does not
// unwind the coroutine.
constexpr auto kTupleAwaitable = net::as_tuple(net::use_awaitable);

thread_local bool prefer_user_server_socket_flag = false;

Clock::time_point deadline_after(std::uint64_t timeout_ms) {
  return Clock::now() + qvb_common::tcp::deadline_length(timeout_ms);
}

// Waits until the socket is ready for `what`; false when the deadline passed first.
net::awaitable<bool> wait_ready(UnixSocket& socket, UnixSocket::wait_type what,
                                std::optional<Clock::time_point> deadline) {
  // The outcome of the wait is dropped on purpose: the caller repeats its read or write, and that
  // call reports any error.
  if (!deadline) {
    co_await socket.async_wait(what, kTupleAwaitable);
    co_return true;
  }
  net::steady_timer timer(socket.get_executor(), *deadline);
  // Whichever wait finishes first cancels the other. Index 0 is the socket, and a socket wait that
  // ends in an error counts as ready too.
  auto first = co_await (socket.async_wait(what, kTupleAwaitable) || timer.async_wait(kTupleAwaitable));
  co_return first.index() == 0;
}

IoError reset_by_peer() { return IoError{IoErrorKind::ConnectionReset, std::string(kResetByPeer), {}}; }

// A frame's payload as a message: nothing unless it is UTF-8 holding exactly one message.
std::optional<Data> message_of(const BytesMut& frame) {
  const std::string_view text = frame.as_text();
  if (!qvb_common::text::is_valid_utf8(text)) return std::nullopt;
  auto message = read_data_message(text);
  if (!message) return std::nullopt;
  return std::move(*message);
}

IoResult<net::local::stream_protocol::endpoint> endpoint_of(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(IoError{IoErrorKind::InvalidInput, "paths must not contain interior null bytes", {}});
  }
  // The terminating null must fit as well, so a path that fills sun_path exactly is refused: with
  // 108 bytes, as on Linux, the longest path has 107.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return fail(IoError{IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN", {}});
  }
  return net::local::stream_protocol::endpoint(path);
}

}  // namespace

// Non-blocking mode is what makes write_some and read_some return would_block. Without it they
// would hold up the executor's thread and the read deadline could not take effect.
IpcConnection::IpcConnection(UnixSocket socket) : socket_(std::move(socket)) {
  pending_.reserve(kIpcBufferSize);
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

// Writes from the front of the queue and counts progress locally; the queue itself is shortened
// once, at the end.
net::awaitable<IoResult<void>> IpcConnection::flush() {
  std::size_t written = 0;
  IoResult<void> result;
  while (written < pending_.size()) {
    boost::system::error_code ec;
    const std::size_t n = socket_.write_some(net::buffer(pending_.data() + written, pending_.size() - written), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      co_await wait_ready(socket_, UnixSocket::wait_write, std::nullopt);
      continue;
    }
    if (ec == net::error::interrupted) continue;
    if (ec) {
      result = fail(IoError::from_system(ec));
      break;
    }
    if (n == 0) {
      result = fail(IoError{IoErrorKind::WriteZero, std::string(kFrameWriteZero), {}});
      break;
    }
    written += n;
  }
  // Reached on failure too, so exactly the unsent bytes remain. If 60 of 100 bytes went out before
  // an error, the other 40 stay first in line, and the receiver does not lose its place within a
  // frame.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
  co_return result;
}

net::awaitable<IoResult<void>> IpcConnection::send(const Data& message) {
  // Earlier failed sends may have left output behind. At the high-water mark that must go out
  // before another frame is added, and if it cannot, this message is not queued. This stops the
  // queue from growing with every failed send.
  if (pending_.size() >= kPendingHighWater) {
    if (auto r = co_await flush(); !r) co_return r;
  }
  if (auto r = encode_data_frame(message, pending_); !r) {
    co_return fail(IoError{IoErrorKind::InvalidInput, r.error().text, r.error().code});
  }
  co_return co_await flush();
}

// The deadline is consulted only when a read would block, so a message that is already buffered is
// returned even after it has passed.
net::awaitable<IoResult<std::optional<Data>>> IpcConnection::next(std::optional<Clock::time_point> deadline) {
  while (true) {
    // Whatever is buffered is decoded before the socket is asked for more.
    auto decoded = qvb_common::frame_decode(codec_, read_buffer_);
    if (!decoded) co_return fail(decoded.error());
    // A frame that is no valid message ends the call with an empty success, not an error; it has
    // already been taken out of the buffer.
    if (*decoded) co_return message_of(**decoded);

    // The read needs room for at least one byte: reading into an empty buffer gives 0 bytes
    // without an error, which the check below would take for the end of input.
    if (read_buffer_.spare_capacity() == 0) read_buffer_.reserve(kIpcBufferSize);
    const auto spare = read_buffer_.spare();
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(spare.data(), spare.size()), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      if (!co_await wait_ready(socket_, UnixSocket::wait_read, deadline)) {
        co_return fail(qvb_common::stream::timed_out_error());
      }
      continue;
    }
    if (ec == net::error::interrupted) continue;
    if (ec == net::error::eof || (!ec && n == 0)) {
      // The end of input falls inside a frame if bytes are left over or the codec is still in its
      // Data state, which can be so with an empty buffer.
      const bool partial = !read_buffer_.empty() || codec_.state == qvb_common::BytesCodec::State::Data;
      read_buffer_.clear();
      // Buffer and codec are reset together, so the next call starts clean, meets the end of input
      // again and reports the reset.
      codec_ = qvb_common::BytesCodec{};
      if (partial) {
        co_return fail(IoError{IoErrorKind::Other, std::string(qvb_common::kBytesRemainingOnStream), {}});
      }
      co_return fail(reset_by_peer());
    }
    if (ec) co_return fail(IoError::from_system(ec));
    read_buffer_.commit(n);
  }
}

IpcServerIdentity expected_server_identity(std::uint32_t uid, std::string_view postfix) {
  // The passed uid is ignored for a service-scoped channel, whose server must be root whoever the
  // client is.
  if (is_service_scoped(postfix)) return {0, ipc_dir_mode(postfix)};
  return {uid, ipc_dir_mode(postfix)};
}

net::awaitable<IoResult<IpcConnection>> connect_ipc_with_timeout(std::string path, std::uint64_t timeout_ms) {
  // Taken first, so that creating the socket counts against the limit too.
  const auto deadline = deadline_after(timeout_ms);
  auto endpoint = endpoint_of(path);
  if (!endpoint) co_return fail(endpoint.error());
  auto executor = co_await net::this_coro::executor;
  UnixSocket socket(executor);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) co_return fail(IoError::from_system(std::error_code(errno, std::generic_category())));
  boost::system::error_code ec;
  // Once assigned, the descriptor belongs to the socket object, which closes it on every later
  // return. If assigning fails, it is still ours to close.
  socket.assign(net::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return fail(IoError::from_system(ec));
  }
  // A Unix socket connects at once or reports a full backlog (EAGAIN) without queueing the
  // attempt, and readiness says nothing about it, so the attempt is repeated until the limit.
  auto backoff = std::chrono::milliseconds(1);
  net::steady_timer timer(executor);
  while (::connect(fd, endpoint->data(), static_cast<socklen_t>(endpoint->size())) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN) co_return fail(IoError::from_system(std::error_code(error, std::generic_category())));
    if (Clock::now() >= deadline) co_return fail(qvb_common::stream::timed_out_error());
    // The pause never reaches past the deadline, so the last attempt is made right at the limit
    // before the time-out is reported.
    timer.expires_at(std::min(Clock::now() + backoff, deadline));
    co_await timer.async_wait(kTupleAwaitable);
    // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms: a short backlog is passed quickly, and a long
    // one does not keep the thread busy.
    backoff = std::min(backoff * 2, std::chrono::milliseconds(50));
  }
  co_return IpcConnection(std::move(socket));
}

net::awaitable<IoResult<IpcConnection>> connect_ipc_checked(std::string dir, std::string path,
                                                            IpcServerIdentity identity, std::uint64_t timeout_ms) {
  // The folder is checked before any connect, so a socket in a folder with the wrong owner or mode
  // is not contacted.
  if (auto trusted = check_ipc_dir_trusted(dir, identity.uid, identity.dir_mode); !trusted) {
    co_return fail(trusted.error());
  }
  auto connection = co_await connect_ipc_with_timeout(std::move(path), timeout_ms);
  if (!connection) co_return connection;
  const auto peer = connection->peer();
  // An unknown uid counts as a mismatch. Returning here destroys the connection, which closes the
  // socket before any message is sent.
  if (!peer.uid || *peer.uid != identity.uid) {
    co_return fail(IoError{IoErrorKind::PermissionDenied,
                           fmt::format("untrusted ipc server: expected uid {}, got {}", identity.uid,
                                       peer.uid ? std::to_string(*peer.uid) : std::string("None")),
                           {}});
  }
  co_return connection;
}

// Collects the uids of matching processes, then decides by how many different ones there are. The
// canonical path of each process is compared with own_exe as it stands, so own_exe must be
// canonical already.
qvb_common::Result<std::uint32_t, std::string> select_user_server_uid(
    const std::vector<platform::ProcessEntry>& processes, std::int32_t own_pid, const std::string& own_exe,
    std::optional<std::uint32_t> console_uid) {
  const std::filesystem::path own(own_exe);
  std::vector<std::uint32_t> uids;
  for (const auto& process : processes) {
    if (process.pid == own_pid || process.args.size() < 2 || process.args[1] != "--server" || !process.exe) continue;
    std::error_code ec;
    const auto exe = std::filesystem::canonical(*process.exe, ec);
    if (ec || exe != own) continue;
    // One matching server without a readable uid fails the whole selection, since the remaining
    // uids could give a wrong answer.
    if (!process.uid) return fail(std::string(kServerUidUnreadable));
    uids.push_back(*process.uid);
  }
  std::sort(uids.begin(), uids.end());
  // unique drops only neighbouring duplicates, hence the sort: 1000, 1001, 1000 becomes 1000,
  // 1001. Several servers of one user therefore count as one.
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() == 1) return uids.front();
  if (uids.empty()) {
    if (console_uid) return *console_uid;
    return fail(std::string(kNoServerProcess));
  }
  // With owners 1000 and 1001, console user 1001 is chosen; console user 1002, or none, leaves the
  // choice open and fails.
  if (console_uid && std::find(uids.begin(), uids.end(), *console_uid) != uids.end()) return *console_uid;
  return fail(std::string(kMultipleServerProcesses));
}

net::awaitable<IoResult<IpcConnection>> ipc_connect(std::uint64_t timeout_ms, std::string postfix) {
  const std::uint32_t euid = ::geteuid();
  std::uint32_t uid = euid;
  // An awaitable starts running only when it is awaited or spawned, and the flag is read then. The
  // PreferUserServerSocket must therefore be alive at that moment, on the thread that runs the
  // coroutine.
  if (euid == 0 && postfix.empty() && prefer_user_server_socket()) {
    auto exe = platform::current_executable();
    if (!exe) co_return fail(IoError::from_system(exe.error()));
    std::error_code ec;
    const auto own = std::filesystem::canonical(*exe, ec);
    if (ec) co_return fail(IoError::from_system(ec));
    auto selected = select_user_server_uid(platform::process_list(), static_cast<std::int32_t>(::getpid()),
                                           own.string(), platform::console_owner_uid());
    if (!selected) co_return fail(IoError{IoErrorKind::Other, std::move(selected.error()), {}});
    uid = *selected;
  }
  std::string dir = qvb_common::config::ipc_socket_dir(uid, postfix);
  // The postfix is appended directly: "_service" gives "ipc_service", and the main channel, with
  // an empty postfix, gives "ipc".
  std::string path = dir + "/ipc" + postfix;
  co_return co_await connect_ipc_checked(std::move(dir), std::move(path), expected_server_identity(uid, postfix),
                                         timeout_ms);
}

net::awaitable<IoResult<void>> ipc_send(IpcConnection& connection, const Data& message) {
  co_return co_await connection.send(message);
}

net::awaitable<IoResult<std::optional<Data>>> ipc_next(IpcConnection& connection) {
  co_return co_await connection.next();
}

net::awaitable<IoResult<std::optional<Data>>> ipc_next_timeout(IpcConnection& connection, std::uint64_t timeout_ms) {
  co_return co_await connection.next(deadline_after(timeout_ms));
}

bool prefer_user_server_socket() { return prefer_user_server_socket_flag; }

// The former value is kept so that switches can be nested; they must end in reverse order, on the
// thread that created them, for the flag to return to its first value.
PreferUserServerSocket::PreferUserServerSocket(bool on) : previous_(prefer_user_server_socket_flag) {
  prefer_user_server_socket_flag = on;
}

PreferUserServerSocket::~PreferUserServerSocket() { prefer_user_server_socket_flag = previous_; }

}  // namespace libkestrine::ipc
