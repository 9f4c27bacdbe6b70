// The settings record's file form and the generic value its grants field is kept in.
#include <algorithm>
#include <array>
#include <limits>

#include "qvb_common/config/config2.h"

namespace qvb_common::config {
namespace {

constexpr std::array<std::string_view, 8> kFieldOrder = {
    "rendezvous_server", "nat_type", "serial",  "unlock_pin",
    "trusted_devices",   "trusted_devices_v2", "socks", "options"};

std::string lenient_text(const toml::node* node) {
  if (node)
    if (const auto* text = node->as_string()) return text->get();
  return {};
}

std::int32_t lenient_int32(const toml::node* node) {
  const auto* integer = node ? node->as_integer() : nullptr;
  if (!integer) return 0;
  const std::int64_t value = integer->get();
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(value);
}

// One value that is not a text empties the whole map.
std::map<std::string, std::string> lenient_map(const toml::node* node) {
  const auto* table = node ? node->as_table() : nullptr;
  if (!table) return {};
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : *table) {
    const auto* text = value.as_string();
    if (!text) return {};
    map.emplace(std::string(key.str()), text->get());
  }
  return map;
}

std::optional<Socks5Server> strict_socks(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    return Socks5Server{lenient_text(table->get("proxy")), lenient_text(table->get("username")),
                        lenient_text(table->get("password"))};
  }
  if (const auto* array = node.as_array()) {
    if (array->size() > 3) return std::nullopt;
    Socks5Server socks;
    std::array<std::string*, 3> fields = {&socks.proxy, &socks.username, &socks.password};
    for (std::size_t i = 0; i < array->size(); ++i) *fields[i] = lenient_text(array->get(i));
    return socks;
  }
  return std::nullopt;
}

template <class Inserter>
void insert_value(const TomlValue::Storage& storage, Inserter&& insert) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TomlValue::Array>) {
          toml::array array;
          for (const auto& item : v) item.push_into(array);
          insert(std::move(array));
        } else if constexpr (std::is_same_v<T, TomlValue::Table>) {
          toml::table table;
          for (const auto& [key, item] : v) item.insert_into(table, key);
          insert(std::move(table));
        } else {
          insert(v);
        }
      },
      storage);
}

}  // namespace

TomlValue TomlValue::from_node(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return Storage{node.as_string()->get()};
    case toml::node_type::integer: return Storage{node.as_integer()->get()};
    case toml::node_type::floating_point: return Storage{node.as_floating_point()->get()};
    case toml::node_type::boolean: return Storage{node.as_boolean()->get()};
    case toml::node_type::date: return Storage{node.as_date()->get()};
    case toml::node_type::time: return Storage{node.as_time()->get()};
    case toml::node_type::date_time: return Storage{node.as_date_time()->get()};
    case toml::node_type::array: {
      Array items;
      for (const auto& item : *node.as_array()) items.push_back(from_node(item));
      return Storage{std::move(items)};
    }
    case toml::node_type::table: {
      Table entries;
      for (const auto& [key, item] : *node.as_table())
        entries.emplace_back(std::string(key.str()), from_node(item));
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      return Storage{std::move(entries)};
    }
    case toml::node_type::none: break;
  }
  return {};
}

void TomlValue::insert_into(toml::table& table, std::string_view key) const {
  insert_value(value_, [&](auto&& v) { table.insert_or_assign(key, std::forward<decltype(v)>(v)); });
}

void TomlValue::push_into(toml::array& array) const {
  insert_value(value_, [&](auto&& v) { array.push_back(std::forward<decltype(v)>(v)); });
}

std::optional<Config2> Config2::from_toml(const toml::table& table) {
  Config2 record;
  record.rendezvous_server = lenient_text(table.get("rendezvous_server"));
  record.nat_type = lenient_int32(table.get("nat_type"));
  record.serial = lenient_int32(table.get("serial"));
  record.unlock_pin = lenient_text(table.get("unlock_pin"));
  record.trusted_devices = lenient_text(table.get("trusted_devices"));
  if (const auto* grants = table.get("trusted_devices_v2"))
    record.trusted_devices_v2 = TomlValue::from_node(*grants);
  if (const auto* socks = table.get("socks")) {
    record.socks = strict_socks(*socks);
    if (!record.socks) return std::nullopt;
  }
  record.options = lenient_map(table.get("options"));
  return record;
}

toml::table Config2::to_toml() const {
  toml::table table;
  table.insert("rendezvous_server", rendezvous_server);
  table.insert("nat_type", static_cast<std::int64_t>(nat_type));
  table.insert("serial", static_cast<std::int64_t>(serial));
  table.insert("unlock_pin", unlock_pin);
  if (!trusted_devices.empty()) table.insert("trusted_devices", trusted_devices);
  if (trusted_devices_v2) trusted_devices_v2->insert_into(table, "trusted_devices_v2");
  if (socks) {
    toml::table sub;
    sub.insert("proxy", socks->proxy);
    sub.insert("username", socks->username);
    sub.insert("password", socks->password);
    table.insert("socks", std::move(sub));
  }
  toml::table map;
  for (const auto& [key, value] : options) map.insert(key, value);
  table.insert("options", std::move(map));
  return table;
}

std::span<const std::string_view> Config2::field_order() { return kFieldOrder; }

}  // namespace qvb_common::config
