#pragma once
// What the service trusts for updates, all fixed when the program is built: the host that
// publishes releases, the public keys that sign their metadata and the context text in front of
// every signed metadata file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace libkestrine::updater {

inline constexpr std::string_view kUpdateKeyId = "2026-ed25519-main";
inline constexpr std::string_view kUpdateAlgorithm = "ed25519";
inline constexpr std::size_t kUpdateSignatureContextSize = 28;

struct UpdateTrustedKey {
  std::string key_id;
  std::string algorithm;
  std::array<std::uint8_t, 32> public_key{};
};

// The lower-case host of the release pages and downloads.
std::string_view release_host();
// The built-in table: one key, or none when the build's key text is not 32 bytes of base64
// (then no metadata verifies).
const std::vector<UpdateTrustedKey>& builtin_trusted_keys();
// The 28 bytes signed in front of the metadata: ASCII, ending in a line feed.
std::string_view update_signature_context();

}  // namespace libkestrine::updater
