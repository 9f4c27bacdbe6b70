#include "standin_sealed.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "qvb_common/password_security.h"
#include "qvb_common/platform/linux_system_info.h"

namespace kestrine::standin::sealed {

namespace {

namespace ps = qvb_common::password_security;

using Key = std::array<uint8_t, crypto_secretbox_KEYBYTES>;
constexpr uint8_t kSealedBoxMarker = 0x01;

// Wiped however the scope is left.
struct MachineKey {
  Key key{};
  bool found = false;
  MachineKey() {
    auto id = qvb_common::platform::LinuxSystemInfo().read_machine_id();
    if (!id || id->empty()) return;
    std::copy_n(id->begin(), std::min(id->size(), key.size()), key.begin());
    sodium_memzero(id->data(), id->size());
    found = true;
  }
  ~MachineKey() { sodium_memzero(key.data(), key.size()); }
};

std::optional<std::vector<uint8_t>> sealBytes(const std::string& text) {
  if (sodium_init() < 0) return std::nullopt;
  const MachineKey machine;
  if (!machine.found) return std::nullopt;
  std::vector<uint8_t> out(ps::kSealedBoxOverhead + text.size());
  out[0] = kSealedBoxMarker;
  uint8_t* nonce = out.data() + 1;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const uint8_t*>(text.data()),
                        text.size(), nonce, machine.key.data());
  return out;
}

}  // namespace

std::string seal(const std::string& text) {
  if (text.empty()) return {};
  const auto box = sealBytes(text);
  return box ? "00" + ps::encode_base64(*box) : std::string();
}

std::optional<std::string> open(const std::string& stored) {
  if (stored.size() < 3 || stored.compare(0, 2, "00") != 0) return std::nullopt;
  auto data = ps::decode_base64(std::string_view(stored).substr(2));
  if (!data || data->size() < ps::kSealedBoxOverhead || (*data)[0] != kSealedBoxMarker) return std::nullopt;
  const MachineKey machine;
  if (!machine.found) return std::nullopt;
  const uint8_t* nonce = data->data() + 1;
  const uint8_t* box = nonce + crypto_secretbox_NONCEBYTES;
  const size_t boxSize = data->size() - 1 - crypto_secretbox_NONCEBYTES;
  std::string out(boxSize - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<uint8_t*>(out.data()), box, boxSize, nonce, machine.key.data()) != 0)
    return std::nullopt;
  return out;
}

std::string passwordStorage(const std::string& password, const std::string& salt) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(salt.data()), salt.size());
  crypto_hash_sha256_final(&state, digest.data());
  std::string inner = "00" + ps::encode_base64(digest);
  sodium_memzero(digest.data(), digest.size());
  const auto box = sealBytes(inner);
  sodium_memzero(inner.data(), inner.size());
  return box ? "01" + ps::encode_base64(*box) : std::string();
}

std::string newSalt() {
  static constexpr char kAlphabet[] = "23456789abcdefghijkmnpqrstuvwxyz";  // the service's password alphabet
  if (sodium_init() < 0) return {};
  std::string out;
  for (int i = 0; i < 32; ++i) out += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return out;
}

}  // namespace kestrine::standin::sealed
