#pragma once
// The sealed-box format of stored secrets, apart from where the machine key comes from: the
// service (password_security.h) and the stand-in core seal and open the same bytes with it. It
// needs only libsodium, and is built position-independent so that a shared library can link it.
//
// A sealed box is 0x01, a 24-byte random nonce and the crypto_secretbox_easy output (41 bytes
// longer than its plaintext); the older layout is the whole input sealed under the zero nonce.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/secret_bytes.h"

namespace qvb_common::password_security {

inline constexpr std::size_t kSealedBoxOverhead = 41;
// A sealed stored value: "00" + base64(sealed box of the value's bytes).
inline constexpr std::string_view kSealedValuePrefix = "00";
// The permanent password's hash storage: "01" + base64(sealed box of the digest text).
inline constexpr std::string_view kHashStoragePrefix = "01";

// A machine key, wiped however the scope is left.
struct SealKey {
  std::array<std::uint8_t, 32> bytes{};
  SealKey() = default;
  // The first 32 bytes of the machine id, zero-padded when shorter.
  explicit SealKey(std::span<const std::uint8_t> id);
  SealKey(const SealKey&) = delete;
  SealKey& operator=(const SealKey&) = delete;
  ~SealKey();
};

// The sealed-box layout of the data, under a fresh random nonce.
std::vector<std::uint8_t> seal_with_key(std::span<const std::uint8_t> data, const SealKey& key);
// Opens the sealed-box layout, else the older one; `out` is left empty (and wiped) on failure.
bool open_with_key(std::span<const std::uint8_t> data, const SealKey& key, std::vector<std::uint8_t>& out);

// SHA-256 over the password's bytes followed directly by the salt's bytes.
SecretBytes salted_sha256(std::string_view password, std::string_view salt);
// The text the hash storage seals: "00" + base64 of the salted digest.
std::string password_digest_text(std::string_view password, std::string_view salt);

// Strict standard base64 with padding: the whole text must decode.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace qvb_common::password_security
