// Opens arbitrary frames with a known key, in order, as a keyed stream's reader does, and
// checks that a failure leaves the frame alone, that every frame of two bytes or more uses
// up one number, and that whatever opens re-seals to the very bytes received.
//
// Input: byte 0 bit 0 picks one shared key (clear) or a key per direction (set); the rest is
// a sequence of frames, each a 2-byte little-endian length and that many bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/stream/stream_cipher.h"

namespace {

using qvb_common::BytesMut;
using qvb_common::stream::StreamCipher;
using qvb_common::stream::StreamKey;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

StreamKey key_from(std::uint8_t first) {
  StreamKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool two_keys = (data[0] & 1) != 0;
  const StreamKey ours = key_from(1);
  const StreamKey theirs = key_from(101);
  // The receiver opens with what the peer seals with.
  StreamCipher receiver = two_keys ? StreamCipher(ours, theirs) : StreamCipher(ours);
  StreamCipher peer = two_keys ? StreamCipher(theirs, ours) : StreamCipher(ours);

  std::size_t pos = 1;
  while (pos + 2 <= size) {
    std::size_t len = data[pos] | (std::size_t{data[pos + 1]} << 8);
    pos += 2;
    if (len > size - pos) len = size - pos;
    const std::vector<std::uint8_t> received(data + pos, data + pos + len);
    pos += len;

    BytesMut frame(received.size());
    frame.append(received);
    const std::uint64_t counter = receiver.receive_counter();
    auto opened = qvb_common::stream::decrypt_frame(receiver, frame);
    if (received.size() < 2) {
      check(opened.has_value() && frame.to_vector() == received);
      check(receiver.receive_counter() == counter);
      continue;
    }
    check(receiver.receive_counter() == counter + 1);
    if (!opened) {
      check(opened.error().text == qvb_common::stream::kDecryptionError);
      check(frame.to_vector() == received);
      continue;
    }
    check(frame.size() + qvb_common::stream::kSealOverhead == received.size());
    // Bring the peer to the same number and seal the plaintext again.
    while (peer.send_counter() + 1 < receiver.receive_counter())
      (void)qvb_common::stream::encrypt_frame(peer, {});
    BytesMut resealed = qvb_common::stream::encrypt_frame(peer, frame.bytes());
    check(resealed.to_vector() == received);
  }
  return 0;
}
