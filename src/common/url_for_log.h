#pragma once
// The only form in which a URL or a proxy text may reach a log line.
#include <string>
#include <string_view>

namespace libkestrine::common {

inline constexpr std::string_view kInvalidUrlForLog = "<invalid-url>";

// scheme://host[:port]/path -- no user name, password, query or fragment; "<invalid-url>" for a
// text that does not parse or has no host.
std::string url_for_log(std::string_view url);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace libkestrine::common
