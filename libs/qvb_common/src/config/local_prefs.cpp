// The local preferences record: its file form, and the file's load and store.
#include "qvb_common/config/local_prefs.h"

#include <limits>

#include "qvb_common/config/settings_file.h"

namespace qvb_common::config {
namespace {

constexpr std::array<std::string_view, 6> kFieldOrder = {"remote_id", "kb_layout_type", "size",
                                                         "fav",       "options",        "ui_ovrin"};

void read_text(const toml::table& table, std::string_view key, std::string& field) {
  if (auto value = table[key].value_exact<std::string>()) field = std::move(*value);
}

std::optional<std::array<std::int32_t, 4>> read_size(const toml::node* node) {
  const auto* array = node ? node->as_array() : nullptr;
  if (!array || array->size() != 4) return std::nullopt;
  std::array<std::int32_t, 4> size{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* integer = array->get(i)->as_integer();
    if (!integer || integer->get() < std::numeric_limits<std::int32_t>::min() ||
        integer->get() > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    size[i] = static_cast<std::int32_t>(integer->get());
  }
  return size;
}

std::optional<std::vector<std::string>> read_texts(const toml::node* node) {
  const auto* array = node ? node->as_array() : nullptr;
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *array) {
    const auto* text = element.as_string();
    if (!text) return std::nullopt;
    texts.push_back(text->get());
  }
  return texts;
}

std::optional<std::map<std::string, std::string>> read_text_map(const toml::node* node) {
  const auto* table = node ? node->as_table() : nullptr;
  if (!table) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : *table) {
    const auto* text = value.as_string();
    if (!text) return std::nullopt;
    map.emplace(std::string(key.str()), text->get());
  }
  return map;
}

toml::table write_text_map(const std::map<std::string, std::string>& map) {
  toml::table table;
  for (const auto& [key, value] : map) table.insert(key, value);
  return table;
}

}  // namespace

std::optional<LocalPrefs> LocalPrefs::from_toml(const toml::table& table) {
  LocalPrefs prefs;
  read_text(table, "remote_id", prefs.remote_id);
  read_text(table, "kb_layout_type", prefs.kb_layout_type);
  if (auto size = read_size(table.get("size"))) prefs.size = *size;
  if (auto fav = read_texts(table.get("fav"))) prefs.fav = std::move(*fav);
  if (auto options = read_text_map(table.get("options"))) prefs.options = std::move(*options);
  if (auto ui = read_text_map(table.get("ui_ovrin"))) prefs.ui_ovrin = std::move(*ui);
  return prefs;
}

toml::table LocalPrefs::to_toml() const {
  toml::table table;
  table.insert("remote_id", remote_id);
  table.insert("kb_layout_type", kb_layout_type);
  toml::array size_array;
  for (std::int32_t v : size) size_array.push_back(static_cast<std::int64_t>(v));
  table.insert("size", std::move(size_array));
  toml::array fav_array;
  for (const auto& id : fav) fav_array.push_back(id);
  table.insert("fav", std::move(fav_array));
  table.insert("options", write_text_map(options));
  table.insert("ui_ovrin", write_text_map(ui_ovrin));
  return table;
}

std::span<const std::string_view> LocalPrefs::field_order() { return kFieldOrder; }

LocalPrefs load_local_prefs() {
  return load_settings_file<LocalPrefs>(config_file_path(kLocalSuffix));
}

void store_local_prefs(const LocalPrefs& prefs) {
  store_settings_file(config_file_path(kLocalSuffix), prefs, kLocalSuffix);
}

}  // namespace qvb_common::config
