#pragma once
// The JSON texts of the grants store: the exact writer and the strict reader of Grants, the
// reader of the legacy device list, and the origin digest of a legacy device. The writer's bytes
// are sealed and hashed, so they are frozen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trusted_devices/storage.h"

namespace libkestrine::trusted_devices {

// Compact, members in declaration order, `scope` always present (null when absent), `origin`
// left out when absent.
std::string write_grants_json(const Grants& grants);
// Members in any order or by position, unknown members skipped; a repeated or missing required
// member, a wrong type or trailing text gives nothing.
std::optional<Grants> read_grants_json(std::string_view text);

struct LegacyDevice {
  std::vector<std::uint8_t> hwid;
  DeviceInfo info;

  bool operator==(const LegacyDevice&) const = default;
};

// A JSON array of objects; nothing when the text is not one.
std::optional<std::vector<LegacyDevice>> read_legacy_devices_json(std::string_view text);

// SHA-256 of [[hwid...],"id","name","platform"]; nothing for an empty hwid.
std::optional<Digest> legacy_device_origin(const std::vector<std::uint8_t>& hwid,
                                           std::string_view id, std::string_view name,
                                           std::string_view platform);

}  // namespace libkestrine::trusted_devices
