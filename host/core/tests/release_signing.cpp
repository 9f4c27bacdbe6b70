/*
 * Makes Ed25519 key pairs with libsodium, builds release metadata and signs it in a detached
 * signature document. The signature covers the exact metadata bytes, so a test must serve the same
 * string it passed for signing; dumping the JSON again with other formatting would break the
 * match.
 */
#include "release_signing.h"

#include <sodium.h>

#include <stdexcept>

namespace kestrine::standin::testing {

namespace {

// The header's arrays have these sizes written out, and libsodium fills them through bare
// pointers.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64);

std::string base64(const unsigned char* bytes, size_t size) {
  // The encoded length counts the closing NUL, which pop_back() removes: 32 key bytes give 45,
  // then 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

}  // namespace

KeyPair::KeyPair() {
  // A negative result is a failure; 1 means libsodium was already started, so further key pairs
  // are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  crypto_sign_keypair(public_.data(), secret_.data());
}

std::string KeyPair::publicText() const { return base64(public_.data(), public_.size()); }

std::string KeyPair::sign(const std::string& metadata, const std::string& keyId) const {
  // The context line is part of the signed message but not of the metadata, so a verifier has to
  // put the same prefix in front.
  const std::string message = std::string(KESTRINE_UPDATE_SIGNATURE_CONTEXT) + "\n" + metadata;
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return nlohmann::ordered_json{{"schema_version", 1}, {"algorithm", "ed25519"}, {"key_id", keyId},
                                {"signature", base64(signature, sizeof signature)}}
      .dump();
}

nlohmann::ordered_json releaseMetadata(const std::string& prefix, const std::string& fileName, std::uint64_t size,
                                       const std::string& sha256) {
  return {{"schema_version", 1},
          {"app", "kestrine"},
          {"package_id", "kestrine"},
          {"version", "1.6.0"},
          {"release_id", "v1.6.0"},
          {"published_at", "2026-01-02T03:04:05Z"},
          {"signature_key_id", kReleaseKeyId},
          {"artifacts",
           {{{"platform", "macos"}, {"arch", "x86_64"}, {"format", "dmg"}, {"url", prefix + fileName},
             {"file_name", fileName}, {"size", size}, {"sha256", sha256}}}}};
}

}  // namespace kestrine::standin::testing
