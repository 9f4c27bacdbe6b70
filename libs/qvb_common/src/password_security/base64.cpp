// The strict base64 of stored secrets and signatures, apart from the rest of password security
// so that a program needing only the text form does not bring in the machine key and its store.
#include <sodium.h>

#include <algorithm>

#include "qvb_common/sealed_box.h"

namespace qvb_common::password_security {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.empty()) return std::vector<std::uint8_t>{};
  // libsodium 1.0.18 reads some bytes above 0x7f as digits; only the alphabet itself is base64.
  const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
  if (!alphabet) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace qvb_common::password_security
