#include "totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>

namespace kestrine::standin {

std::optional<std::vector<uint8_t>> base32Decode(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char raw : text) {
    if (raw == '=' || raw == ' ' || raw == '-') continue;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= '2' && c <= '7') {
      value = c - '2' + 26;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

std::string totpCode(const std::vector<uint8_t>& key, int64_t unixSeconds, int digits, int stepSeconds) {
  const uint64_t counter = static_cast<uint64_t>(unixSeconds / stepSeconds);
  std::array<unsigned char, 8> message{};
  for (int i = 0; i < 8; ++i) message[7 - i] = static_cast<unsigned char>((counter >> (8 * i)) & 0xff);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(),
           &length) == nullptr ||
      length < 20)
    return {};
  const int offset = mac[length - 1] & 0x0f;
  const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                          (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

bool totpAccepts(const std::vector<uint8_t>& key, const std::string& code, int64_t unixSeconds) {
  if (code.size() != 6) return false;
  for (const int64_t step : {-30, 0, 30}) {
    const std::string expected = totpCode(key, unixSeconds + step);
    if (!expected.empty() && expected == code) return true;
  }
  return false;
}

}  // namespace kestrine::standin
