#pragma once
// The per-user local preferences `LocalPrefs` (last remote id, keyboard layout type, four size
// integers, favourite peers, local options and the UI's own option map), kept in
// "<app_name>_local.toml" in the settings folder of the user the process runs as.
//
// The other processes of the same user read and write the same file, so the file form binds
// every writer: all six fields are always written, and every field is read leniently (a value
// of the wrong type gives that field's default, silently).
//
// One process-wide instance behind a reader-writer lock, loaded at the first local-option access
// and never re-read. Lock order: the instance's lock before override_local_settings before
// default_local_settings.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace qvb_common::config {

inline constexpr std::string_view kLocalSuffix = "_local";

struct LocalPrefs {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<std::int32_t, 4> size{};
  std::vector<std::string> fav;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> ui_ovrin;

  bool operator==(const LocalPrefs& other) const = default;

  // Lenient field by field; never fails.
  static std::optional<LocalPrefs> from_toml(const toml::table& table);
  toml::table to_toml() const;
  static std::span<const std::string_view> field_order();
};

// The file's record; defaults when it is missing (silently) or unreadable (logged).
LocalPrefs load_local_prefs();
// Writes the whole record; a failure is logged, not returned.
void store_local_prefs(const LocalPrefs& prefs);

// The effective local option: override_local_settings, then the stored options, then
// default_local_settings; "" when none holds the key.
std::string get_local_option(std::string_view key);
// Stores one local option (the file is written only when the stored map changes). An empty
// value, a value equal to the default and an overridden key leave the key unstored; "lang" set
// to "default" is stored as "" so that it hides a supplied default language.
void set_local_option(std::string_view key, std::string_view value);
// get_local_option with the built-in defaults that depend on the rendezvous server: the
// hole-punching and WebRTC switches read "N" when unset, unless the server is a public one.
std::string get_local_option_with_defaults(std::string_view key);

// Whether the address (bare host, host:port, IP or URL) names the product's public domain or a
// subdomain of it.
bool is_public_server_host(std::string_view address);

}  // namespace qvb_common::config
