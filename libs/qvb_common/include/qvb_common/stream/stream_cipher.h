#pragma once
// The frame cipher a TCP or WebSocket stream carries once a key exchange has set its key.
//
// Every frame is a secret box (XSalsa20-Poly1305): the 16-byte authenticator, then the
// ciphertext. Each direction numbers its frames from 1 and uses the number, little-endian in
// the first 8 bytes of an otherwise zero nonce, so frames of one direction must be opened in
// the order they were sealed. The cipher belongs to one stream and is used by one task at a
// time; it takes no locks. Keys are wiped when the cipher goes away.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/io_error.h"

namespace qvb_common::stream {

inline constexpr std::string_view kDecryptionError = "decryption error";
inline constexpr std::string_view kWrongPublicKeyLength =
    "key exchange transcript has a public key of the wrong length";
inline constexpr std::string_view kKeyDerivationFailed = "key derivation failed";
// Followed by the version in decimal.
inline constexpr std::string_view kUnsupportedKeyExchangeVersion = "unsupported key exchange version ";
inline constexpr std::string_view kVersion1NotForWebRtc =
    "key exchange version 1 does not apply to WebRTC";

inline constexpr std::size_t kStreamKeyBytes = 32;
inline constexpr std::size_t kSealOverhead = 16;

// Direction bytes of the per-direction key derivation.
inline constexpr std::uint8_t kClientToServer = 1;
inline constexpr std::uint8_t kServerToClient = 2;

using StreamKey = std::array<std::uint8_t, kStreamKeyBytes>;

// What the key exchange hands over so both sides derive the same per-direction keys.
struct KeyExchangeParams {
  std::vector<std::uint8_t> client_public_key;  // ephemeral key of the side that made the secret
  std::vector<std::uint8_t> server_public_key;  // ephemeral key of the server side
  std::uint32_t announced_version = 0;          // as the server announced it
  std::uint32_t applied_version = 0;            // in force for the stream: 0 or 1
};

class StreamCipher {
 public:
  // One key for both directions (key-exchange version 0).
  explicit StreamCipher(const StreamKey& key);
  StreamCipher(const StreamKey& send_key, const StreamKey& receive_key);
  StreamCipher(StreamCipher&& other) noexcept;
  StreamCipher& operator=(StreamCipher&& other) noexcept;
  StreamCipher(const StreamCipher&) = delete;
  StreamCipher& operator=(const StreamCipher&) = delete;
  ~StreamCipher();

  // Frames sealed so far, and frames of two bytes or more opened (or tried) so far.
  std::uint64_t send_counter() const noexcept { return send_counter_; }
  std::uint64_t receive_counter() const noexcept { return receive_counter_; }
  bool has_receive_key() const noexcept { return receive_key_.has_value(); }

  // Zeroes the keys in place; the cipher seals and opens nothing useful afterwards.
  void wipe() noexcept;

  // Computes the key stream of the next frame each way ahead, as long as the last frame that
  // way (up to kMaxKeyStreamAhead), for a stream about to wait for its peer: sealing or opening
  // that frame is then only an XOR and an authenticator. Frames come out the same either way.
  void prepare_ahead();

  static constexpr std::size_t kMaxKeyStreamAhead = 16 * 1024;

 private:
  // The authenticator key and key stream of one frame number, wiped before it is let go.
  class KeyStream {
   public:
    KeyStream() = default;
    KeyStream(KeyStream&& other) noexcept;
    KeyStream& operator=(KeyStream&& other) noexcept;
    ~KeyStream();
    // Holds the stream of frame `number` long enough for `bytes` of plaintext.
    bool covers(std::uint64_t number, std::size_t bytes) const noexcept {
      return number_ == number && bytes <= length_;
    }
    void compute(const StreamKey& key, std::uint64_t number, std::size_t bytes);
    // The 32-byte authenticator key, then the stream.
    const std::uint8_t* data() const noexcept { return block_.get(); }
    void wipe() noexcept;

   private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t capacity_ = 0;  // bytes of plaintext the block has room for
    std::size_t length_ = 0;    // bytes of plaintext the stream covers
    std::uint64_t number_ = 0;  // 0: none (frames are numbered from 1)
    // Bytes of the block that hold key material: a wipe zeroes these, not the whole room left
    // by the largest frame so far.
    std::size_t written_ = 0;
  };

  friend void encrypt_frame_into(StreamCipher& cipher, std::span<const std::uint8_t> plaintext,
                                 std::uint8_t* sealed);
  friend IoResult<void> decrypt_frame(StreamCipher& cipher, BytesMut& frame);

  StreamKey send_key_{};
  std::optional<StreamKey> receive_key_;
  std::uint64_t send_counter_ = 0;
  std::uint64_t receive_counter_ = 0;
  std::size_t last_send_size_ = 0;     // plaintext bytes of the last frame sealed
  std::size_t last_receive_size_ = 0;  // plaintext bytes of the last frame opened
  KeyStream next_send_;
  KeyStream next_receive_;
};

// Seals the next outgoing frame: 16 bytes longer than the plaintext. Never fails.
BytesMut encrypt_frame(StreamCipher& cipher, std::span<const std::uint8_t> plaintext);
// The same, written to `sealed` (room for plaintext.size() + kSealOverhead bytes), so that a
// sender can seal straight into its output buffer.
void encrypt_frame_into(StreamCipher& cipher, std::span<const std::uint8_t> plaintext, std::uint8_t* sealed);

// Opens the next incoming frame in place; the frame then holds the plaintext. Frames of
// fewer than two bytes pass unopened and are not counted. A frame that does not open gives
// "decryption error" (other), stays as it was, and still uses up its number.
IoResult<void> decrypt_frame(StreamCipher& cipher, BytesMut& frame);

// Keyed BLAKE2b of the shared secret over the transcript for one direction, into `key`.
IoResult<void> derive_direction_key(const StreamKey& shared_secret, std::uint8_t direction,
                                    const KeyExchangeParams& params, StreamKey& key);

// Both keys of key-exchange version 1. The side that made the shared secret (`client`) seals
// with the client-to-server key and opens with the other. Wipes `shared_secret` on every path.
IoResult<StreamCipher> derive_stream_keys(StreamKey& shared_secret, bool client,
                                          const KeyExchangeParams& params);

// The cipher a TCP or WebSocket stream installs for the applied key-exchange version: 0 seals
// and opens with the shared secret itself, 1 with derived per-direction keys; any other
// version fails with "unsupported key exchange version N". Wipes `shared_secret` on every path.
IoResult<StreamCipher> make_stream_cipher(StreamKey& shared_secret, bool client,
                                          const KeyExchangeParams& params);

}  // namespace qvb_common::stream
