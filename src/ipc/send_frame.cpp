#include "ipc/send_frame.h"

#include "ipc/write_json.h"
#include "qvb_common/bytes_codec.h"

namespace libkestrine::ipc {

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

}  // namespace libkestrine::ipc
