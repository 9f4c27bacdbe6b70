#include "qvb_common/config/trust_fields.h"

#include "config/config2_instance.h"

namespace qvb_common::config {
namespace {

TrustFieldError error_of(TrustFieldError::Kind kind) { return TrustFieldError{kind, std::nullopt}; }

std::filesystem::path config2_path() { return config_file_path(kConfig2Suffix); }

}  // namespace

std::string TrustFieldError::text() const {
  switch (kind) {
    case Kind::InvalidConfigFile: return std::string(kInvalidConfigFile);
    case Kind::InvalidGrantsField: return std::string(kInvalidGrantsField);
    case Kind::SettingsFile: return file_error ? file_error->text() : std::string();
  }
  return {};
}

Result<Config2, TrustFieldError> read_config2_file(const std::filesystem::path& path) {
  auto record = read_settings_file<Config2>(path);
  if (record) return std::move(*record);
  if (record.error().is_not_found()) return Config2{};
  if (record.error().kind == SettingsFileErrorKind::BadData)
    return fail(error_of(TrustFieldError::Kind::InvalidConfigFile));
  return fail(TrustFieldError{TrustFieldError::Kind::SettingsFile, record.error()});
}

Result<DiskTrustFields, TrustFieldError> read_disk_trusted_devices_v2() {
  Config2ReadLock held;  // no store of the record writes the file meanwhile
  auto disk = read_config2_file(config2_path());
  if (!disk) return fail(disk.error());
  DiskTrustFields fields;
  if (disk->trusted_devices_v2) {
    const auto* text = disk->trusted_devices_v2->as_text();
    if (!text) return fail(error_of(TrustFieldError::Kind::InvalidGrantsField));
    fields.trusted_devices_v2 = *text;
  }
  fields.trusted_devices = std::move(disk->trusted_devices);
  return fields;
}

Result<bool, TrustFieldError> disk_config2_has_grants() {
  Config2ReadLock held;
  auto disk = read_config2_file(config2_path());
  if (!disk) return fail(disk.error());
  if (!disk->trusted_devices_v2) return false;
  const auto* text = disk->trusted_devices_v2->as_text();
  return !text || !text->empty();
}

Result<void, TrustFieldError> update_config2_trust_fields(const Config2& wanted) {
  if (wanted.trusted_devices_v2 && !wanted.trusted_devices_v2->is_text())
    return fail(error_of(TrustFieldError::Kind::InvalidGrantsField));

  Config2WriteLock config2;
  const auto path = config2_path();
  auto disk = read_config2_file(path);
  if (!disk) return fail(disk.error());

  const bool up_to_date = disk->trusted_devices == wanted.trusted_devices &&
                          disk->trusted_devices_v2 == wanted.trusted_devices_v2;
  if (!up_to_date) {
    disk->trusted_devices = wanted.trusted_devices;
    disk->trusted_devices_v2 = wanted.trusted_devices_v2;
    // Written as read: sealed texts stay sealed, and memory's other fields do not leak in.
    if (auto written = detail::store_settings_table(path, disk->to_toml(), Config2::field_order());
        !written)
      return fail(TrustFieldError{TrustFieldError::Kind::SettingsFile, written.error()});
  }
  config2.record().trusted_devices = disk->trusted_devices;
  config2.record().trusted_devices_v2 = disk->trusted_devices_v2;
  return {};
}

Result<void, TrustFieldError> set_disk_trusted_devices_v2(std::string_view grants) {
  Config2 wanted;
  if (!grants.empty()) wanted.trusted_devices_v2 = TomlValue(TomlValue::Storage{std::string(grants)});
  return update_config2_trust_fields(wanted);
}

Result<bool> set_config2(Config2 record) {
  // Checked before anything changes: an unsealable secret would be stored empty and live on in
  // memory only.
  if (auto refused = detail::refuse_unsealable(record.unlock_pin, "unlock PIN",
                                               "Refused configuration");
      !refused)
    return fail(std::move(refused.error()));
  if (record.socks)
    if (auto refused = detail::refuse_unsealable(record.socks->password, "proxy password",
                                                 "Refused configuration");
        !refused)
      return fail(std::move(refused.error()));
  Config2WriteLock config2;
  if (config2.record() == record) return false;
  config2.record() = std::move(record);
  config2.store();
  return true;
}

}  // namespace qvb_common::config
