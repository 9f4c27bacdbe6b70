#include "ipc/frame_seam.h"

#include <sys/socket.h>

#include <cerrno>

#include "ipc/write_json.h"

namespace libkestrine::ipc {

namespace {

qvb_common::Result<void, SendError> flush_pending(int fd, std::vector<uint8_t>& pending) {
  size_t written = 0;
  qvb_common::Result<void, SendError> result;
  while (written < pending.size()) {
    const ssize_t n = ::send(fd, pending.data() + written, pending.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code code(errno, std::generic_category());
      result = qvb_common::fail(SendError{code, code.message()});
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
  const size_t n = payload.size();
  if (n > kMaxFramePayload) {
    return qvb_common::fail(
        SendError{std::make_error_code(std::errc::invalid_argument), std::string(kFrameOverflow)});
  }
  const size_t header_len = n <= 63 ? 1 : n <= 16383 ? 2 : n <= 4194303 ? 3 : 4;
  const uint32_t header = static_cast<uint32_t>(n * 4 + (header_len - 1));
  for (size_t i = 0; i < header_len; ++i) pending.push_back(static_cast<uint8_t>(header >> (8 * i)));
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
                                              const Data& message) {
  if (pending.size() >= kPendingHighWater) {
    if (auto r = flush_pending(fd, pending); !r) return r;
  }
  if (auto r = encode_data_frame(message, pending); !r) return r;
  return flush_pending(fd, pending);
}

}  // namespace libkestrine::ipc
