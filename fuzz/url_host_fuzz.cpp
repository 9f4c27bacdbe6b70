// Server addresses and proxy URLs come from users and from the custom-client configuration.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvb_common/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = qvb_common::url::parse_url(text);
  if (url && url->host && url->is_special()) {
    // A serialised host parses again to itself.
    auto again = qvb_common::url::parse_url(url->scheme + "://" + *url->host + "/");
    if (!again || again->host != url->host) std::abort();
  }
  (void)qvb_common::url::address_host(text);
  return 0;
}
