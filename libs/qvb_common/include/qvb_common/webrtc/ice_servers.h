#pragma once
// The ICE server list from the "ice-servers" option: comma-separated stun/stuns/turn/turns
// URLs; public STUN servers go in front when the text gives no STUN server of its own.
#include <string>
#include <string_view>
#include <vector>

namespace qvb_common::webrtc {

struct IceServer {
  std::vector<std::string> urls;  // "scheme:host:port"
  std::string username;
  std::string credential;
  bool operator==(const IceServer&) const = default;
};

inline constexpr unsigned kDefaultIcePort = 3478;

// The built-in entry: four public STUN servers.
IceServer builtin_stun_servers();

// Never fails; unusable pieces are dropped, some with a warning (credentials never logged).
std::vector<IceServer> parse_ice_servers(std::string_view text);

}  // namespace qvb_common::webrtc
