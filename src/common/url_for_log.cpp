#include "common/url_for_log.h"

#include "qvb_common/url_host.h"

namespace libkestrine::common {

std::string url_for_log(std::string_view url) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::string(kInvalidUrlForLog);
  std::string out = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  std::string_view path = parsed->rest;
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() && parsed->is_special()) path = "/";
  out += path;
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // A truncated or broken sequence is replaced as one maximal prefix.
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char b = p[i + k];
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    if (k == len) out.append(bytes.substr(i, len));
    else out += "\xEF\xBF\xBD";
    i += k;
  }
  return out;
}

}  // namespace libkestrine::common
