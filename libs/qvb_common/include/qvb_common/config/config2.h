#pragma once
// The settings record `Config2` (rendezvous server, NAT type, serial, unlock PIN, the two
// trusted-device fields, proxy settings and the stored options), kept in "<app_name>2.toml".
//
// One process-wide instance behind a reader-writer lock, created on first use by load_config2.
// Setters hold the write lock while they compare, replace and store. The store never writes the
// in-memory trust fields: it carries `trusted_devices` and `trusted_devices_v2` over from the
// file on disk, which only the trust-field operations (trust_fields.h) change.
//
// Lock order: the Config2 lock before any option-map lock and before the names' locks; nothing
// that comes earlier is taken while it is held.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "qvb_common/config/lock_order.h"

namespace qvb_common::config {

inline constexpr std::string_view kConfig2Suffix = "2";

// A TOML value of any kind, held unchanged (datetimes included) so that a field whose content
// belongs to someone else survives a read and a write untouched.
class TomlValue {
 public:
  using Array = std::vector<TomlValue>;
  using Table = std::vector<std::pair<std::string, TomlValue>>;  // in key order
  using Storage = std::variant<std::string, std::int64_t, double, bool, toml::date, toml::time,
                               toml::date_time, Array, Table>;

  TomlValue() = default;
  TomlValue(Storage value) : value_(std::move(value)) {}  // NOLINT: a value is a TomlValue
  TomlValue(const char* text) : value_(std::string(text)) {}  // NOLINT

  static TomlValue from_node(const toml::node& node);
  void insert_into(toml::table& table, std::string_view key) const;
  void push_into(toml::array& array) const;

  const Storage& value() const { return value_; }
  const std::string* as_text() const { return std::get_if<std::string>(&value_); }
  bool is_text() const { return as_text() != nullptr; }

  bool operator==(const TomlValue& other) const = default;

 private:
  Storage value_;
};

struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;  // in clear in memory, sealed in the file

  bool operator==(const Socks5Server& other) const = default;
};

struct Config2 {
  std::string rendezvous_server;
  std::int32_t nat_type = 0;
  std::int32_t serial = 0;
  std::string unlock_pin;  // in clear in memory, sealed in the file
  std::string trusted_devices;
  std::optional<TomlValue> trusted_devices_v2;
  std::optional<Socks5Server> socks;
  std::map<std::string, std::string> options;

  bool operator==(const Config2& other) const = default;

  // Plain fields are lenient; `trusted_devices_v2` takes any value; a `socks` that is neither a
  // table nor an array of at most three values fails the whole record (nullopt).
  static std::optional<Config2> from_toml(const toml::table& table);
  // The fields as they are (no sealing); empty `trusted_devices` and absent optionals left out.
  toml::table to_toml() const;
  static std::span<const std::string_view> field_order();
};

// Reads the settings file, opens the two secrets and, when one was found in clear, stores the
// record once so that it is sealed on disk. Run once per process by the instance.
Config2 load_config2();
// Writes a copy of the record: trust fields from the file on disk, secrets sealed (the file's
// text kept when it still opens to the same value). Failures are logged. The caller holds the
// instance's write lock (or is creating it).
void store_config2(const Config2& record);
Config2 clone_config2(const Config2& record);

// The instance's read lock, held for as long as this lives.
class Config2ReadLock {
 public:
  Config2ReadLock();
  Config2ReadLock(const Config2ReadLock&) = delete;
  Config2ReadLock& operator=(const Config2ReadLock&) = delete;
  const Config2& record() const { return *record_; }

 private:
  detail::LockRankCheck rank_{detail::LockRank::config2};
  std::shared_lock<std::shared_mutex> lock_;
  const Config2* record_;
};

// The instance's write lock, for setters: change record(), then store() while still holding it.
class Config2WriteLock {
 public:
  Config2WriteLock();
  ~Config2WriteLock();
  Config2WriteLock(const Config2WriteLock&) = delete;
  Config2WriteLock& operator=(const Config2WriteLock&) = delete;
  Config2& record() { return *record_; }
  void store() { store_config2(*record_); }

 private:
  detail::LockRankCheck rank_{detail::LockRank::config2};
  std::unique_lock<std::shared_mutex> lock_;
  Config2* record_;
};

}  // namespace qvb_common::config
