#include "ipc/send_frame.h"

#include <sys/socket.h>

#include <cerrno>

#include "ipc/write_json.h"
#include "qvb_common/bytes_codec.h"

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
                                              const Data& message) {
  if (pending.size() >= kPendingHighWater) {
    if (auto r = flush_pending(fd, pending); !r) return r;
  }
  if (auto r = encode_data_frame(message, pending); !r) return r;
  return flush_pending(fd, pending);
}

}  // namespace libkestrine::ipc
