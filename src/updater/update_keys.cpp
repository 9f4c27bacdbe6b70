#include "updater/update_keys.h"

#include <algorithm>

#include "qvb_common/password_security.h"

#if !defined(KESTRINE_RELEASE_HOST) || !defined(KESTRINE_UPDATE_PUBLIC_KEY) || \
    !defined(KESTRINE_UPDATE_SIGNATURE_CONTEXT)
#error "the release host, update key and signature context are set by the build"
#endif

namespace libkestrine::updater {
namespace {

constexpr char kContext[] = KESTRINE_UPDATE_SIGNATURE_CONTEXT "\n";
static_assert(sizeof kContext - 1 == kUpdateSignatureContextSize,
              "the update signature context is 27 ASCII characters before its line feed");

}  // namespace

std::string_view release_host() { return KESTRINE_RELEASE_HOST; }

const std::vector<UpdateTrustedKey>& builtin_trusted_keys() {
  static const std::vector<UpdateTrustedKey> keys = [] {
    std::vector<UpdateTrustedKey> table;
    auto bytes = qvb_common::password_security::decode_base64(KESTRINE_UPDATE_PUBLIC_KEY);
    if (!bytes || bytes->size() != 32) return table;
    UpdateTrustedKey key{std::string(kUpdateKeyId), std::string(kUpdateAlgorithm), {}};
    std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
    table.push_back(std::move(key));
    return table;
  }();
  return keys;
}

std::string_view update_signature_context() { return {kContext, kUpdateSignatureContextSize}; }

}  // namespace libkestrine::updater
