#include "qvb_common/bytes_codec.h"

#include <algorithm>

namespace qvb_common {

namespace {

IoError too_big_packet() { return IoError{IoErrorKind::InvalidData, std::string(kTooBigPacket), {}}; }

// The header's declared size, from the low two bits of its first byte.
std::size_t header_size(std::uint8_t first) { return std::size_t{first & 3u} + 1; }

std::uint32_t header_value(const std::uint8_t* p, std::size_t size) {
  std::uint32_t value = p[0];
  if (size >= 2) value |= std::uint32_t{p[1]} << 8;
  if (size >= 3) value |= std::uint32_t{p[2]} << 16;
  if (size == 4) value |= std::uint32_t{p[3]} << 24;
  return value;
}

// Reads a header at the front of `in`; true when the codec now awaits a payload.
IoResult<bool> decode_head(BytesCodec& codec, BytesMut& in) {
  if (in.empty()) return false;
  const std::size_t size = header_size(in[0]);
  if (in.size() < size) return false;
  const std::size_t length = header_value(in.data(), size) >> 2;
  if (length > codec.max_packet_length) return fail(too_big_packet());
  in.advance(size);

  // Grow toward the announced length in bounded steps: a peer's header alone never makes
  // us allocate a gigabyte.
  const std::size_t missing = length > in.size() ? length - in.size() : 0;
  const std::size_t step = std::min(missing, kDecodeReserveStep);
  if (step > in.spare_capacity()) in.reserve(step);

  codec.state = BytesCodec::State::Data;
  codec.data_length = length;
  return true;
}

}  // namespace

IoResult<FrameHeader> encode_frame_header(std::size_t length) {
  FrameHeader header;
  std::uint32_t value = 0;
  if (length <= 0x3f) {
    header.size = 1;
    value = static_cast<std::uint32_t>(length << 2);
  } else if (length <= 0x3fff) {
    header.size = 2;
    value = static_cast<std::uint32_t>(length << 2) | 1u;
  } else if (length <= 0x3fffff) {
    header.size = 3;
    value = static_cast<std::uint32_t>(length << 2) | 2u;
  } else if (length <= kMaxFrameLength) {
    header.size = 4;
    value = static_cast<std::uint32_t>(length << 2) | 3u;
  } else {
    return fail(IoError{IoErrorKind::InvalidInput, std::string(kOverflow), {}});
  }
  for (std::size_t i = 0; i < 4; ++i) header.bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return header;
}

IoResult<void> frame_encode(BytesCodec& codec, std::span<const std::uint8_t> payload,
                            BytesMut& out) {
  if (codec.raw) {
    out.append(payload);
    return {};
  }
  auto header = encode_frame_header(payload.size());
  if (!header) return fail(std::move(header.error()));
  out.reserve(header->size + payload.size());
  out.append(header->view());
  out.append(payload);
  return {};
}

IoResult<std::optional<BytesMut>> frame_decode(BytesCodec& codec, BytesMut& in) {
  if (codec.raw) {
    if (in.empty()) return std::optional<BytesMut>{};
    return std::optional<BytesMut>{in.split_to(in.size())};
  }
  if (codec.state == BytesCodec::State::Head) {
    auto awaiting = decode_head(codec, in);
    if (!awaiting) return fail(std::move(awaiting.error()));
    if (!*awaiting) return std::optional<BytesMut>{};
  }
  if (in.size() < codec.data_length) return std::optional<BytesMut>{};
  codec.state = BytesCodec::State::Head;
  return std::optional<BytesMut>{in.split_to(codec.data_length)};
}

IoResult<std::optional<BytesMut>> frame_decode_eof(BytesCodec& codec, BytesMut& in) {
  auto frame = frame_decode(codec, in);
  if (!frame || frame->has_value()) return frame;
  if (!in.empty())
    return fail(IoError{IoErrorKind::Other, std::string(kBytesRemainingOnStream), {}});
  return frame;
}

}  // namespace qvb_common
