#include "ipc/send_frame.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "ipc/write_json.h"
#include "qvb_common/bytes_codec.h"

namespace libkestrine::ipc {

namespace {

using Clock = std::chrono::steady_clock;

SendError error_of(int code) {
  const std::error_code ec(code, std::generic_category());
  return SendError{ec, ec.message()};
}

// Waits until the socket takes bytes again; 0 when it does, else the errno to fail with.
int wait_writable(int fd, std::optional<Clock::time_point> deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    // An error or hang-up shows on the next send with its own errno.
    if (ready > 0) return 0;
  }
}

qvb_common::Result<void, SendError> flush_pending(int fd, std::vector<uint8_t>& pending,
                                                  std::optional<Clock::time_point> deadline) {
  size_t written = 0;
  qvb_common::Result<void, SendError> result;
  while (written < pending.size()) {
    const ssize_t n = ::send(fd, pending.data() + written, pending.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int code = wait_writable(fd, deadline); code != 0) {
        result = qvb_common::fail(error_of(code));
        break;
      }
      continue;
    }
    if (n < 0) {
      result = qvb_common::fail(error_of(errno));
      break;
    }
    if (n == 0) {
      result = qvb_common::fail(
          SendError{std::make_error_code(std::errc::io_error), std::string(kFrameWriteZero)});
      break;
    }
    written += static_cast<size_t>(n);
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(written));
  return result;
}

}  // namespace

qvb_common::Result<void, SendError> frame_encode(std::span<const uint8_t> payload,
                                                 std::vector<uint8_t>& pending) {
  auto header = qvb_common::encode_frame_header(payload.size());
  if (!header) {
    return qvb_common::fail(
        SendError{std::make_error_code(std::errc::invalid_argument), header.error().text});
  }
  pending.insert(pending.end(), header->view().begin(), header->view().end());
  pending.insert(pending.end(), payload.begin(), payload.end());
  return {};
}

qvb_common::Result<void, SendError> encode_data_frame(const Data& message,
                                                      std::vector<uint8_t>& pending) {
  const std::string json = data_to_json(message);
  return frame_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()),
      pending);
}

qvb_common::Result<void, SendError> send_data(int fd, std::vector<uint8_t>& pending,
                                              const Data& message,
                                              std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  if (pending.size() >= kPendingHighWater) {
    if (auto r = flush_pending(fd, pending, deadline); !r) return r;
  }
  if (auto r = encode_data_frame(message, pending); !r) return r;
  return flush_pending(fd, pending, deadline);
}

}  // namespace libkestrine::ipc
