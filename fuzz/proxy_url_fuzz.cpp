// Proxy texts come from settings the user or a custom-client configuration writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvb_common/proxy/proxy_endpoint.h"
#include "qvb_common/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only texts that never reach the resolver: a SOCKS5 host name would be looked up.
  namespace p = qvb_common::proxy;
  namespace u = qvb_common::url;
  auto first = u::parse_url(text);
  auto socks = first ? first : u::parse_url("socks5://" + std::string(text));
  bool resolves = false;
  if (socks && socks->scheme == "socks5" && socks->host && socks->host_kind != u::HostKind::Ipv6) {
    auto literal = p::parse_connect_target(*socks->host + ":1");
    resolves = !(literal && literal->address);
  }
  if (!resolves) {
    if (auto ep = qvb_common::proxy::parse_proxy_url(text, 1000)) {
      (void)qvb_common::proxy::proxy_address_text(*ep);
      (void)qvb_common::proxy::proxy_server_name(*ep);
    } else {
      (void)ep.error().display();
    }
  }
  (void)qvb_common::proxy::redact_user_info(text);
  (void)qvb_common::proxy::parse_connect_target(text);
  return 0;
}
