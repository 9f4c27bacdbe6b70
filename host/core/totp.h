// Time-based one-time codes (RFC 6238 over HMAC-SHA1), as an authenticator app makes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::standin {

// The key of a base32 secret (upper or lower case, '=' padding and blanks ignored); none when the
// text holds any other character.
std::optional<std::vector<uint8_t>> base32Decode(const std::string& text);

// The code of the time step holding `unixSeconds`, zero-padded to `digits`.
std::string totpCode(const std::vector<uint8_t>& key, int64_t unixSeconds, int digits = 6, int stepSeconds = 30);

// True when `code` is the code of the step at `unixSeconds` or of one step either side.
bool totpAccepts(const std::vector<uint8_t>& key, const std::string& code, int64_t unixSeconds);

}  // namespace kestrine::standin
