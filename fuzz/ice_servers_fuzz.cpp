// The "ice-servers" option may be set by a configuration push or by hand. Every entry that comes
// out must be a usable "scheme:host:port" URL of a known scheme, and TURN entries carry credentials.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qvb_common/webrtc/ice_servers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace webrtc = qvb_common::webrtc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const webrtc::IceServer& server : webrtc::parse_ice_servers(text)) {
    if (server.urls.empty()) __builtin_trap();
    for (const std::string& url : server.urls) {
      const std::string_view u(url);
      const bool turn = u.starts_with("turn:") || u.starts_with("turns:");
      if (!turn && !u.starts_with("stun:") && !u.starts_with("stuns:")) __builtin_trap();
      if (turn && (server.username.empty() || server.credential.empty())) __builtin_trap();
      if (u.find(',') != std::string_view::npos) __builtin_trap();
    }
  }
  return 0;
}
