#pragma once
// Framing of IPC messages onto a socket, with the header of qvb_common's bytes codec.
#include <chrono>
#include <cstdint>
#include <optional>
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
  std::error_code code;  // invalid_argument for an oversized payload, else the socket's error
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

// Sends one message on a stream socket: flushes pending output first when it holds
// kPendingHighWater bytes or more, appends the frame, then writes until nothing is pending.
// While a non-blocking socket's buffer is full it waits until the socket is writable, for at
// most `limit` in all (no limit: as long as it takes); past it the send fails with timed_out.
// On failure what was not written stays pending for the next send.
qvb_common::Result<void, SendError> send_data(int fd, std::vector<uint8_t>& pending,
                                              const Data& message,
                                              std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace libkestrine::ipc
