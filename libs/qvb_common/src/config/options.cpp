#include "qvb_common/config/options.h"

#include <iterator>

#include "config/config2_instance.h"
#include "qvb_common/config/config2.h"

namespace qvb_common::config {
namespace {

// The layered read: hands `use` the value of the first layer holding the key (nullptr when none
// does) while the map locks are still held. `find_stored` looks in the caller's stored map.
template <class FindStored, class Use>
auto with_layered_value(OptionMap override_map, FindStored&& find_stored, OptionMap default_map,
                        std::string_view key, Use&& use) {
  const detail::OptionKey k(key);
  // Declared in lock order; released in reverse (default first, then override) after `use`.
  OptionMapReadLock override_lock(override_map);
  if (const std::string* value = override_lock.find(k)) return use(value);
  if (const std::string* value = find_stored(k)) return use(value);
  OptionMapReadLock default_lock(default_map);
  return use(default_lock.find(k));
}

// Holds the Config2 read lock across the whole layered read, as the lock order asks.
template <class Use>
auto with_option_value(std::string_view key, Use&& use) {
  const detail::Config2OptionsReadLock config2;
  const auto& stored = config2.options_index();
  return with_layered_value(
      OptionMap::override_settings,
      [&](const detail::OptionKey& k) { return stored.find(k); }, OptionMap::default_settings, key,
      use);
}

}  // namespace

std::optional<std::string> get_option_layered(OptionMap override_map, const OptionValues& stored,
                                              OptionMap default_map, std::string_view key) {
  return with_layered_value(
      override_map,
      [&](const detail::OptionKey& k) -> const std::string* {
        auto it = stored.find(std::string(k.text));
        return it == stored.end() ? nullptr : &it->second;
      },
      default_map, key,
      [](const std::string* value) {
        return value ? std::optional<std::string>(*value) : std::nullopt;
      });
}

// Flattened, as every IPC request reads options: the three index probes, the hash and the copy are
// inlined here, leaving only the three locks' calls.
[[gnu::flatten]] std::string get_option(std::string_view key) {
  return with_option_value(
      key, [](const std::string* value) { return value ? *value : std::string(); });
}

OptionValues get_options() {
  OptionValues options = copy_of(OptionMap::default_settings);
  {
    Config2ReadLock config2;
    for (const auto& [key, value] : config2.record().options) options.insert_or_assign(key, value);
  }
  for (auto& [key, value] : copy_of(OptionMap::override_settings))
    options.insert_or_assign(key, std::move(value));
  return options;
}

bool is_option_storable(OptionMap override_map, std::string_view key, OptionMap default_map,
                        std::string_view value) {
  if (OptionMapReadLock(override_map).find(detail::OptionKey(key))) return false;
  return !holds_value(default_map, key, value);
}

void set_option(std::string_view key, std::string_view value) {
  const std::string k(key);
  if (!is_option_storable(OptionMap::override_settings, key, OptionMap::default_settings, value)) {
    Config2WriteLock config2;
    if (config2.record().options.erase(k) > 0) config2.store();
    return;
  }
  Config2WriteLock config2;
  auto& options = config2.record().options;
  auto stored = options.find(k);
  if (value.empty()) {
    if (stored == options.end()) return;
    options.erase(stored);
  } else if (stored != options.end()) {
    if (stored->second == value) return;
    stored->second = std::string(value);
  } else {
    options.emplace(k, std::string(value));
  }
  config2.store();
}

void set_options(OptionValues options) {
  for (auto it = options.begin(); it != options.end();) {
    if (is_option_storable(OptionMap::override_settings, it->first, OptionMap::default_settings,
                           it->second))
      ++it;
    else
      it = options.erase(it);
  }
  Config2WriteLock config2;
  if (config2.record().options == options) return;
  config2.record().options = std::move(options);
  config2.store();
}

bool is_register_device_disabled() {
  return holds_value(OptionMap::buildin_settings, "register-device", "N");
}
bool is_disable_change_permanent_password() {
  return holds_value(OptionMap::buildin_settings, "disable-change-permanent-password", "Y");
}
bool is_disable_unlock_pin() {
  return holds_value(OptionMap::buildin_settings, "disable-unlock-pin", "Y");
}

}  // namespace qvb_common::config
