#pragma once
// The two trust fields of Config2 (`trusted_devices_v2`, the sealed grants, and the legacy
// `trusted_devices`), read and written against the settings file on disk rather than the copy in
// memory, so that they reflect what is stored even after another process changed the file.
// Also the replace-if-changed setter of the whole record used by configuration pushes.
//
// Called from blocking worker threads. Readers hold the Config2 read lock across the file read;
// writers hold its write lock across read, comparison, write and the update of memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/result.h"

namespace qvb_common::config {

inline constexpr std::string_view kInvalidConfigFile = "Invalid configuration file";
inline constexpr std::string_view kInvalidGrantsField = "Invalid trusted-device grants field";

struct TrustFieldError {
  enum class Kind { InvalidConfigFile, InvalidGrantsField, SettingsFile };
  Kind kind;
  std::optional<SettingsFileError> file_error;  // SettingsFile only

  std::string text() const;
};

struct DiskTrustFields {
  std::string trusted_devices_v2;  // "" when the file has no grants
  std::string trusted_devices;

  bool operator==(const DiskTrustFields& other) const = default;
};

// The file as a record, nothing opened; a missing file gives the defaults.
Result<Config2, TrustFieldError> read_config2_file(const std::filesystem::path& path);

Result<DiskTrustFields, TrustFieldError> read_disk_trusted_devices_v2();
// True when the file's grants field is a non-empty text or a value of another kind.
Result<bool, TrustFieldError> disk_config2_has_grants();

// Makes the file and memory hold the record's two trust fields; the file's other fields are
// written back exactly as read. The file is written only when a trust field differs.
Result<void, TrustFieldError> update_config2_trust_fields(const Config2& wanted);
// Writes the grants text (absent when empty) and empties the legacy list.
Result<void, TrustFieldError> set_disk_trusted_devices_v2(std::string_view grants);

// Replaces the instance and stores it when any field differs; returns whether it did. A secret
// too long to be sealed refuses the whole record, with nothing changed.
Result<bool> set_config2(Config2 record);

}  // namespace qvb_common::config
