#include "platform/link_layer.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>

namespace qvb_common::platform {

std::optional<std::vector<LinkLayerEntry>> read_link_layer_entries() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<LinkLayerEntry> entries;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
    entries.push_back({it->ifa_name, std::vector<std::uint8_t>(ll->sll_addr, ll->sll_addr + length)});
  }
  freeifaddrs(list);
  return entries;
}

}  // namespace qvb_common::platform
