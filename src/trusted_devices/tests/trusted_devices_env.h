#pragma once
// Test support for the trusted-device tests: a temporary configuration folder on a scripted
// machine, a fixed clock, and helpers that build, store and read back grants and legacy lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvb_common/config/trust_fields.h"
#include "qvb_common/json/json_writer.h"
#include "support/config_env.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/clock.h"
#include "trusted_devices/grants_json.h"
#include "trusted_devices/storage.h"

namespace trusted_devices_test {

using namespace libkestrine::trusted_devices;
using qvb_common::config::OptionValues;

// A fixed, readable "present": 2024-01-01T00:00:00Z.
inline constexpr std::int64_t kNow = 1704067200000;
inline constexpr std::int64_t kDay = 86400000;

inline Digest filled(std::uint8_t byte) {
  Digest d;
  d.fill(byte);
  return d;
}

inline Record record(std::uint8_t tag, std::int64_t time, std::optional<std::int64_t> expires_at,
                     bool legacy = false, std::optional<Digest> origin = std::nullopt) {
  const std::string name = "dev" + std::to_string(tag);
  return Record{filled(tag), DeviceInfo{time, expires_at, name, name + "-name", "Linux"}, legacy,
                origin};
}

class TrustedDevicesTest : public qvb_test::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    libkestrine::trusted_devices::testing::set_clock([this] { return now; });
  }

  // The scope the settings give now (memory and files agreeing).
  Digest current_scope() {
    auto settings = read_trusted_device_auth_settings();
    EXPECT_TRUE(settings.has_value()) << settings.error().text();
    return settings ? settings->scope : Digest{};
  }

  // Stores grants as the product would.
  void store(const Grants& grants) {
    auto sealed = seal_grants(grants);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
  }

  // Grants of the current scope holding these records, stored.
  Grants store_current(std::vector<Record> records) {
    Grants grants{current_scope(), filled(0x77), std::move(records)};
    store(grants);
    return grants;
  }

  // A holder of the storage lock failed with an exception.
  static void poison_lock() {
    try {
      auto guard = lock_trusted_device_storage();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  // The two trust fields of the settings file.
  qvb_common::config::DiskTrustFields disk_fields() {
    auto fields = qvb_common::config::read_disk_trusted_devices_v2();
    EXPECT_TRUE(fields.has_value());
    return fields ? *fields : qvb_common::config::DiskTrustFields{};
  }

  // The grants the settings file holds, opened the way another process on this machine would.
  std::optional<Grants> stored_grants() {
    auto text = disk_fields().trusted_devices_v2;
    if (text.empty()) return std::nullopt;
    auto json = qvb_test::open_under(qvb_test::kMachineId, text);
    if (!json) return std::nullopt;
    return read_grants_json(*json);
  }

  // A legacy list sealed as the configuration store seals stored values.
  static std::string sealed_legacy(const std::string& json) {
    return qvb_test::seal_under(qvb_test::kMachineId, json);
  }

  static std::string legacy_entry(const std::vector<std::uint8_t>& hwid, std::int64_t time,
                                  std::optional<std::int64_t> expires_at, const std::string& id) {
    std::string out = "{\"hwid\":";
    qvb_common::json::write_json_bytes(out, hwid);
    out += ",\"time\":" + std::to_string(time);
    if (expires_at) out += ",\"expires_at\":" + std::to_string(*expires_at);
    out += ",\"id\":\"" + id + "\",\"name\":\"n\",\"platform\":\"Mac OS\"}";
    return out;
  }

  // Writes the settings file's trust fields by hand (and the options, when given).
  void write_trust_fields(const std::string& grants, const std::string& legacy,
                          const std::string& options = "") {
    // Basic TOML strings, so that a stored text may hold any character.
    auto quoted = [](const std::string& value) {
      std::string out = "\"";
      for (char c : value) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
      }
      return out + "\"";
    };
    std::string text;
    if (!grants.empty()) text += "trusted_devices_v2 = " + quoted(grants) + "\n";
    if (!legacy.empty()) text += "trusted_devices = " + quoted(legacy) + "\n";
    if (!options.empty()) text += "[options]\n" + options;
    write_file("2", text);
  }

  std::int64_t now = kNow;
};

}  // namespace trusted_devices_test
