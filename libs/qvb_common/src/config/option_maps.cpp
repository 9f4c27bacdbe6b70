#include "qvb_common/config/option_maps.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {
namespace {

constexpr std::size_t kMapCount = 8;

struct GuardedMap {
  std::shared_mutex mutex;
  OptionValues values;
};

GuardedMap& guarded(OptionMap map) {
  static std::array<GuardedMap, kMapCount> maps;
  return maps[static_cast<std::size_t>(map)];
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_option_maps{[] {
  for (std::size_t i = 0; i < kMapCount; ++i) {
    auto& map = guarded(static_cast<OptionMap>(i));
    std::unique_lock lock(map.mutex);
    map.values.clear();
  }
}};
#endif

detail::LockRank rank_of(OptionMap map) {
  switch (map) {
    case OptionMap::override_settings:
    case OptionMap::override_local_settings:
    case OptionMap::override_display_settings: return detail::LockRank::override_map;
    default: return detail::LockRank::other_map;
  }
}

// Finds a listed key by its hyphen spelling and gives it back as the list writes it.
class KeyTable {
 public:
  explicit KeyTable(std::span<const std::string_view> keys) {
    for (auto key : keys) {
      std::string hyphens(key);
      std::replace(hyphens.begin(), hyphens.end(), '_', '-');
      by_hyphen_form_.emplace(std::move(hyphens), key);
    }
  }
  const std::string_view* find(const std::string& supplied) const {
    auto it = by_hyphen_form_.find(supplied);
    return it == by_hyphen_form_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::string_view> by_hyphen_form_;
};

struct KeyTables {
  KeyTable display{keys_display_settings};
  KeyTable local{keys_local_settings};
  KeyTable general{keys_settings};
  KeyTable buildin{keys_buildin_settings};
};

const KeyTables& key_tables() {
  static const KeyTables tables;
  return tables;
}

struct SettingsSet {
  OptionMap display;
  OptionMap local;
  OptionMap general;
};

constexpr SettingsSet kDefaultSet{OptionMap::default_display_settings,
                                  OptionMap::default_local_settings, OptionMap::default_settings};
constexpr SettingsSet kOverrideSet{OptionMap::override_display_settings,
                                   OptionMap::override_local_settings,
                                   OptionMap::override_settings};

void apply_to_set(const nlohmann::json& supplied, const SettingsSet& set) {
  auto& display = guarded(set.display);
  auto& local = guarded(set.local);
  auto& general = guarded(set.general);
  auto& buildin = guarded(OptionMap::buildin_settings);
  const detail::LockRankCheck rank(rank_of(set.general));
  std::scoped_lock lock(display.mutex, local.mutex, general.mutex, buildin.mutex);

  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& [key, value] : supplied.items())
    if (value.is_string()) entries.emplace_back(key, value.get<std::string>());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto& tables = key_tables();
  for (auto& [key, value] : entries) {
    if (auto* listed = tables.display.find(key)) {
      display.values[std::string(*listed)] = value;
    } else if (auto* listed = tables.local.find(key)) {
      local.values[std::string(*listed)] = value;
    } else if (auto* listed = tables.general.find(key)) {
      general.values[std::string(*listed)] = value;
    } else if (auto* listed = tables.buildin.find(key)) {
      buildin.values[std::string(*listed)] = value;
    } else {
      // Unlisted keys are kept in both spellings so either form of a later lookup finds them.
      std::string hyphens = key;
      std::replace(hyphens.begin(), hyphens.end(), '_', '-');
      std::string underscores = hyphens;
      std::replace(underscores.begin(), underscores.end(), '-', '_');
      for (auto* map : {&display, &local, &general, &buildin}) {
        map->values[hyphens] = value;
        map->values[underscores] = value;
      }
    }
  }
}

}  // namespace

std::optional<std::string> lookup(OptionMap map, std::string_view key) {
  return OptionMapReadLock(map).find(key);
}

OptionValues copy_of(OptionMap map) { return OptionMapReadLock(map).values(); }

OptionMapReadLock::OptionMapReadLock(OptionMap map)
    : rank_(rank_of(map)), lock_(guarded(map).mutex), values_(&guarded(map).values) {}

std::optional<std::string> OptionMapReadLock::find(std::string_view key) const {
  auto it = values_->find(std::string(key));
  if (it == values_->end()) return std::nullopt;
  return it->second;
}

void route_custom_client_settings(const nlohmann::json& config) {
  if (!config.is_object()) return;
  if (auto it = config.find("default-settings"); it != config.end() && it->is_object())
    apply_to_set(*it, kDefaultSet);
  if (auto it = config.find("override-settings"); it != config.end() && it->is_object())
    apply_to_set(*it, kOverrideSet);

  auto& hard = guarded(OptionMap::hard_settings);
  const detail::LockRankCheck rank(rank_of(OptionMap::hard_settings));
  std::unique_lock lock(hard.mutex);
  for (auto& [key, value] : config.items()) {
    if (key == "app-name" || key == "default-settings" || key == "override-settings") continue;
    if (value.is_string()) hard.values[key] = value.get<std::string>();
  }
}

}  // namespace qvb_common::config
