#include "standin_sealed.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "qvb_common/config/permanent_password.h"
#include "qvb_common/platform/linux_system_info.h"
#include "qvb_common/sealed_box.h"

namespace kestrine::standin::sealed {

namespace {

namespace ps = qvb_common::password_security;

// This machine's key, read as the service reads its machine id; false without an id, so that
// nothing is sealed under a zero key. (The service falls back on its device key, which the
// stand-in does not keep.)
bool loadMachineKey(std::optional<ps::SealKey>& key) {
  auto id = qvb_common::platform::LinuxSystemInfo().read_machine_id();
  if (!id || id->empty()) return false;
  key.emplace(std::span(reinterpret_cast<const std::uint8_t*>(id->data()), id->size()));
  sodium_memzero(id->data(), id->size());
  return true;
}

std::string sealPrefixed(std::string_view prefix, std::string_view text) {
  std::optional<ps::SealKey> key;
  if (!loadMachineKey(key)) return {};
  const auto box = ps::seal_with_key(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), *key);
  return std::string(prefix) + ps::encode_base64(box);
}

}  // namespace

std::string seal(const std::string& text) {
  if (text.empty()) return {};
  return sealPrefixed(ps::kSealedValuePrefix, text);
}

std::optional<std::string> open(const std::string& stored) {
  if (stored.size() < 3 || std::string_view(stored).substr(0, 2) != ps::kSealedValuePrefix) return std::nullopt;
  auto data = ps::decode_base64(std::string_view(stored).substr(2));
  if (!data) return std::nullopt;
  std::optional<ps::SealKey> key;
  if (!loadMachineKey(key)) return std::nullopt;
  std::vector<std::uint8_t> out;
  if (!ps::open_with_key(*data, *key, out)) return std::nullopt;
  std::string text(out.begin(), out.end());
  sodium_memzero(out.data(), out.size());
  return text;
}

std::string passwordStorage(const std::string& password, const std::string& salt) {
  std::string inner = ps::password_digest_text(password, salt);
  std::string storage = sealPrefixed(ps::kHashStoragePrefix, inner);
  sodium_memzero(inner.data(), inner.size());
  return storage;
}

std::string newSalt() {
  namespace config = qvb_common::config;
  if (sodium_init() < 0) return {};
  std::string out;
  for (std::size_t i = 0; i < config::kSaltLength; ++i)
    out += config::password_alphabet[randombytes_uniform(static_cast<uint32_t>(config::password_alphabet.size()))];
  return out;
}

}  // namespace kestrine::standin::sealed
