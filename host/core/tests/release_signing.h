// A release signed the way the update service expects, with a key pair made at run time: the
// tests of the stand-in's update keys and the UI tests over them serve what this signs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrine::standin::testing {

inline constexpr const char* kReleaseKeyId = "2026-ed25519-main";

class KeyPair {
 public:
  KeyPair();
  // Base64 of the 32-byte public key, as the script's "update" entry takes it.
  std::string publicText() const;
  // The ".sig" file for these metadata bytes.
  std::string sign(const std::string& metadata, const std::string& keyId = kReleaseKeyId) const;

 private:
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

// The metadata of release v1.6.0 with its one macOS x86_64 dmg under `prefix` (ending in "/").
nlohmann::ordered_json releaseMetadata(const std::string& prefix, const std::string& fileName, std::uint64_t size,
                                       const std::string& sha256);

}  // namespace kestrine::standin::testing
