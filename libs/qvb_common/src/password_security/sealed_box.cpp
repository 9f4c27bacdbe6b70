#include "qvb_common/sealed_box.h"

#include <sodium.h>

#include <algorithm>

namespace qvb_common::password_security {

namespace {

constexpr std::uint8_t kSealedBoxMarker = 0x01;
static_assert(std::tuple_size_v<decltype(SealKey::bytes)> == crypto_secretbox_KEYBYTES);
static_assert(kSealedBoxOverhead == 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

}  // namespace

SealKey::SealKey(std::span<const std::uint8_t> id) {
  std::copy_n(id.begin(), std::min(id.size(), bytes.size()), bytes.begin());
}

SealKey::~SealKey() { sodium_memzero(bytes.data(), bytes.size()); }

std::vector<std::uint8_t> seal_with_key(std::span<const std::uint8_t> data, const SealKey& key) {
  [[maybe_unused]] static const int sodium_ready = sodium_init();  // nonces need the generator
  std::vector<std::uint8_t> out(kSealedBoxOverhead + data.size());
  out[0] = kSealedBoxMarker;
  std::uint8_t* nonce = out.data() + 1;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, data.data(), data.size(), nonce, key.bytes.data());
  return out;
}

bool open_with_key(std::span<const std::uint8_t> data, const SealKey& key, std::vector<std::uint8_t>& out) {
  // Sealed-box layout: marker, nonce, secret box.
  if (data.size() >= kSealedBoxOverhead && data[0] == kSealedBoxMarker) {
    const auto nonce = data.subspan(1, crypto_secretbox_NONCEBYTES);
    const auto box = data.subspan(1 + crypto_secretbox_NONCEBYTES);
    out.resize(box.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(out.data(), box.data(), box.size(), nonce.data(), key.bytes.data()) == 0)
      return true;
  }
  // Older layout: the whole input is a secret box under the zero nonce.
  if (data.size() >= crypto_secretbox_MACBYTES) {
    const std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> zero_nonce{};
    out.resize(data.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(out.data(), data.data(), data.size(), zero_nonce.data(), key.bytes.data()) == 0)
      return true;
  }
  sodium_memzero(out.data(), out.size());
  out.clear();
  return false;
}

SecretBytes salted_sha256(std::string_view password, std::string_view salt) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
  SecretBytes digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256_final(&state, digest.data());
  sodium_memzero(&state, sizeof state);
  return digest;
}

std::string password_digest_text(std::string_view password, std::string_view salt) {
  const SecretBytes digest = salted_sha256(password, salt);
  return std::string(kSealedValuePrefix) + encode_base64(digest);
}

}  // namespace qvb_common::password_security
