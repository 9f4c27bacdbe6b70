// Feeds arbitrary bytes to the frame decoder in chunks whose sizes the input chooses, and
// checks that the chunking never changes the frames or the way the stream ends, and that
// every frame survives a re-encode.
//
// Input: byte 0 picks the mode (bit 7: a small maximum packet length from the low bits,
// bit 6: raw mode), byte 1 seeds the chunk sizes, the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/bytes_codec.h"

namespace {

using qvb_common::BytesCodec;
using qvb_common::BytesMut;
using Frames = std::vector<std::vector<std::uint8_t>>;

struct Outcome {
  Frames frames;
  std::string end;  // empty for a clean end, else the error text
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

BytesCodec make_codec(std::uint8_t mode) {
  BytesCodec codec;
  if (mode & 0x80) codec.max_packet_length = (mode & 0x3f) * 37u;
  codec.raw = (mode & 0x40) != 0;
  return codec;
}

// Decodes the stream delivered in the given chunks, then applies the end-of-input rule.
Outcome decode(std::uint8_t mode, std::span<const std::uint8_t> stream,
               const std::vector<std::size_t>& chunks) {
  BytesCodec codec = make_codec(mode);
  BytesMut in;
  Outcome out;
  std::size_t pos = 0;
  for (std::size_t chunk : chunks) {
    in.append(stream.subspan(pos, chunk));
    pos += chunk;
    for (;;) {
      auto frame = qvb_common::frame_decode(codec, in);
      if (!frame) {
        out.end = frame.error().text;
        return out;
      }
      if (!*frame) break;
      out.frames.push_back((*frame)->to_vector());
    }
  }
  for (;;) {
    auto frame = qvb_common::frame_decode_eof(codec, in);
    if (!frame) {
      out.end = frame.error().text;
      return out;
    }
    if (!*frame) return out;
    out.frames.push_back((*frame)->to_vector());
  }
}

std::vector<std::size_t> chunk_sizes(std::size_t total, std::uint8_t seed) {
  std::vector<std::size_t> sizes;
  std::uint32_t state = seed * 2654435761u + 1;
  while (total > 0) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Mostly small pieces, now and then a large one.
    std::size_t n = (state & 7) == 0 ? 1 + (state >> 8) % 4096 : 1 + (state >> 8) % 7;
    if (n > total) n = total;
    sizes.push_back(n);
    total -= n;
  }
  return sizes;
}

void check_reencodes(const std::vector<std::uint8_t>& frame) {
  BytesCodec codec;
  BytesMut wire;
  check(qvb_common::frame_encode(codec, frame, wire).has_value());
  auto back = qvb_common::frame_decode(codec, wire);
  check(back.has_value() && back->has_value() && (*back)->to_vector() == frame && wire.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  const Outcome whole = decode(mode, stream, {stream.size()});
  const Outcome pieces = decode(mode, stream, chunk_sizes(stream.size(), data[1]));

  if (mode & 0x40) {
    // Raw mode hands out whatever was buffered, so only the bytes must agree.
    std::vector<std::uint8_t> joined;
    for (const auto& f : pieces.frames) joined.insert(joined.end(), f.begin(), f.end());
    check(joined == std::vector<std::uint8_t>(stream.begin(), stream.end()));
    check(pieces.end.empty());
    return 0;
  }
  check(whole.frames == pieces.frames);
  check(whole.end == pieces.end);
  for (const auto& f : whole.frames) check_reencodes(f);
  return 0;
}
