#pragma once
// The machine's link-layer interfaces in the system's order, as getifaddrs lists them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvb_common::platform {

struct LinkLayerEntry {
  std::string name;
  std::vector<std::uint8_t> address;
};

// None when the interfaces cannot be listed (errno tells why).
std::optional<std::vector<LinkLayerEntry>> read_link_layer_entries();

}  // namespace qvb_common::platform
