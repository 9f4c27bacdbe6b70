#include "updater/update_metadata.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>

#include "ipc/read_support.h"
#include "qvb_common/password_security.h"
#include "qvb_common/url_host.h"

namespace libkestrine::updater {
namespace {

namespace qj = qvb_common::json;
namespace ps = qvb_common::password_security;
using ipc::detail::eof_or_invalid_type;
using ipc::detail::read_array;
using ipc::detail::read_json_tuple;
using ipc::detail::read_record_members;
using ipc::detail::TupleElements;
using qj::JsonResult;
using qj::JsonTextReader;
using qvb_common::fail;

constexpr std::uint32_t kSchemaVersion = 1;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;

// A record as an object or, in place of it, an array of its members' values in their order.
template <class ReadMember>
JsonResult<void> read_record(JsonTextReader& r, std::string_view expectation,
                             std::span<const std::string_view> names, ReadMember read_member) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (auto e = r.enter_nesting(); !e) return e;
    r.eat();
    return qj::close_container(r, read_record_members(r, names, read_member, true), false);
  }
  if (c != '[') return eof_or_invalid_type(r, c, expectation);
  const std::string length_expectation =
      std::string(expectation) + " with " + std::to_string(names.size()) + " elements";
  return read_json_tuple<void>(r, expectation, length_expectation,
                               [&](TupleElements& elements) -> JsonResult<void> {
                                 for (std::size_t i = 0; i < names.size(); ++i) {
                                   auto read = elements.next([&](JsonTextReader&) { return read_member(i); });
                                   if (!read) return read;
                                 }
                                 return {};
                               });
}

template <class T, class Read>
JsonResult<void> assign(T& out, Read read, JsonTextReader& r) {
  auto value = read(r);
  if (!value) return fail(value.error());
  out = std::move(*value);
  return {};
}

template <class T, class ReadRecord>
JsonResult<T> read_whole_text(std::string_view text, ReadRecord read_record_of) {
  JsonTextReader r(text);
  T value{};
  if (auto read = read_record_of(r, value); !read) return fail(read.error());
  if (r.peek_ws() >= 0) return fail(r.peek_error(qj::text::kTrailingCharacters));
  return value;
}

constexpr std::string_view kSignatureNames[] = {"schema_version", "algorithm", "key_id", "signature"};

JsonResult<void> read_signature(JsonTextReader& r, UpdateSignature& v) {
  return read_record(r, "struct UpdateSignature", kSignatureNames, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return assign(v.schema_version, qj::read_json_u32, r);
      case 1: return assign(v.algorithm, qj::read_json_string, r);
      case 2: return assign(v.key_id, qj::read_json_string, r);
      default: return assign(v.signature, qj::read_json_string, r);
    }
  });
}

constexpr std::string_view kArtifactNames[] = {"platform", "arch", "format", "url",
                                               "file_name", "size", "sha256"};

JsonResult<void> read_artifact(JsonTextReader& r, UpdateArtifact& v) {
  return read_record(r, "struct UpdateArtifact", kArtifactNames, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return assign(v.platform, qj::read_json_string, r);
      case 1: return assign(v.arch, qj::read_json_string, r);
      case 2: return assign(v.format, qj::read_json_string, r);
      case 3: return assign(v.url, qj::read_json_string, r);
      case 4: return assign(v.file_name, qj::read_json_string, r);
      case 5: return assign(v.size, qj::read_json_u64, r);
      default: return assign(v.sha256, qj::read_json_string, r);
    }
  });
}

JsonResult<void> read_artifacts(JsonTextReader& r, std::vector<UpdateArtifact>& out) {
  return read_array(r, [&]() -> JsonResult<void> {
    UpdateArtifact artifact;
    if (auto read = read_artifact(r, artifact); !read) return read;
    out.push_back(std::move(artifact));
    return {};
  });
}

constexpr std::string_view kMetadataNames[] = {"schema_version", "app", "package_id", "version",
                                               "release_id", "published_at", "signature_key_id",
                                               "artifacts"};

JsonResult<void> read_metadata(JsonTextReader& r, UpdateMetadata& v) {
  return read_record(r, "struct UpdateMetadata", kMetadataNames, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return assign(v.schema_version, qj::read_json_u32, r);
      case 1: return assign(v.app, qj::read_json_string, r);
      case 2: return assign(v.package_id, qj::read_json_string, r);
      case 3: return assign(v.version, qj::read_json_string, r);
      case 4: return assign(v.release_id, qj::read_json_string, r);
      case 5: return assign(v.published_at, qj::read_json_string, r);
      case 6: return assign(v.signature_key_id, qj::read_json_string, r);
      default: return read_artifacts(r, v.artifacts);
    }
  });
}

bool is_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool matches(const UpdateArtifact& a, const UpdateSelector& s) {
  return a.platform == s.platform && a.arch == s.arch && a.format == s.format;
}

}  // namespace

JsonResult<UpdateSignature> parse_update_signature(std::string_view text) {
  return read_whole_text<UpdateSignature>(text, read_signature);
}

