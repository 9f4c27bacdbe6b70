// The identity record's file form and debug form.
#include <fmt/format.h>

#include <array>

#include "qvb_common/config/config.h"

namespace qvb_common::config {
namespace {

constexpr std::array<std::string_view, 7> kFieldOrder = {
    "id", "enc_id", "password", "salt", "key_pair", "key_confirmed", "keys_confirmed"};

void read_text(const toml::table& table, std::string_view key, std::string& field) {
  if (auto value = table[key].value_exact<std::string>()) field = std::move(*value);
}

// An array of integers 0 to 255; anything else is not a byte sequence.
template <class Bytes>
std::optional<Bytes> read_bytes(const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) return std::nullopt;
  Bytes bytes;
  bytes.reserve(array->size());
  for (const auto& element : *array) {
    const auto* integer = element.as_integer();
    if (!integer || integer->get() < 0 || integer->get() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(integer->get()));
  }
  return bytes;
}

std::optional<KeyPair> read_key_pair(const toml::node* node) {
  const auto* array = node ? node->as_array() : nullptr;
  if (!array || array->size() != 2) return std::nullopt;
  auto secret_key = read_bytes<SecretBytes>(*array->get(0));
  auto public_key = read_bytes<std::vector<std::uint8_t>>(*array->get(1));
  if (!secret_key || !public_key) return std::nullopt;
  return KeyPair{std::move(*secret_key), std::move(*public_key)};
}

std::optional<std::map<std::string, bool>> read_flags(const toml::node* node) {
  const auto* table = node ? node->as_table() : nullptr;
  if (!table) return std::nullopt;
  std::map<std::string, bool> flags;
  for (const auto& [key, value] : *table) {
    const auto* flag = value.as_boolean();
    if (!flag) return std::nullopt;
    flags.emplace(std::string(key.str()), flag->get());
  }
  return flags;
}

template <class Bytes>
toml::array write_bytes(const Bytes& bytes) {
  toml::array array;
  for (std::uint8_t b : bytes) array.push_back(static_cast<std::int64_t>(b));
  return array;
}

const char* emptiness(bool empty) { return empty ? "<empty>" : "<set>"; }

}  // namespace

bool KeyPair::operator==(const KeyPair& other) const {
  return std::equal(secret_key.begin(), secret_key.end(), other.secret_key.begin(),
                    other.secret_key.end()) &&
         public_key == other.public_key;
}

bool Config::operator==(const Config& other) const = default;

std::optional<Config> Config::from_toml(const toml::table& table) {
  Config config;
  read_text(table, "id", config.id);
  read_text(table, "enc_id", config.enc_id);
  read_text(table, "password", config.password);
  read_text(table, "salt", config.salt);
  if (auto pair = read_key_pair(table.get("key_pair"))) config.key_pair = std::move(*pair);
  if (auto flag = table["key_confirmed"].value_exact<bool>()) config.key_confirmed = *flag;
  if (auto flags = read_flags(table.get("keys_confirmed"))) config.keys_confirmed = std::move(*flags);
  return config;
}

toml::table Config::to_toml() const {
  toml::table table;
  table.insert("enc_id", enc_id);
  table.insert("password", password);
  table.insert("salt", salt);
  toml::array pair;
  pair.push_back(write_bytes(key_pair.secret_key));
  pair.push_back(write_bytes(key_pair.public_key));
  table.insert("key_pair", std::move(pair));
  table.insert("key_confirmed", key_confirmed);
  toml::table flags;
  for (const auto& [key, value] : keys_confirmed) flags.insert(key, value);
  table.insert("keys_confirmed", std::move(flags));
  return table;
}

std::span<const std::string_view> Config::field_order() { return kFieldOrder; }

std::string Config::debug_string() const {
  std::string flags;
  for (const auto& [key, value] : keys_confirmed)
    flags += fmt::format("{}{:?}: {}", flags.empty() ? "" : ", ", key, value);
  return fmt::format(
      "Config {{ id: {:?}, enc_id: {:?}, password: {}, salt: {}, key_pair: {}, key_confirmed: {}, "
      "keys_confirmed: {{{}}} }}",
      id, enc_id, emptiness(password.empty()), emptiness(salt.empty()),
      emptiness(key_pair.secret_key.empty() && key_pair.public_key.empty()), key_confirmed, flags);
}

}  // namespace qvb_common::config
