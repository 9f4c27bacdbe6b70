#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/stream/stream_cipher.h"
#include "support/bytes_of.h"

namespace {

using qvb_common::BytesMut;
using qvb_common::IoErrorKind;
using qvb_common::stream::decrypt_frame;
using qvb_common::stream::derive_direction_key;
using qvb_common::stream::derive_stream_keys;
using qvb_common::stream::encrypt_frame;
using qvb_common::stream::KeyExchangeParams;
using qvb_common::stream::StreamCipher;
using qvb_common::stream::StreamKey;
using Bytes = std::vector<std::uint8_t>;

StreamKey key_from(std::uint8_t first) {
  StreamKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

Bytes range_bytes(std::uint8_t first, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

KeyExchangeParams sample_params() {
  return KeyExchangeParams{range_bytes(32, 32), range_bytes(64, 32), 3, 1};
}

std::string hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

BytesMut sealed_text(StreamCipher& c, std::string_view text) {
  return encrypt_frame(c, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Opens with libsodium directly, under the nonce of counter value `n`.
std::optional<std::string> raw_open(const BytesMut& box, const StreamKey& key, std::uint8_t n) {
  std::array<std::uint8_t, 24> nonce{};
  nonce[0] = n;
  if (box.size() < 16) return std::nullopt;
  std::string plain(box.size() - 16, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data(),
                                 box.size(), nonce.data(), key.data()) != 0)
    return std::nullopt;
  return plain;
}

TEST(StreamCipherSeal, NumbersFramesFromOneInTheNonce) {
  const StreamKey key = key_from(1);
  StreamCipher cipher(key);
  BytesMut first = sealed_text(cipher, "first");
  BytesMut second = sealed_text(cipher, "second");
  BytesMut empty = sealed_text(cipher, "");
  EXPECT_EQ(first.size(), 5u + 16);
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(raw_open(first, key, 1), "first");
  EXPECT_EQ(raw_open(second, key, 2), "second");
  EXPECT_EQ(raw_open(empty, key, 3), "");
  EXPECT_EQ(raw_open(second, key, 1), std::nullopt);
  EXPECT_EQ(cipher.send_counter(), 3u);
  EXPECT_EQ(cipher.receive_counter(), 0u);
}

TEST(StreamCipherOpen, SharedKeyNumbersEachDirectionOnItsOwn) {
  // One key both ways: each side's first frame uses number 1, whatever the other did.
  StreamCipher a(key_from(9));
  StreamCipher b(key_from(9));
  BytesMut a1 = sealed_text(a, "a1");
  BytesMut a2 = sealed_text(a, "a2");
  BytesMut b1 = sealed_text(b, "b1");
  ASSERT_TRUE(decrypt_frame(a, b1).has_value());
  EXPECT_EQ(b1.as_text(), "b1");
  ASSERT_TRUE(decrypt_frame(b, a1).has_value());
  ASSERT_TRUE(decrypt_frame(b, a2).has_value());
  EXPECT_EQ(a2.as_text(), "a2");
  EXPECT_EQ(a.send_counter(), 2u);
  EXPECT_EQ(a.receive_counter(), 1u);
}

TEST(StreamCipherOpen, FramesBelowTwoBytesPassUnopenedAndUncounted) {
  StreamCipher cipher(key_from(1));
  for (const Bytes& tiny : {Bytes{}, Bytes{0x42}}) {
    BytesMut frame = qvb_test::bytes_mut_of(tiny);
    ASSERT_TRUE(decrypt_frame(cipher, frame).has_value());
    EXPECT_EQ(frame.to_vector(), tiny);
    EXPECT_EQ(cipher.receive_counter(), 0u);
  }
}

TEST(StreamCipherOpen, ShortOrForgedFramesFailAndUseUpTheirNumber) {
  StreamCipher sender(key_from(1));
  StreamCipher receiver(key_from(1));
  BytesMut f1 = sealed_text(sender, "one");
  BytesMut f2 = sealed_text(sender, "two");
  BytesMut f3 = sealed_text(sender, "three");

  BytesMut short_frame = qvb_test::bytes_mut_of(range_bytes(0, 15));
  auto r = decrypt_frame(receiver, short_frame);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "decryption error");
  EXPECT_EQ(r.error().kind, IoErrorKind::Other);
  EXPECT_EQ(receiver.receive_counter(), 1u);

  // The short frame took number 1 in place of f1; f2 carries number 2 and opens.
  ASSERT_TRUE(decrypt_frame(receiver, f2).has_value());
  EXPECT_EQ(f2.as_text(), "two");

  // A flipped bit fails and leaves the frame as it was.
  f3[f3.size() - 1] ^= 1;
  const Bytes forged = f3.to_vector();
  EXPECT_EQ(decrypt_frame(receiver, f3).error().text, "decryption error");
  EXPECT_EQ(f3.to_vector(), forged);
  EXPECT_EQ(receiver.receive_counter(), 3u);

  // The stream goes on with the next number.
  BytesMut f4 = sealed_text(sender, "four");
  ASSERT_TRUE(decrypt_frame(receiver, f4).has_value());
  EXPECT_EQ(f4.as_text(), "four");
}

TEST(StreamCipherOpen, OutOfOrderFramesDoNotOpen) {
  StreamCipher sender(key_from(1));
  StreamCipher receiver(key_from(1));
  BytesMut f1 = sealed_text(sender, "one");
  BytesMut f2 = sealed_text(sender, "two");
  EXPECT_EQ(decrypt_frame(receiver, f2).error().text, "decryption error");
  EXPECT_EQ(decrypt_frame(receiver, f1).error().text, "decryption error");
}

TEST(StreamCipherDerive, KnownAnswers) {
  // Expected values computed independently with a keyed BLAKE2b-256 over the 81-byte input.
  const StreamKey secret = key_from(0);
  struct Case {
    std::uint8_t direction;
    std::uint32_t announced, applied;
    const char* expected;
  };
  for (const Case& c : {Case{1, 3, 1, "f9d50c2224cfa3388224def85ad7cdc82f16993b97f314485629c4b4430a1bc8"},
                        Case{2, 3, 1, "64ad3e6cbfde5a358e4dcaae1d330616164e7aec1a030e5b21c54bf46f362ab9"},
                        Case{1, 0, 0, "ee93441f7f094ff043be380fcd42f0c5f7d136ec9baa13105efa907657109db1"}}) {
    KeyExchangeParams params = sample_params();
    params.announced_version = c.announced;
    params.applied_version = c.applied;
    StreamKey key{};
    ASSERT_TRUE(derive_direction_key(secret, c.direction, params, key).has_value());
    EXPECT_EQ(hex(key), c.expected) << int(c.direction) << " " << c.announced;
  }
}

TEST(StreamCipherDerive, PeersGetCrossedKeys) {
  StreamKey client_secret = key_from(100);
  StreamKey server_secret = key_from(100);
  auto client = derive_stream_keys(client_secret, true, sample_params());
  auto server = derive_stream_keys(server_secret, false, sample_params());
  ASSERT_TRUE(client.has_value() && server.has_value());
  EXPECT_EQ(client_secret, StreamKey{});  // wiped
  EXPECT_EQ(server_secret, StreamKey{});

  StreamKey to_server{}, to_client{};
  ASSERT_TRUE(derive_direction_key(key_from(100), 1, sample_params(), to_server).has_value());
  ASSERT_TRUE(derive_direction_key(key_from(100), 2, sample_params(), to_client).has_value());

  BytesMut up = sealed_text(*client, "hello server");
  EXPECT_EQ(raw_open(up, to_server, 1), "hello server");
  ASSERT_TRUE(decrypt_frame(*server, up).has_value());
  EXPECT_EQ(up.as_text(), "hello server");

  BytesMut down = sealed_text(*server, "hello client");
  EXPECT_EQ(raw_open(down, to_client, 1), "hello client");
  // A frame reflected back to its sender does not open: the directions have their own keys.
  BytesMut reflected = qvb_test::bytes_mut_of(down.bytes());
  ASSERT_TRUE(decrypt_frame(*client, down).has_value());
  EXPECT_EQ(down.as_text(), "hello client");
  StreamCipher& server_cipher = *server;
  EXPECT_FALSE(decrypt_frame(server_cipher, reflected).has_value());
}

TEST(StreamCipherDerive, WrongPublicKeyLengthFailsAndWipesTheSecret) {
  for (std::size_t len : {31u, 33u, 0u}) {
    for (bool client_side : {true, false}) {
      KeyExchangeParams params = sample_params();
      (client_side ? params.client_public_key : params.server_public_key) = range_bytes(1, len);
      StreamKey secret = key_from(7);
      auto r = derive_stream_keys(secret, true, params);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, "key exchange transcript has a public key of the wrong length");
      EXPECT_EQ(secret, StreamKey{});
    }
  }
}

TEST(StreamCipherVersions, VersionZeroSharesTheSecretBothWays) {
  StreamKey client_secret = key_from(40), server_secret = key_from(40);
  KeyExchangeParams params = sample_params();
  params.applied_version = 0;
  auto client = qvb_common::stream::make_stream_cipher(client_secret, true, params);
  auto server = qvb_common::stream::make_stream_cipher(server_secret, false, params);
  ASSERT_TRUE(client && server);
  EXPECT_FALSE(client->has_receive_key());
  EXPECT_EQ(client_secret, StreamKey{});

  // Both sides' first frames use number 1 under the secret itself.
  BytesMut up = sealed_text(*client, "up");
  BytesMut down = sealed_text(*server, "down");
  EXPECT_EQ(raw_open(up, key_from(40), 1), "up");
  EXPECT_EQ(raw_open(down, key_from(40), 1), "down");
  ASSERT_TRUE(decrypt_frame(*server, up).has_value());
  ASSERT_TRUE(decrypt_frame(*client, down).has_value());
  EXPECT_EQ(up.as_text(), "up");
  EXPECT_EQ(down.as_text(), "down");
}

TEST(StreamCipherVersions, VersionOneDerivesAndOthersFail) {
  StreamKey secret = key_from(40);
  auto v1 = qvb_common::stream::make_stream_cipher(secret, true, sample_params());
  ASSERT_TRUE(v1.has_value());
  EXPECT_TRUE(v1->has_receive_key());
  BytesMut up = sealed_text(*v1, "up");
  EXPECT_EQ(raw_open(up, key_from(40), 1), std::nullopt);  // not the bare secret

  for (std::uint32_t version : {2u, 4294967295u}) {
    KeyExchangeParams params = sample_params();
    params.applied_version = version;
    StreamKey s = key_from(40);
    auto r = qvb_common::stream::make_stream_cipher(s, true, params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "unsupported key exchange version " + std::to_string(version));
    EXPECT_EQ(s, StreamKey{});
  }
}

TEST(StreamCipherFraming, LargeSealedFrameCrossesTheCodecInPieces) {
  StreamKey a_secret = key_from(5), b_secret = key_from(5);
  auto sender = derive_stream_keys(a_secret, true, sample_params());
  auto receiver = derive_stream_keys(b_secret, false, sample_params());
  ASSERT_TRUE(sender && receiver);

  qvb_common::BytesCodec out_codec, in_codec;
  BytesMut wire;
  std::vector<Bytes> sent;
  for (std::size_t n : {std::size_t{1} << 20, std::size_t{0}, std::size_t{300}}) {
    sent.push_back(range_bytes(static_cast<std::uint8_t>(n), n));
    BytesMut sealed = encrypt_frame(*sender, sent.back());
    ASSERT_TRUE(qvb_common::frame_encode(out_codec, sealed.bytes(), wire).has_value());
  }

  BytesMut in;
  std::vector<Bytes> received;
  for (std::size_t pos = 0; pos < wire.size(); pos += 65536) {
    in.append(std::span(wire.data() + pos, std::min<std::size_t>(65536, wire.size() - pos)));
    for (;;) {
      auto frame = qvb_common::frame_decode(in_codec, in);
      ASSERT_TRUE(frame.has_value());
      if (!*frame) break;
      ASSERT_TRUE(decrypt_frame(*receiver, **frame).has_value());
      received.push_back((*frame)->to_vector());
    }
  }
  EXPECT_EQ(received, sent);
}

}  // namespace
