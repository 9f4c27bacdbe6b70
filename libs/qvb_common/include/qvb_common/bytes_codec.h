#pragma once
// The length-prefixed frame of TCP streams and of the local IPC channel.
//
// On the wire a frame is a little-endian header of one to four bytes followed by the payload.
// The low two bits of the first byte give the header size minus one; the header read as one
// little-endian number and shifted right by two gives the payload length, at most 2^30 - 1.
//
// A BytesCodec belongs to one stream or IPC connection, with one reader and one writer. The
// reader appends whatever the socket delivered to its input buffer and calls frame_decode until
// it yields nothing; the decode state carries a consumed header across calls.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "qvb_common/bytes.h"
#include "qvb_common/io_error.h"

namespace qvb_common {

inline constexpr std::string_view kTooBigPacket = "Too big packet";
inline constexpr std::string_view kOverflow = "Overflow";
inline constexpr std::string_view kBytesRemainingOnStream = "bytes remaining on stream";

// Largest payload the header can carry.
inline constexpr std::size_t kMaxFrameLength = (std::size_t{1} << 30) - 1;
// Most the decoder grows its input at once for an announced payload.
inline constexpr std::size_t kDecodeReserveStep = 256 * 1024;

struct BytesCodec {
  enum class State : std::uint8_t {
    Head,  // the next input bytes are a header
    Data,  // a header was consumed; data_length payload bytes are awaited
  };

  State state = State::Head;
  std::size_t data_length = 0;
  // Largest payload length the decoder accepts; every codec of the system leaves it unlimited.
  std::size_t max_packet_length = std::numeric_limits<std::size_t>::max();
  // No framing at all: decode hands out everything buffered, encode appends the bare payload.
  bool raw = false;
};

struct FrameHeader {
  std::array<std::uint8_t, 4> bytes{};
  std::uint8_t size = 0;

  std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
};

// The smallest header for a payload of `length` bytes; "Overflow" (invalid input) from 2^30 on.
IoResult<FrameHeader> encode_frame_header(std::size_t length);

// Appends one frame to `out`. "Overflow" leaves `out` untouched.
IoResult<void> frame_encode(BytesCodec& codec, std::span<const std::uint8_t> payload,
                            BytesMut& out);

// Takes one complete frame off the front of `in`: the payload, split off without copying, or
// nothing while the frame is incomplete. "Too big packet" (invalid data) leaves `in` untouched.
IoResult<std::optional<BytesMut>> frame_decode(BytesCodec& codec, BytesMut& in);

// frame_decode once the byte stream has ended: a frame still complete in `in`, else nothing
// for a clean end, or "bytes remaining on stream" (other) when a partial frame is left.
IoResult<std::optional<BytesMut>> frame_decode_eof(BytesCodec& codec, BytesMut& in);

}  // namespace qvb_common
