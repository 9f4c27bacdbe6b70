/*
 * Rebuilds a URL for logging from chosen parsed parts, so whatever is not copied stays out, and
 * repairs malformed UTF-8 in other text.
 */
#include "common/url_for_log.h"

#include "qvb_common/text/utf8.h"
#include "qvb_common/url_host.h"

namespace libkestrine::common {

std::string url_for_log(std::string_view url) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::string(kInvalidUrlForLog);
  std::string out = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  std::string_view path = parsed->rest;
  // With neither mark present the search gives npos, and substr then keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() && parsed->is_special()) path = "/";
  out += path;
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return qvb_common::text::to_utf8_lossy(bytes); }

}  // namespace libkestrine::common
