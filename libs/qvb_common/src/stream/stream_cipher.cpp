#include "qvb_common/stream/stream_cipher.h"

#include <cstdlib>
#include <string>
#include <utility>

#include <sodium.h>

namespace qvb_common::stream {

namespace {

constexpr std::string_view kDerivationLabel = "zqkx-spl";

static_assert(crypto_secretbox_KEYBYTES == kStreamKeyBytes);
static_assert(crypto_secretbox_MACBYTES == kSealOverhead);

using Nonce = std::array<std::uint8_t, crypto_secretbox_NONCEBYTES>;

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
      receive_counter_(other.receive_counter_) {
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
    other.wipe();
    other.receive_key_.reset();
  }
  return *this;
}

StreamCipher::~StreamCipher() { wipe(); }

void StreamCipher::wipe() noexcept {
  wipe_key(send_key_);
  if (receive_key_) wipe_key(*receive_key_);
}

BytesMut encrypt_frame(StreamCipher& cipher, std::span<const std::uint8_t> plaintext) {
  const Nonce nonce = nonce_for(++cipher.send_counter_);
  BytesMut sealed(plaintext.size() + kSealOverhead);
  crypto_secretbox_easy(sealed.data(), plaintext.data(), plaintext.size(), nonce.data(),
                        cipher.send_key_.data());
  sealed.commit(plaintext.size() + kSealOverhead);
  return sealed;
}

IoResult<void> decrypt_frame(StreamCipher& cipher, BytesMut& frame) {
  if (frame.size() < 2) return {};
  const Nonce nonce = nonce_for(++cipher.receive_counter_);
  if (frame.size() < kSealOverhead)
    return fail(IoError{IoErrorKind::Other, std::string(kDecryptionError), {}});
  const StreamKey& key = cipher.receive_key_ ? *cipher.receive_key_ : cipher.send_key_;
  // In place: the plaintext replaces the ciphertext behind the authenticator, which is then
  // dropped from the front. libsodium checks the authenticator before it writes anything.
  std::uint8_t* box = frame.data();
  if (crypto_secretbox_open_detached(box + kSealOverhead, box + kSealOverhead, box,
                                     frame.size() - kSealOverhead, nonce.data(), key.data()) != 0)
    return fail(IoError{IoErrorKind::Other, std::string(kDecryptionError), {}});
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
