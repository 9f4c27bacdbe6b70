#include "qvb_common/config/option_maps.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {

namespace {

using GuardedMap = detail::GuardedOptionMap;

GuardedMap& guarded(OptionMap map) { return detail::guarded_option_map(map); }

// Rebuilds the indexes of maps changed under their write locks, however the change ends, so no
// index is left pointing at entries that are gone.
class ReindexOnExit {
 public:
  explicit ReindexOnExit(std::initializer_list<GuardedMap*> maps) : maps_(maps) {}
  ~ReindexOnExit() {
    for (auto* map : maps_) map->index.rebuild(map->values);
  }
  ReindexOnExit(const ReindexOnExit&) = delete;
  ReindexOnExit& operator=(const ReindexOnExit&) = delete;

 private:
  std::vector<GuardedMap*> maps_;
};

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_option_maps{[] {
  for (std::size_t i = 0; i < detail::kOptionMapCount; ++i) {
    auto& map = guarded(static_cast<OptionMap>(i));
    std::unique_lock lock(map.mutex);
    const ReindexOnExit reindex{&map};
    map.values.clear();
  }
}};
#endif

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
  const detail::LockRankCheck rank(detail::lock_rank_of(set.general));
  std::scoped_lock lock(display.mutex, local.mutex, general.mutex, buildin.mutex);
  const ReindexOnExit reindex{&display, &local, &general, &buildin};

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

bool holds_value(OptionMap map, std::string_view key, std::string_view value) {
  const OptionMapReadLock lock(map);
  const std::string* held = lock.find(detail::OptionKey(key));
  return held && *held == value;
}

OptionValues copy_of(OptionMap map) { return OptionMapReadLock(map).values(); }

std::optional<std::string> OptionMapReadLock::find(std::string_view key) const {
  if (const std::string* value = find(detail::OptionKey(key))) return *value;
  return std::nullopt;
}

void route_custom_client_settings(const nlohmann::json& config) {
  if (!config.is_object()) return;
  if (auto it = config.find("default-settings"); it != config.end() && it->is_object())
    apply_to_set(*it, kDefaultSet);
  if (auto it = config.find("override-settings"); it != config.end() && it->is_object())
    apply_to_set(*it, kOverrideSet);

  auto& hard = guarded(OptionMap::hard_settings);
  const detail::LockRankCheck rank(detail::lock_rank_of(OptionMap::hard_settings));
  std::unique_lock lock(hard.mutex);
  const ReindexOnExit reindex{&hard};
  for (auto& [key, value] : config.items()) {
    if (key == "app-name" || key == "default-settings" || key == "override-settings") continue;
    if (value.is_string()) hard.values[key] = value.get<std::string>();
  }
}

}  // namespace qvb_common::config
