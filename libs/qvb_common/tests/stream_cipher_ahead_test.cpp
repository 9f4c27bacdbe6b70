// Key streams computed ahead must give exactly the secret boxes that libsodium gives, for every
// frame length around what was computed, and must refuse forged frames without touching them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/stream/stream_cipher.h"

namespace {

using qvb_common::BytesMut;
using qvb_common::stream::decrypt_frame;
using qvb_common::stream::encrypt_frame;
using qvb_common::stream::StreamCipher;
using qvb_common::stream::StreamKey;
using Bytes = std::vector<std::uint8_t>;

StreamKey key_of(std::uint8_t v) {
  StreamKey k;
  k.fill(v);
  return k;
}

Bytes message(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

Bytes libsodium_box(const Bytes& plain, const StreamKey& key, std::uint64_t number) {
  std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(number >> (8 * i));
  Bytes box(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), plain.data(), plain.size(), nonce.data(), key.data());
  return box;
}

// Each step's previous frame sets the length computed ahead for the next one. Frames of 512
// bytes and more are tagged by another implementation than smaller ones.
constexpr std::size_t kLengths[] = {1, 2, 33, 32, 64, 1000, 1024, 1025, 600, 512, 511, 100, 0, 5,
                                    StreamCipher::kMaxKeyStreamAhead,
                                    StreamCipher::kMaxKeyStreamAhead + 1,
                                    StreamCipher::kMaxKeyStreamAhead, 7};

TEST(StreamCipherAhead, SealsAndOpensAsTheSecretBoxDoes) {
  const StreamKey key = key_of(9);
  StreamCipher sender(key), receiver(key);
  std::uint64_t number = 0;
  for (std::size_t length : kLengths) {
    sender.prepare_ahead();
    receiver.prepare_ahead();
    const Bytes plain = message(length, static_cast<std::uint8_t>(length));
    BytesMut sealed = encrypt_frame(sender, plain);
    ++number;
    const Bytes expected = libsodium_box(plain, key, number);
    ASSERT_EQ(Bytes(sealed.data(), sealed.data() + sealed.size()), expected) << "length " << length;
    if (sealed.size() < 2) continue;  // passes unopened
    ASSERT_TRUE(decrypt_frame(receiver, sealed)) << "length " << length;
    EXPECT_EQ(Bytes(sealed.data(), sealed.data() + sealed.size()), plain) << "length " << length;
  }
}

TEST(StreamCipherAhead, ForgedFrameFailsUntouchedAndUsesUpItsNumber) {
  for (std::size_t length : {64, 1024}) {
    SCOPED_TRACE(length);
    const StreamKey key = key_of(3);
    StreamCipher sender(key), receiver(key);
    for (int i = 0; i < 2; ++i) {
      BytesMut first = encrypt_frame(sender, message(length, 1));
      ASSERT_TRUE(decrypt_frame(receiver, first));
    }
    receiver.prepare_ahead();
    BytesMut forged = encrypt_frame(sender, message(length, 2));
    forged.data()[40] ^= 1;
    const Bytes before(forged.data(), forged.data() + forged.size());
    EXPECT_FALSE(decrypt_frame(receiver, forged));
    EXPECT_EQ(Bytes(forged.data(), forged.data() + forged.size()), before);
    EXPECT_EQ(receiver.receive_counter(), 3u);
    // The next frame opens under the next number, computed ahead or not.
    receiver.prepare_ahead();
    BytesMut next = encrypt_frame(sender, message(length, 4));
    ASSERT_TRUE(decrypt_frame(receiver, next));
    EXPECT_EQ(Bytes(next.data(), next.data() + next.size()), message(length, 4));
  }
}

TEST(StreamCipherAhead, MovedCipherKeepsItsPlaceAndWipedOneOpensNothing) {
  const StreamKey key = key_of(5);
  StreamCipher sender(key), receiver(key);
  BytesMut first = encrypt_frame(sender, message(32, 1));
  ASSERT_TRUE(decrypt_frame(receiver, first));
  receiver.prepare_ahead();
  StreamCipher moved(std::move(receiver));
  BytesMut second = encrypt_frame(sender, message(32, 2));
  ASSERT_TRUE(decrypt_frame(moved, second));
  EXPECT_EQ(Bytes(second.data(), second.data() + second.size()), message(32, 2));

  moved.prepare_ahead();
  moved.wipe();
  BytesMut third = encrypt_frame(sender, message(32, 3));
  EXPECT_FALSE(decrypt_frame(moved, third));
}

}  // namespace
