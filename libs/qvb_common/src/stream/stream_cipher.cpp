#include "qvb_common/stream/stream_cipher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <openssl/evp.h>
#include <sodium.h>

namespace qvb_common::stream {

namespace {

constexpr std::string_view kDerivationLabel = "zqkx-spl";

static_assert(crypto_secretbox_KEYBYTES == kStreamKeyBytes);
static_assert(crypto_secretbox_MACBYTES == kSealOverhead);

using Nonce = std::array<std::uint8_t, crypto_secretbox_NONCEBYTES>;
// The first 32 bytes of a frame's Salsa20 stream key its Poly1305 authenticator.
constexpr std::size_t kPolyKeyBytes = crypto_onetimeauth_poly1305_KEYBYTES;
static_assert(kPolyKeyBytes == 32 && crypto_secretbox_ZEROBYTES == kPolyKeyBytes);

void ensure_sodium() {
  // sodium_init picks the fast implementations for this CPU; failing it is unrecoverable.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

Nonce nonce_for(std::uint64_t counter) {
  Nonce nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

std::array<std::uint8_t, 4> le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

void wipe_key(StreamKey& key) { sodium_memzero(key.data(), key.size()); }

// out = in ^ stream; `out` may be `in`. Runs for every frame sealed or opened with a key stream
// computed ahead, on the round trip's path: two 16-byte vectors a step (GCC's and clang's vector
// type; GCC does not vectorise the word loop at -O2), then 16 bytes, words and bytes.
void xor_stream(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* stream, std::size_t n) {
  using Vector = std::uint64_t __attribute__((vector_size(16)));
  constexpr std::size_t kVector = sizeof(Vector);
  std::size_t i = 0;
  for (; i + 2 * kVector <= n; i += 2 * kVector) {
    Vector a0, a1, b0, b1;
    std::memcpy(&a0, in + i, kVector);
    std::memcpy(&a1, in + i + kVector, kVector);
    std::memcpy(&b0, stream + i, kVector);
    std::memcpy(&b1, stream + i + kVector, kVector);
    a0 ^= b0;
    a1 ^= b1;
    std::memcpy(out + i, &a0, kVector);
    std::memcpy(out + i + kVector, &a1, kVector);
  }
  for (; i + kVector <= n; i += kVector) {
    Vector a, b;
    std::memcpy(&a, in + i, kVector);
    std::memcpy(&b, stream + i, kVector);
    a ^= b;
    std::memcpy(out + i, &a, kVector);
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, stream + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] = in[i] ^ stream[i];
}

// Tags a frame sealed with a key stream computed ahead; the authenticator is on every round
// trip's path. From 512 bytes OpenSSL's Poly1305 (vector code) takes about two thirds of
// libsodium's time, below that its call overhead eats the gain. The tag is the same, and
// libsodium's stays the fallback.
constexpr std::size_t kOpensslPoly1305From = 512;

using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// Null when this OpenSSL offers no Poly1305.
MacContext new_poly1305_context() {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr), EVP_MAC_free);
  return MacContext(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
}

void poly1305(std::uint8_t* tag, const std::uint8_t* message, std::size_t length, const std::uint8_t* key) {
  if (length < kOpensslPoly1305From) {
    crypto_onetimeauth_poly1305(tag, message, length, key);
    return;
  }
  // One per thread: a cipher's two directions may run on two threads. OpenSSL clears the key
  // state when a tag is final.
  thread_local const MacContext mac = new_poly1305_context();
  std::size_t written = 0;
  if (mac && EVP_MAC_init(mac.get(), key, kPolyKeyBytes, nullptr) == 1 &&
      EVP_MAC_update(mac.get(), message, length) == 1 &&
      EVP_MAC_final(mac.get(), tag, &written, crypto_onetimeauth_poly1305_BYTES) == 1 &&
      written == crypto_onetimeauth_poly1305_BYTES)
    return;
  crypto_onetimeauth_poly1305(tag, message, length, key);
}

bool poly1305_verify(const std::uint8_t* tag, const std::uint8_t* message, std::size_t length,
                     const std::uint8_t* key) {
  std::array<std::uint8_t, crypto_onetimeauth_poly1305_BYTES> computed;
  poly1305(computed.data(), message, length, key);
  const bool same = crypto_verify_16(computed.data(), tag) == 0;
  sodium_memzero(computed.data(), computed.size());
  return same;
}

}  // namespace

StreamCipher::StreamCipher(const StreamKey& key) : send_key_(key) { ensure_sodium(); }

StreamCipher::StreamCipher(const StreamKey& send_key, const StreamKey& receive_key)
    : send_key_(send_key), receive_key_(receive_key) {
  ensure_sodium();
}

StreamCipher::StreamCipher(StreamCipher&& other) noexcept
    : send_key_(other.send_key_),
      receive_key_(other.receive_key_),
      send_counter_(other.send_counter_),
      receive_counter_(other.receive_counter_),
      last_send_size_(other.last_send_size_),
      last_receive_size_(other.last_receive_size_),
      next_send_(std::move(other.next_send_)),
      next_receive_(std::move(other.next_receive_)) {
  other.wipe();
  other.receive_key_.reset();
}

StreamCipher& StreamCipher::operator=(StreamCipher&& other) noexcept {
  if (this != &other) {
    wipe();
    send_key_ = other.send_key_;
    receive_key_ = other.receive_key_;
    send_counter_ = other.send_counter_;
    receive_counter_ = other.receive_counter_;
    last_send_size_ = other.last_send_size_;
    last_receive_size_ = other.last_receive_size_;
    next_send_ = std::move(other.next_send_);
    next_receive_ = std::move(other.next_receive_);
    other.wipe();
    other.receive_key_.reset();
  }
  return *this;
}

StreamCipher::~StreamCipher() { wipe(); }

void StreamCipher::wipe() noexcept {
  wipe_key(send_key_);
  if (receive_key_) wipe_key(*receive_key_);
  next_send_.wipe();
  next_receive_.wipe();
}

StreamCipher::KeyStream::KeyStream(KeyStream&& other) noexcept
    : block_(std::move(other.block_)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)),
      number_(std::exchange(other.number_, 0)),
      written_(std::exchange(other.written_, 0)) {}

StreamCipher::KeyStream& StreamCipher::KeyStream::operator=(KeyStream&& other) noexcept {
  if (this != &other) {
    wipe();
    block_ = std::move(other.block_);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
    number_ = std::exchange(other.number_, 0);
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

StreamCipher::KeyStream::~KeyStream() { wipe(); }

void StreamCipher::KeyStream::wipe() noexcept {
  if (block_) sodium_memzero(block_.get(), written_);
  written_ = 0;
  length_ = 0;
  number_ = 0;
}

// The secret box's own construction taken apart: the frame's subkey from the first 16 bytes of
// its nonce, then Salsa20 under the subkey and the last 8 bytes, whose first 32 bytes key the
// authenticator and whose rest is XORed onto the plaintext.
void StreamCipher::KeyStream::compute(const StreamKey& key, std::uint64_t number, std::size_t bytes) {
  if (bytes > capacity_) {
    wipe();
    block_ = std::make_unique<std::uint8_t[]>(kPolyKeyBytes + bytes);
    capacity_ = bytes;
  }
  const Nonce nonce = nonce_for(number);
  std::array<std::uint8_t, crypto_core_hsalsa20_OUTPUTBYTES> subkey;
  crypto_core_hsalsa20(subkey.data(), nonce.data(), key.data(), nullptr);
  crypto_stream_salsa20(block_.get(), kPolyKeyBytes + bytes, nonce.data() + crypto_core_hsalsa20_INPUTBYTES,
                        subkey.data());
  sodium_memzero(subkey.data(), subkey.size());
  written_ = std::max(written_, kPolyKeyBytes + bytes);
  length_ = bytes;
  number_ = number;
}

void StreamCipher::prepare_ahead() {
  auto ahead = [](KeyStream& stream, const StreamKey& key, std::uint64_t number, std::size_t last) {
    const std::size_t bytes = std::min(last, kMaxKeyStreamAhead);
    if (bytes > 0 && !stream.covers(number, bytes)) stream.compute(key, number, bytes);
  };
  ahead(next_send_, send_key_, send_counter_ + 1, last_send_size_);
  ahead(next_receive_, receive_key_ ? *receive_key_ : send_key_, receive_counter_ + 1, last_receive_size_);
}

void encrypt_frame_into(StreamCipher& cipher, std::span<const std::uint8_t> plaintext, std::uint8_t* sealed) {
  const std::uint64_t number = ++cipher.send_counter_;
  cipher.last_send_size_ = plaintext.size();
  auto& ahead = cipher.next_send_;
  if (ahead.covers(number, plaintext.size())) {
    const std::uint8_t* stream = ahead.data() + kPolyKeyBytes;
    std::uint8_t* box = sealed + kSealOverhead;
    xor_stream(box, plaintext.data(), stream, plaintext.size());
    poly1305(sealed, box, plaintext.size(), ahead.data());
    ahead.wipe();
  } else {
    const Nonce nonce = nonce_for(number);
    crypto_secretbox_easy(sealed, plaintext.data(), plaintext.size(), nonce.data(), cipher.send_key_.data());
  }
}

BytesMut encrypt_frame(StreamCipher& cipher, std::span<const std::uint8_t> plaintext) {
  BytesMut sealed(plaintext.size() + kSealOverhead);
  encrypt_frame_into(cipher, plaintext, sealed.data());
  sealed.commit(plaintext.size() + kSealOverhead);
  return sealed;
}

IoResult<void> decrypt_frame(StreamCipher& cipher, BytesMut& frame) {
  if (frame.size() < 2) return {};
  const std::uint64_t number = ++cipher.receive_counter_;
  const Nonce nonce = nonce_for(number);
  if (frame.size() < kSealOverhead)
    return fail(IoError{IoErrorKind::Other, std::string(kDecryptionError), {}});
  const StreamKey& key = cipher.receive_key_ ? *cipher.receive_key_ : cipher.send_key_;
  // In place: the plaintext replaces the ciphertext behind the authenticator, which is then
  // dropped from the front. The authenticator is checked before anything is written.
  std::uint8_t* box = frame.data();
  const std::size_t length = frame.size() - kSealOverhead;
  auto& ahead = cipher.next_receive_;
  if (ahead.covers(number, length)) {
    if (!poly1305_verify(box, box + kSealOverhead, length, ahead.data()))
      return fail(IoError{IoErrorKind::Other, std::string(kDecryptionError), {}});
    const std::uint8_t* stream = ahead.data() + kPolyKeyBytes;
    xor_stream(box + kSealOverhead, box + kSealOverhead, stream, length);
    ahead.wipe();
  } else if (crypto_secretbox_open_detached(box + kSealOverhead, box + kSealOverhead, box, length,
                                            nonce.data(), key.data()) != 0) {
    return fail(IoError{IoErrorKind::Other, std::string(kDecryptionError), {}});
  }
  cipher.last_receive_size_ = length;
  frame.advance(kSealOverhead);
  return {};
}

IoResult<void> derive_direction_key(const StreamKey& shared_secret, std::uint8_t direction,
                                    const KeyExchangeParams& params, StreamKey& key) {
  if (params.client_public_key.size() != 32 || params.server_public_key.size() != 32)
    return fail(IoError{IoErrorKind::InvalidInput, std::string(kWrongPublicKeyLength), {}});
  ensure_sodium();
  const auto announced = le32(params.announced_version);
  const auto applied = le32(params.applied_version);
  crypto_generichash_state state;
  const bool ok =
      crypto_generichash_init(&state, shared_secret.data(), shared_secret.size(), key.size()) == 0 &&
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kDerivationLabel.data()),
                                kDerivationLabel.size()) == 0 &&
      crypto_generichash_update(&state, &direction, 1) == 0 &&
      crypto_generichash_update(&state, announced.data(), announced.size()) == 0 &&
      crypto_generichash_update(&state, applied.data(), applied.size()) == 0 &&
      crypto_generichash_update(&state, params.client_public_key.data(), 32) == 0 &&
      crypto_generichash_update(&state, params.server_public_key.data(), 32) == 0 &&
      crypto_generichash_final(&state, key.data(), key.size()) == 0;
  sodium_memzero(&state, sizeof state);
  if (!ok) {
    wipe_key(key);
    return fail(IoError{IoErrorKind::Other, std::string(kKeyDerivationFailed), {}});
  }
  return {};
}

IoResult<StreamCipher> derive_stream_keys(StreamKey& shared_secret, bool client,
                                          const KeyExchangeParams& params) {
  StreamKey to_server{};
  StreamKey to_client{};
  auto wipe_all = [&] {
    wipe_key(to_server);
    wipe_key(to_client);
    wipe_key(shared_secret);
  };
  if (auto r = derive_direction_key(shared_secret, kClientToServer, params, to_server); !r) {
    wipe_all();
    return fail(std::move(r.error()));
  }
  if (auto r = derive_direction_key(shared_secret, kServerToClient, params, to_client); !r) {
    wipe_all();
    return fail(std::move(r.error()));
  }
  IoResult<StreamCipher> cipher = client ? StreamCipher(to_server, to_client)
                                         : StreamCipher(to_client, to_server);
  wipe_all();
  return cipher;
}

IoResult<StreamCipher> make_stream_cipher(StreamKey& shared_secret, bool client,
                                          const KeyExchangeParams& params) {
  switch (params.applied_version) {
    case 0: {
      StreamCipher cipher(shared_secret);
      wipe_key(shared_secret);
      return cipher;
    }
    case 1:
      return derive_stream_keys(shared_secret, client, params);
    default:
      wipe_key(shared_secret);
      return fail(IoError{IoErrorKind::InvalidInput,
                          std::string(kUnsupportedKeyExchangeVersion) +
                              std::to_string(params.applied_version),
                          {}});
  }
}

}  // namespace qvb_common::stream
