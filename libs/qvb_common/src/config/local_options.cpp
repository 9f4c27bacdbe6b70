// The process-wide local preferences and the local-option accessors over them.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "qvb_common/config/local_prefs.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/url_host.h"

namespace qvb_common::config {
namespace {

struct Instance {
  std::shared_mutex mutex;
  std::atomic<bool> created{false};
  LocalPrefs value;
};

Instance& instance() {
  static Instance i;
  return i;
}

void ensure_created() {
  auto& i = instance();
  if (i.created.load(std::memory_order_acquire)) return;
  std::unique_lock lock(i.mutex);
  if (i.created.load(std::memory_order_relaxed)) return;
  i.value = load_local_prefs();
  i.created.store(true, std::memory_order_release);
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_local_prefs{[] {
  auto& i = instance();
  std::unique_lock lock(i.mutex);
  i.value = LocalPrefs{};
  i.created = false;
}};
#endif

bool is_connectivity_switch(std::string_view key) {
  return key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch";
}

}  // namespace

std::string get_local_option(std::string_view key) {
  ensure_created();
  auto& i = instance();
  std::shared_lock lock(i.mutex);
  return get_option_layered(OptionMap::override_local_settings, i.value.options,
                            OptionMap::default_local_settings, key)
      .value_or(std::string());
}

void set_local_option(std::string_view key, std::string_view value) {
  const bool storable = is_option_storable(OptionMap::override_local_settings, key,
                                           OptionMap::default_local_settings, value);
  ensure_created();
  auto& i = instance();
  std::unique_lock lock(i.mutex);
  auto& options = i.value.options;
  const std::string k(key);
  if (!storable || value.empty()) {
    if (options.erase(k) > 0) store_local_prefs(i.value);
    return;
  }
  if (key == "lang" && value == "default") {
    // Kept as an empty value so that it hides a supplied default language.
    options.insert_or_assign(k, std::string());
    store_local_prefs(i.value);
    return;
  }
  auto it = options.find(k);
  if (it != options.end() && it->second == value) return;
  options.insert_or_assign(k, std::string(value));
  store_local_prefs(i.value);
}

std::string get_local_option_with_defaults(std::string_view key) {
  std::string value = get_local_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  if (is_connectivity_switch(key) && value.empty())
    return is_public_server_host(get_rendezvous_server()) ? std::string() : std::string("N");
  return value;
}

bool is_public_server_host(std::string_view address) {
  auto host = url::address_host(address);
  if (!host) return false;
  std::string_view h = *host;
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  if (h == kPublicServerDomain) return true;
  return h.size() > kPublicServerDomain.size() &&
         h.substr(h.size() - kPublicServerDomain.size()) == kPublicServerDomain &&
         h[h.size() - kPublicServerDomain.size() - 1] == '.';
}

}  // namespace qvb_common::config
