#include "qvb_common/config/servers.h"

#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config2_instance.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/password_security.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {
namespace {

struct GuardedText {
  std::shared_mutex mutex;
  std::string value;

  std::string get() {
    std::shared_lock lock(mutex);
    return value;
  }
  void set(std::string text) {
    std::unique_lock lock(mutex);
    value = std::move(text);
  }
};

GuardedText& primary_override() {
  static GuardedText t;
  return t;
}

GuardedText& secondary_override() {
  static GuardedText t;
  return t;
}

struct Latencies {
  std::mutex mutex;
  std::map<std::string, std::int64_t> table;
};

Latencies& latencies() {
  static Latencies l;
  return l;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_servers{[] {
  primary_override().set({});
  secondary_override().set({});
  reset_rendezvous_latencies();
}};
#endif

// The fastest entry: the smallest latency above 0.
std::optional<std::string> fastest_server() {
  auto& l = latencies();
  std::lock_guard lock(l.mutex);
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  const std::string* server = nullptr;
  for (const auto& [name, latency] : l.table) {
    if (latency > 0 && latency < best) {
      best = latency;
      server = &name;
    }
  }
  if (!server) return std::nullopt;
  return *server;
}

std::string latency_table_text() {
  auto& l = latencies();
  std::lock_guard lock(l.mutex);
  return fmt::format("{}", l.table);
}

}  // namespace

std::string primary_server_override() { return primary_override().get(); }
void set_primary_server_override(std::string server) { primary_override().set(std::move(server)); }
std::string secondary_server_override() { return secondary_override().get(); }
void set_secondary_server_override(std::string server) {
  secondary_override().set(std::move(server));
}

std::string get_rendezvous_server() {
  std::string server = primary_server_override();
  if (server.empty()) server = get_option("custom-rendezvous-server");
  if (server.empty()) server = secondary_server_override();
  if (server.empty()) server = Config2ReadLock().record().rendezvous_server;
  if (server.empty()) server = get_rendezvous_servers().front();
  if (server.find(':') == std::string::npos) server += fmt::format(":{}", kRendezvousPort);
  return server;
}

std::vector<std::string> get_rendezvous_servers() {
  std::string single = primary_server_override();
  if (single.empty()) single = get_option("custom-rendezvous-server");
  if (single.empty()) single = secondary_server_override();
  if (!single.empty()) return {std::move(single)};

  if (Config2ReadLock().record().serial > kSerialFloor) {
    std::vector<std::string> servers;
    const std::string listed = get_option("rendezvous-servers");
    std::size_t start = 0;
    while (true) {
      const auto comma = listed.find(',', start);
      std::string piece = listed.substr(start, comma == std::string::npos ? comma : comma - start);
      if (piece.find('.') != std::string::npos) servers.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!servers.empty()) return servers;
  }
  return {std::string(kDefaultRendezvousHost)};
}

void update_rendezvous_latency(std::string server, std::int64_t latency) {
  {
    auto& l = latencies();
    std::lock_guard lock(l.mutex);
    l.table.insert_or_assign(std::move(server), latency);
  }
  const auto fastest = fastest_server();
  if (!fastest || fastest->empty()) return;

  Config2WriteLock config2;
  if (config2.record().rendezvous_server == *fastest) return;
  if (log::logger(kLogTarget)->should_log(spdlog::level::debug)) {
    QVB_DEBUG(kLogTarget, "Update rendezvous_server in config to {}", *fastest);
    QVB_DEBUG(kLogTarget, "{}", latency_table_text());
  }
  config2.record().rendezvous_server = *fastest;
  config2.store();
}

void reset_rendezvous_latencies() {
  auto& l = latencies();
  std::lock_guard lock(l.mutex);
  l.table = {};
}

std::optional<std::int64_t> max_rendezvous_latency() {
  auto& l = latencies();
  std::lock_guard lock(l.mutex);
  std::optional<std::int64_t> largest;
  for (const auto& [name, latency] : l.table)
    if (!largest || latency > *largest) largest = latency;
  return largest;
}

std::int32_t get_nat_type() { return Config2ReadLock().record().nat_type; }

void set_nat_type(std::int32_t nat_type) {
  Config2WriteLock config2;
  if (config2.record().nat_type == nat_type) return;
  config2.record().nat_type = nat_type;
  config2.store();
}

std::int32_t get_serial() {
  const std::int32_t serial = Config2ReadLock().record().serial;
  return serial < kSerialFloor ? kSerialFloor : serial;
}

std::optional<Socks5Server> socks_from_options(const OptionValues& options) {
  const auto url = options.find("proxy-url");
  if (url == options.end()) return std::nullopt;
  auto value_of = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  return Socks5Server{url->second, value_of("proxy-username"), value_of("proxy-password")};
}

bool default_option_equals(std::string_view key, std::string_view value) {
  auto stored = lookup(OptionMap::default_settings, key);
  return stored && *stored == value;
}

std::optional<Socks5Server> get_socks() {
  // Held together, in the store's lock order (Config2 before the option maps), and released in
  // reverse order of declaration; the override still wins over the stored settings.
  Config2ReadLock config2;
  OptionMapReadLock override_lock(OptionMap::override_settings);
  if (auto socks = socks_from_options(override_lock.values())) return socks;
  if (config2.record().socks) return config2.record().socks;
  OptionMapReadLock default_lock(OptionMap::default_settings);
  return socks_from_options(default_lock.values());
}

Result<void> set_socks(std::optional<Socks5Server> socks) {
  if (lookup(OptionMap::override_settings, "proxy-url")) return {};
  if (socks)
    if (auto refused = detail::refuse_unsealable(socks->password, "proxy password",
                                                 "Refused proxy settings");
        !refused)
      return refused;
  Config2WriteLock config2;
  auto& stored = config2.record().socks;
  if (stored) {
    if (socks && *socks == *stored) return {};
    stored = std::move(socks);
    config2.store();
    return {};
  }
  if (!socks) return {};
  if (default_option_equals("proxy-url", socks->proxy) &&
      default_option_equals("proxy-username", socks->username) &&
      default_option_equals("proxy-password", socks->password))
    return {};
  stored = std::move(socks);
  config2.store();
  return {};
}

}  // namespace qvb_common::config
