#include "qvb_common/nat/nat_probe_settings.h"
#include "qvb_common/webrtc/ice_servers.h"

#include <mutex>

#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::nat {
namespace {

struct Holder {
  std::mutex mutex;
  NatProbeSettings settings;
};

Holder& holder() {
  static Holder h;
  return h;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] { set_nat_probe_settings({}); }};
#endif

}  // namespace

void set_nat_probe_settings(NatProbeSettings settings) {
  std::lock_guard lock(holder().mutex);
  holder().settings = std::move(settings);
}

NatProbeSettings nat_probe_settings() {
  std::lock_guard lock(holder().mutex);
  return holder().settings;
}

}  // namespace qvb_common::nat

namespace qvb_common::nat {

std::vector<std::string> builtin_stun_hosts() {
  constexpr std::string_view kStunScheme = "stun:";
  std::vector<std::string> hosts;
  for (const auto& url : webrtc::builtin_stun_servers().urls)
    if (url.starts_with(kStunScheme)) hosts.push_back(url.substr(kStunScheme.size()));
  return hosts;
}

}  // namespace qvb_common::nat
