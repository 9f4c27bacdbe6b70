#pragma once
// Framing of IPC messages into a connection's pending output, with the header of qvb_common's
// bytes codec.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "ipc/data.h"
#include "qvb_common/result.h"

namespace libkestrine::ipc {

inline constexpr std::string_view kFrameWriteZero = "failed to write frame to transport";
inline constexpr size_t kPendingHighWater = 8192;

struct SendError {
  std::error_code code;  // invalid_argument: the payload is too long for a frame
  std::string text;
  bool operator==(const SendError&) const = default;
};

// Appends one frame: a little-endian header of 1 to 4 bytes holding n * 4 + (header length - 1),
// then the payload. A payload above 2^30 - 1 bytes is refused and nothing is appended.
qvb_common::Result<void, SendError> frame_encode(std::span<const uint8_t> payload,
                                                 std::vector<uint8_t>& pending);

// Writes the message as JSON and appends it to the pending output as one frame.
qvb_common::Result<void, SendError> encode_data_frame(const Data& message,
                                                      std::vector<uint8_t>& pending);

}  // namespace libkestrine::ipc
