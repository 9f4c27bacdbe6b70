// Server texts come from users, the settings files and the custom-client configuration.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvb_common/socket_client/host_port.h"
#include "qvb_common/websocket/websocket_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace qvb_common;
  // A text these cannot read comes back unchanged; one they can keeps its host.
  const auto moved = socket_client::offset_host_port(text, -2);
  const auto split = websocket::split_host_port(text);
  if (!split && moved != text && !socket_client::is_ipv6_text(text)) std::abort();
  if (split && !moved.starts_with(split->first.substr(0, split->first.size() - (split->first.ends_with("]") ? 1 : 0))))
    std::abort();
  const auto with_port = socket_client::add_default_port(text, socket_client::kDefaultRendezvousPort);
  if (text.find(':') == std::string_view::npos && with_port != std::string(text) + ":21116") std::abort();
  return 0;
}
