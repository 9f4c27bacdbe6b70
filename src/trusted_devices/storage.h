#pragma once
// The grants store: the trusted devices of this machine, kept as one sealed text in the
// settings file's `trusted_devices_v2` ("00" + base64 of the machine-sealed JSON of Grants).
//
// Every operation builds its own Grants from the file, works on it and drops it; the only shared
// state is the stored field and the process-wide storage lock. Every trusted-device operation
// runs on a blocking worker thread and holds that lock, which is always taken before any
// configuration-record lock (those are taken only inside single configuration-store calls).
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trusted_devices/error.h"

namespace libkestrine::trusted_devices {

using Digest = std::array<std::uint8_t, 32>;

struct DeviceInfo {
  std::int64_t time = 0;                    // ms since the epoch, when the grant was issued
  std::optional<std::int64_t> expires_at;   // 0: never expires; absent: not active
  std::string id;
  std::string name;
  std::string platform;

  bool operator==(const DeviceInfo&) const = default;
};

struct Record {
  Digest verifier{};
  DeviceInfo info;
  bool legacy = false;
  std::optional<Digest> origin;

  bool operator==(const Record&) const = default;
};

struct Grants {
  std::optional<Digest> scope;
  Digest generation{};  // all zero in grants opened from an empty or revoked store
  std::vector<Record> records;

  bool operator==(const Grants&) const = default;
};

inline constexpr std::int64_t kMaxTime = INT64_MAX;

Digest sha256(std::string_view bytes);
Digest sha256(const Digest& bytes);
// Constant-time over all 32 bytes.
bool digests_equal(const Digest& a, const Digest& b);

// SHA-256 of the origin when present, else of the verifier.
Digest record_id(const Record& record);
bool is_active(const DeviceInfo& info, std::int64_t now);

// The held storage lock. An exception that escapes the holder's scope poisons the lock for the
// rest of the process.
class StorageGuard {
 public:
  StorageGuard(StorageGuard&& other) noexcept;
  StorageGuard& operator=(StorageGuard&&) = delete;
  StorageGuard(const StorageGuard&) = delete;
  ~StorageGuard();

 private:
  friend Result<StorageGuard> lock_trusted_device_storage();
  explicit StorageGuard(std::unique_lock<std::mutex> lock);

  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

Result<StorageGuard> lock_trusted_device_storage();

// A new generation in memory: fresh random generation, no records, the given scope.
Result<void> reset_grants(Grants& grants, const std::optional<Digest>& scope);
// Writes the grants into the settings file (and memory) and empties the legacy list.
Result<void> seal_grants(const Grants& grants);

// The stored grants, after revoking an unreadable store or migrating a legacy list; may save.
// The caller holds the storage lock.
Result<Grants> open_grants_store();

}  // namespace libkestrine::trusted_devices