JsonResult<UpdateMetadata> parse_update_metadata(std::string_view text) {
  return read_whole_text<UpdateMetadata>(text, read_metadata);
}

bool is_valid_artifact_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

UpdateResult<void> init_update_crypto_once() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = sodium_init() >= 0; });
  if (!initialised) return update_failure(std::string(texts::kCryptoInit));
  return {};
}

UpdateResult<UpdateArtifact> select_update_artifact(const std::vector<UpdateArtifact>& artifacts,
                                                    const UpdateSelector& selector) {
  auto first = std::find_if(artifacts.begin(), artifacts.end(),
                            [&](const UpdateArtifact& a) { return matches(a, selector); });
  if (first == artifacts.end()) return fail(UpdateError{std::string(texts::kArtifactNotFound), {}});
  if (std::any_of(std::next(first), artifacts.end(),
                  [&](const UpdateArtifact& a) { return matches(a, selector); }))
    return fail(UpdateError{std::string(texts::kArtifactMultiple), {}});
  return *first;
}

UpdateResult<void> check_update_artifact(const UpdateArtifact& artifact,
                                         std::string_view release_download_prefix) {
  if (!is_valid_artifact_file_name(artifact.file_name))
    return update_failure(std::string(texts::kArtifactFileName));
  if (!is_hex_sha256(artifact.sha256)) return update_failure(std::string(texts::kArtifactSha256));
  auto url = qvb_common::url::parse_url(artifact.url);
  if (!url) return update_failure(std::string(texts::kArtifactUrl), url.error());
  if (url->query || url->fragment) return update_failure(std::string(texts::kArtifactQuery));
  if (artifact.url != std::string(release_download_prefix) + artifact.file_name)
    return update_failure(std::string(texts::kArtifactPrefix));
  if (url->path.empty() || url->path.front() != '/')
    return update_failure(std::string(texts::kArtifactNoBasename));
  if (std::string_view(url->path).substr(url->path.rfind('/') + 1) != artifact.file_name)
    return update_failure(std::string(texts::kArtifactBasename));
  return {};
}

UpdateResult<VerifiedUpdate> verify_update_metadata(std::string_view metadata,
                                                    std::string_view signature,
                                                    const UpdateExpectations& expected) {
  auto error = [](std::string_view text, std::optional<std::string> cause = {}) {
    return fail(UpdateError{std::string(text), std::move(cause)});
  };

  auto sig = parse_update_signature(signature);
  if (!sig) return error(texts::kSignatureJson, sig.error().display());
  if (sig->schema_version != kSchemaVersion) return error(texts::kSignatureSchema);
  if (sig->algorithm != kUpdateAlgorithm) return error(texts::kSignatureAlgorithm);
  auto bytes = ps::decode_base64(sig->signature);
  if (!bytes) return error(texts::kSignatureBase64, "not canonical padded standard base64");
  if (bytes->size() != kSignatureSize) return error(texts::kSignatureLength);
  if (ps::encode_base64(*bytes) != sig->signature) return error(texts::kSignatureLength);
  // An Ed25519 signature's last byte never has its three high bits set.
  if ((bytes->back() & 0xE0) != 0) return error(texts::kSignatureBytes);

  auto key = std::find_if(expected.trusted_keys.begin(), expected.trusted_keys.end(),
                          [&](const UpdateTrustedKey& k) {
                            return k.key_id == sig->key_id && k.algorithm == sig->algorithm;
                          });
  if (key == expected.trusted_keys.end()) return error(texts::kSignatureKey);
  if (auto ready = init_update_crypto_once(); !ready) return fail(ready.error());

  std::string message(update_signature_context());
  message.append(metadata);
  const bool verified =
      crypto_sign_verify_detached(bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key->public_key.data()) == 0;
  message.clear();
  message.shrink_to_fit();
  if (!verified) return error(texts::kMetadataSignature);

  auto meta = parse_update_metadata(metadata);
  if (!meta) return error(texts::kMetadataJson, meta.error().display());
  if (meta->schema_version != kSchemaVersion) return error(texts::kMetadataSchema);
  if (meta->signature_key_id != sig->key_id) return error(texts::kMetadataKeyId);
  if (meta->app != kUpdateApp) return error(texts::kMetadataApp);
  if (meta->package_id != expected.package_id) return error(texts::kMetadataPackage);
  if (meta->version != expected.version) return error(texts::kMetadataVersion);
  if (meta->release_id != expected.release_id) return error(texts::kMetadataReleaseId);
  // Every artifact, chosen or not: a file that names one badly is not trusted at all.
  for (const auto& artifact : meta->artifacts)
    if (!is_valid_artifact_file_name(artifact.file_name)) return error(texts::kArtifactFileName);

  auto chosen = select_update_artifact(meta->artifacts, expected.selector);
  if (!chosen) return fail(chosen.error());
  if (auto checked = check_update_artifact(*chosen, expected.release_download_prefix); !checked)
    return fail(checked.error());
  return VerifiedUpdate{meta->version, chosen->url, chosen->file_name, chosen->sha256, chosen->size};
}

}  // namespace libkestrine::updater
