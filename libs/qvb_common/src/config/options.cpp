#include "qvb_common/config/options.h"

#include <iterator>

#include "qvb_common/config/config2.h"

namespace qvb_common::config {
namespace {

std::optional<std::string> find_in(const OptionValues& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

bool buildin_is(std::string_view key, std::string_view expected) {
  auto value = lookup(OptionMap::buildin_settings, key);
  return value && *value == expected;
}

}  // namespace

std::optional<std::string> get_option_layered(OptionMap override_map, const OptionValues& stored,
                                              OptionMap default_map, std::string_view key) {
  const std::string k(key);
  // Declared in lock order; released in reverse (default first, then override) after the
  // value has been copied out.
  OptionMapReadLock override_lock(override_map);
  if (auto value = find_in(override_lock.values(), k)) return value;
  if (auto value = find_in(stored, k)) return value;
  OptionMapReadLock default_lock(default_map);
  return find_in(default_lock.values(), k);
}

std::string get_option(std::string_view key) {
  Config2ReadLock config2;
  return get_option_layered(OptionMap::override_settings, config2.record().options,
                            OptionMap::default_settings, key)
      .value_or(std::string());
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
  if (lookup(override_map, key)) return false;
  auto default_value = lookup(default_map, key);
  return !(default_value && *default_value == value);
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

bool option_is_on(std::string_view value, bool when_unset) {
  if (value == "Y") return true;
  if (value == "N") return false;
  return when_unset;
}

bool get_bool_option(std::string_view key) {
  return option_is_on(get_option(key), key.starts_with("enable-"));
}

bool is_register_device_disabled() { return buildin_is("register-device", "N"); }
bool is_disable_change_permanent_password() {
  return buildin_is("disable-change-permanent-password", "Y");
}
bool is_disable_unlock_pin() { return buildin_is("disable-unlock-pin", "Y"); }

}  // namespace qvb_common::config
