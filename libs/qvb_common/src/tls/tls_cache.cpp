#include "qvb_common/tls/tls_cache.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::tls {
namespace {

template <class V>
struct GuardedMap {
  std::shared_mutex mutex;
  std::unordered_map<std::string, V> map;

  std::optional<V> get(const std::string& key) {
    std::shared_lock lock(mutex);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, V value) {
    std::unique_lock lock(mutex);
    map[key] = value;
  }
  void put_first(const std::string& key, V value) {
    std::unique_lock lock(mutex);
    map.try_emplace(key, std::move(value));
  }
  void clear() {
    std::unique_lock lock(mutex);
    map.clear();
  }
};

GuardedMap<TlsType>& tls_type_cache() {
  static GuardedMap<TlsType> m;
  return m;
}

GuardedMap<bool>& tls_accept_invalid_cache() {
  static GuardedMap<bool> m;
  return m;
}

GuardedMap<std::string>& pinned_key_cache() {
  static GuardedMap<std::string> m;
  return m;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] { clear_tls_cache(); }};
#endif

bool is_plain(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

}  // namespace

std::string_view to_string(TlsType type) {
  switch (type) {
    case TlsType::Plain: return "Plain";
    case TlsType::PlatformTls: return "PlatformTls";
    case TlsType::PortableTls: return "PortableTls";
  }
  return "Unknown";
}

std::string tls_cache_key(std::string_view url) {
  if (auto sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

std::optional<TlsType> cached_tls_type(std::string_view url) {
  if (is_plain(url)) return TlsType::Plain;
  return tls_type_cache().get(tls_cache_key(url));
}

std::optional<bool> cached_tls_accept_invalid(std::string_view url) {
  if (tcp::current_option(kAllowInsecureTlsFallback) != "Y") return false;
  if (is_plain(url)) return false;
  return tls_accept_invalid_cache().get(tls_cache_key(url));
}

void upsert_tls_cache(std::string_view url, TlsType type, bool accept_invalid) {
  if (is_plain(url)) return;
  std::string key = tls_cache_key(url);
  tls_type_cache().put(key, type);
  tls_accept_invalid_cache().put(key, accept_invalid);
}

std::optional<std::string> pinned_public_key(std::string_view url) {
  if (is_plain(url)) return std::nullopt;
  return pinned_key_cache().get(tls_cache_key(url));
}

void pin_public_key(std::string_view url, std::string key) {
  if (is_plain(url)) return;
  pinned_key_cache().put_first(tls_cache_key(url), std::move(key));
}

void clear_tls_cache() {
  tls_type_cache().clear();
  tls_accept_invalid_cache().clear();
  pinned_key_cache().clear();
}

}  // namespace qvb_common::tls
