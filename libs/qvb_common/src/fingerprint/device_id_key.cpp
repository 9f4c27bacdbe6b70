// The key comes from the build (KESTRINE_DEVICE_ID_KEY), so no real key is ever committed.
#include <cstddef>
#include <string_view>

#include "qvb_common/fingerprint/fingerprint.h"

#ifndef KESTRINE_DEVICE_ID_KEY
#error "KESTRINE_DEVICE_ID_KEY must be defined by the build"
#endif

namespace qvb_common::fingerprint {
namespace {

constexpr std::string_view kKeyHex = KESTRINE_DEVICE_ID_KEY;
static_assert(kKeyHex.size() == 32, "KESTRINE_DEVICE_ID_KEY must be 32 hexadecimal digits");

constexpr std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  throw "KESTRINE_DEVICE_ID_KEY must be 32 hexadecimal digits";  // only ever evaluated at compile time
}

constexpr Aes128Key decode_key() {
  Aes128Key key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(hex_value(kKeyHex[2 * i]) << 4 | hex_value(kKeyHex[2 * i + 1]));
  return key;
}

constexpr Aes128Key kKey = decode_key();

}  // namespace

const Aes128Key& device_id_key() { return kKey; }

bool device_id_key_is_development() { return KESTRINE_DEVICE_ID_KEY_IS_DEVELOPMENT != 0; }

}  // namespace qvb_common::fingerprint
