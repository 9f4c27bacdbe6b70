#pragma once
// Key pairs made at test time and the signed files of a release built with them.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvb_common/password_security.h"
#include "updater/release_url.h"
#include "updater/update_keys.h"
#include "updater/update_metadata.h"

namespace kestrine_test {

namespace up = libkestrine::updater;

struct UpdateSigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  UpdateSigningKey() { crypto_sign_keypair(public_key.data(), secret_key.data()); }

  up::UpdateTrustedKey trusted(std::string key_id = std::string(up::kUpdateKeyId)) const {
    up::UpdateTrustedKey key{std::move(key_id), std::string(up::kUpdateAlgorithm), {}};
    std::copy(public_key.begin(), public_key.end(), key.public_key.begin());
    return key;
  }
  std::string public_text() const { return qvb_common::password_security::encode_base64(public_key); }

  // The raw signature over the context text and the metadata bytes.
  std::vector<std::uint8_t> signature_bytes(std::string_view metadata) const {
    std::string message(up::update_signature_context());
    message.append(metadata);
    std::vector<std::uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    return signature;
  }
  // The signature file.
  std::string sign(std::string_view metadata, std::string key_id = std::string(up::kUpdateKeyId)) const {
    return signature_file(qvb_common::password_security::encode_base64(signature_bytes(metadata)), key_id);
  }
  static std::string signature_file(std::string signature, std::string key_id = std::string(up::kUpdateKeyId)) {
    return nlohmann::ordered_json{{"schema_version", 1},
                                  {"algorithm", "ed25519"},
                                  {"key_id", key_id},
                                  {"signature", signature}}
        .dump();
  }
};

inline const std::string kReleasePrefix = "https://github.com/kestrine/kestrine/releases/download/v1.5.4/";
inline const std::string kDmgSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

inline nlohmann::ordered_json artifact(std::string platform, std::string arch, std::string format,
                                       std::string file_name) {
  return {{"platform", platform}, {"arch", arch},       {"format", format},
          {"url", kReleasePrefix + file_name},          {"file_name", file_name},
          {"size", 123456789},    {"sha256", kDmgSha256}};
}

// Metadata of release v1.5.4 with one artifact for macOS x86_64 and one for arm64.
inline nlohmann::ordered_json release_metadata() {
  return {{"schema_version", 1},
          {"app", "kestrine"},
          {"package_id", "kestrine"},
          {"version", "1.5.4"},
          {"release_id", "v1.5.4"},
          {"published_at", "2026-01-02T03:04:05Z"},
          {"signature_key_id", "2026-ed25519-main"},
          {"artifacts",
           {artifact("macos", "x86_64", "dmg", "Kestrine-1.5.4-x86_64.dmg"),
            artifact("macos", "aarch64", "dmg", "Kestrine-1.5.4-aarch64.dmg")}}};
}

}  // namespace kestrine_test
