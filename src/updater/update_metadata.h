#pragma once
// The signed metadata of a release: a JSON file beside the release's files that lists its
// artifacts, and a detached Ed25519 signature over a fixed context text followed by the file's
// bytes exactly as downloaded. Nothing in the metadata is read before the signature verified.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/json/json_reader.h"
#include "updater/update_error.h"
#include "updater/update_keys.h"

namespace libkestrine::updater {

namespace texts {
inline constexpr std::string_view kSignatureJson = "invalid update signature JSON";
inline constexpr std::string_view kSignatureSchema = "unsupported update signature schema version";
inline constexpr std::string_view kSignatureAlgorithm = "unsupported update signature algorithm";
inline constexpr std::string_view kSignatureBase64 = "invalid update signature base64";
inline constexpr std::string_view kSignatureLength = "invalid update signature length or encoding";
inline constexpr std::string_view kSignatureBytes = "invalid update signature bytes";
inline constexpr std::string_view kSignatureKey = "unsupported update signature key";
inline constexpr std::string_view kCryptoInit = "the cryptographic library failed to initialise";
inline constexpr std::string_view kMetadataSignature = "invalid update metadata signature";
inline constexpr std::string_view kMetadataJson = "invalid update metadata JSON";
inline constexpr std::string_view kMetadataSchema = "unsupported update metadata schema version";
inline constexpr std::string_view kMetadataKeyId = "update metadata signature key id mismatch";
inline constexpr std::string_view kMetadataApp = "update metadata app mismatch";
inline constexpr std::string_view kMetadataPackage = "update metadata package id is not allowed";
inline constexpr std::string_view kMetadataVersion = "update metadata version mismatch";
inline constexpr std::string_view kMetadataReleaseId = "update metadata release id mismatch";
inline constexpr std::string_view kArtifactFileName = "invalid update artifact file name";
inline constexpr std::string_view kArtifactNotFound = "matching update artifact not found";
inline constexpr std::string_view kArtifactMultiple = "multiple matching update artifacts found";
inline constexpr std::string_view kArtifactSha256 = "invalid update artifact sha256";
inline constexpr std::string_view kArtifactUrl = "invalid update artifact URL";
inline constexpr std::string_view kArtifactQuery = "update artifact URL must not contain query or fragment";
inline constexpr std::string_view kArtifactPrefix = "update artifact URL is outside expected release prefix";
inline constexpr std::string_view kArtifactNoBasename = "update artifact URL has no basename";
inline constexpr std::string_view kArtifactBasename = "update artifact URL basename mismatch";
}  // namespace texts

inline constexpr std::string_view kUpdateApp = "kestrine";

struct UpdateSignature {
  std::uint32_t schema_version = 0;
  std::string algorithm;
  std::string key_id;
  std::string signature;
};

struct UpdateArtifact {
  std::string platform;
  std::string arch;
  std::string format;
  std::string url;
  std::string file_name;
  std::uint64_t size = 0;
  std::string sha256;
};

struct UpdateMetadata {
  std::uint32_t schema_version = 0;
  std::string app;
  std::string package_id;
  std::string version;
  std::string release_id;
  std::string published_at;
  std::string signature_key_id;
  std::vector<UpdateArtifact> artifacts;
};

struct UpdateSelector {
  std::string platform;
  std::string arch;
  std::string format;
};

struct UpdateExpectations {
  std::string version;
  std::string release_id;
  UpdateSelector selector;
  std::string package_id;
  std::vector<UpdateTrustedKey> trusted_keys;
  std::string release_download_prefix;
};

struct VerifiedUpdate {
  std::string version;
  std::string url;
  std::string file_name;
  std::string sha256;
  std::uint64_t size = 0;

  bool operator==(const VerifiedUpdate&) const = default;
};

// The two files as JSON: one object (or an array of the members' values in their order), white
// space around it and nothing else; unknown members are skipped, a repeated one is an error.
qvb_common::json::JsonResult<UpdateSignature> parse_update_signature(std::string_view text);
qvb_common::json::JsonResult<UpdateMetadata> parse_update_metadata(std::string_view text);

// Checks the signature, then the metadata, in a fixed order; the first failure is the result.
UpdateResult<VerifiedUpdate> verify_update_metadata(std::string_view metadata,
                                                    std::string_view signature,
                                                    const UpdateExpectations& expected);

// The single artifact whose platform, arch and format equal the selector's.
UpdateResult<UpdateArtifact> select_update_artifact(const std::vector<UpdateArtifact>& artifacts,
                                                    const UpdateSelector& selector);

// The chosen artifact's file name, SHA-256 form and download address, which must be the
// release download prefix followed by the file name.
UpdateResult<void> check_update_artifact(const UpdateArtifact& artifact,
                                         std::string_view release_download_prefix);

// One or more ASCII letters, digits, ".", "-" and "_"; not "." or "..".
bool is_valid_artifact_file_name(std::string_view name);

// Initialises libsodium once per process and remembers the outcome; never retried.
UpdateResult<void> init_update_crypto_once();

}  // namespace libkestrine::updater
