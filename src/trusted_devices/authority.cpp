#include "trusted_devices/authority.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>

#include "qvb_common/config/options.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/json/json_writer.h"
#include "qvb_common/password_security.h"
#include "trusted_devices/config.h"
#include "trusted_devices/policy.h"

namespace libkestrine::trusted_devices {
namespace {

namespace cfg = qvb_common::config;
namespace ps = qvb_common::password_security;
namespace qj = qvb_common::json;
using qvb_common::fail;

constexpr std::string_view kStoredPrefix = "00";

void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

Digest to_digest(std::span<const std::uint8_t> bytes) {
  Digest digest;
  std::copy_n(bytes.begin(), digest.size(), digest.begin());
  return digest;
}

// "00" + base64 of exactly 32 bytes: a preset given as its digest.
std::optional<Digest> preset_digest(std::string_view preset) {
  if (preset.size() <= 1 || !preset.starts_with(kStoredPrefix)) return std::nullopt;
  auto bytes = ps::decode_base64(preset.substr(kStoredPrefix.size()));
  std::optional<Digest> digest;
  if (bytes && bytes->size() == Digest{}.size()) digest = to_digest(*bytes);
  if (bytes) sodium_memzero(bytes->data(), bytes->size());
  return digest;
}

PasswordVerifier preset_verifier(std::string_view record_salt) {
  auto [preset, preset_salt] = cfg::get_preset_password();
  PasswordVerifier out{std::nullopt, std::string(record_salt)};
  if (!preset.empty() && preset_salt.empty()) {
    out.verifier = to_digest(cfg::salted_sha256(preset, record_salt));
  } else if (!preset.empty()) {
    if (auto digest = preset_digest(preset)) out = {digest, preset_salt};
  }
  wipe(preset);
  return out;
}

// A settings file's table; nothing when the file does not exist.
Result<std::optional<toml::table>> read_settings_toml(std::string_view suffix) {
  auto table = cfg::detail::read_settings_table(cfg::config_file_path(suffix));
  if (table) return std::optional<toml::table>(std::move(*table));
  const auto& e = table.error();
  if (e.is_not_found()) return std::optional<toml::table>();
  const bool bad_content = e.kind == cfg::SettingsFileErrorKind::BadData ||
                           e.system_error == std::errc::illegal_byte_sequence;
  if (bad_content) return fail(error(text::kReadSettings, e.text()));
  return fail(error(text::kOpenSettings, e.system_error.message()));
}

Result<std::string> text_member(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return std::string();
  if (auto value = node->value<std::string>(); node->is_string() && value) return *value;
  return fail(error(text::kReadSettings, "invalid type for `" + std::string(key) + "`"));
}

Result<OptionValues> disk_options() {
  auto table = read_settings_toml(cfg::kConfig2Suffix);
  if (!table) return fail(table.error());
  OptionValues options;
  if (!*table) return options;
  const toml::node* node = (*table)->get("options");
  if (!node) return options;
  const toml::table* entries = node->as_table();
  if (!entries) return fail(error(text::kReadSettings, "invalid type for `options`"));
  for (const auto& [key, value] : *entries) {
    if (!value.is_string())
      return fail(error(text::kReadSettings, "invalid type for an option value"));
    options.emplace(std::string(key.str()), *value.value<std::string>());
  }
  return options;
}

Result<Password> disk_password() {
  auto table = read_settings_toml("");
  if (!table) return fail(table.error());
  Password password;
  if (!*table) return password;
  auto stored = text_member(**table, "password");
  if (!stored) return fail(stored.error());
  auto salt = text_member(**table, "salt");
  if (!salt) return fail(salt.error());
  password.password = std::move(*stored);
  password.salt = std::move(*salt);
  return password;
}

}  // namespace

PasswordVerifier password_verifier(Password password, bool from_file) {
  if (from_file && password.password.starts_with(kStoredPrefix)) {
    auto opened = ps::decrypt_stored_value(password.password);
    if (opened.opened) {
      wipe(password.password);
      password.password = std::move(opened.text);
    }
  }
  if (password.password.empty()) return preset_verifier(password.salt);

  PasswordVerifier out{std::nullopt, password.salt};
  if (cfg::classify_permanent_password_storage(password.password, password.salt.size())) {
    if (auto key = ps::decode_stored_key32(password.password)) out.verifier = to_digest(*key);
    else out.verifier = to_digest(cfg::salted_sha256(password.password, password.salt));
  }
  wipe(password.password);
  return out;
}

std::string scope_text(const PasswordVerifier& verifier, std::string_view two_factor,
                       bool enabled) {
  std::string out = "[";
  if (verifier.verifier) qj::write_json_device_id(out, *verifier.verifier);
  else out.append("null");
  out.push_back(',');
  qj::write_json_string(out, verifier.salt);
  out.push_back(',');
  qj::write_json_string(out, two_factor);
  out.push_back(',');
  qj::write_json_bool(out, enabled);
  out.push_back(']');
  return out;
}

TrustedDeviceAuthSettings trusted_device_auth_settings(Password password,
                                                       const OptionValues& options,
                                                       bool from_file) {
  PasswordVerifier verifier = password_verifier(std::move(password), from_file);
  TrustedDeviceAuthSettings settings;
  if (auto it = options.find(std::string(kTwoFactorKey)); it != options.end())
    settings.two_factor = it->second;
  auto enable = options.find(std::string(kEnableTrustedDevicesKey));
  settings.enabled = enable == options.end() || enable->second != "N";
  settings.expiration_days = trusted_device_expiration_days(options);
  std::string text = scope_text(verifier, settings.two_factor, settings.enabled);
  settings.scope = sha256(text);
  wipe(text);
  settings.verifier = verifier.verifier;
  settings.salt = std::move(verifier.salt);
  return settings;
}

Result<TrustedDeviceAuthSettings> read_trusted_device_auth_settings() {
  auto [stored, salt] = cfg::get_permanent_password_storage_and_salt();
  TrustedDeviceAuthSettings memory = trusted_device_auth_settings(
      Password{std::move(stored), std::move(salt)}, cfg::get_options(), false);

  auto options = disk_options();
  if (!options) return fail(options.error());
  auto password = disk_password();
  if (!password) return fail(password.error());
  const TrustedDeviceAuthSettings disk =
      trusted_device_auth_settings(std::move(*password), effective_options(*options), true);

  if (!digests_equal(memory.scope, disk.scope) || memory.expiration_days != disk.expiration_days)
    return fail(error(text::kSettingsOutOfSync));
  return memory;
}

bool permanent_password_differs(std::string_view candidate) {
  if (cfg::is_disable_change_permanent_password()) return false;
  auto [stored, salt] = cfg::get_permanent_password_storage_and_salt();
  const bool stored_empty = stored.empty();
  if (candidate.empty() || !stored_empty) {
    wipe(stored);
    return !stored_empty;
  }
  PasswordVerifier current = password_verifier(Password{std::move(stored), std::move(salt)}, false);
  if (!current.verifier) return true;
  const Digest typed = to_digest(cfg::salted_sha256(candidate, current.salt));
  return !digests_equal(typed, *current.verifier);
}

}  // namespace libkestrine::trusted_devices
