#pragma once
// How long grants stay valid and which ones the store keeps, and the policy task that applies
// an option update together with its consequences for the grants.
//
// The expiry rules work in memory on a Grants value and a given time; saving is the caller's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "qvb_common/config/option_maps.h"
#include "trusted_devices/storage.h"

namespace libkestrine::trusted_devices {

using qvb_common::config::OptionValues;

inline constexpr std::uint32_t kDefaultExpirationDays = 90;
inline constexpr std::int64_t kDayMs = 86400000;
// Non-legacy records kept by pruning.
inline constexpr std::size_t kMaxGrants = 128;

inline constexpr std::string_view kExpirationDaysKey = "trusted-device-expiration-days";
inline constexpr std::string_view kTwoFactorKey = "2fa";
inline constexpr std::string_view kEnableTrustedDevicesKey = "enable-trusted-devices";

// 0, 1, 7, 30 or 90; an absent or empty value gives 90, anything else 90 and a warning.
std::uint32_t trusted_device_expiration_days(const OptionValues& options);

// now + days, saturating at the largest time.
std::int64_t expiration_deadline(std::int64_t now, std::uint32_t days);

// Drops inactive records, orders the rest by time (stable) and keeps at most 128 non-legacy
// ones, the newest. True when the number of records changed.
bool prune_grants(Grants& grants, std::int64_t now);
// Prunes, then shortens expiries beyond the period to it (or, for a period of 0, makes every
// expiring record never expire). True when anything changed.
bool apply_expiration_days(Grants& grants, std::uint32_t days, std::int64_t now);

// The active records in order, the first of each record id only.
class ActiveDevices {
 public:
  ActiveDevices(const Grants& grants, std::int64_t now) : grants_(grants), now_(now) {}
  // The next record and its id, or nothing at the end.
  std::optional<std::pair<const Record*, Digest>> next_active_device();

 private:
  const Grants& grants_;
  std::int64_t now_;
  std::size_t next_ = 0;
  std::set<Digest> seen_;
};

// Whether `2fa` or `enable-trusted-devices` differs in presence or value.
bool trust_options_changed(const OptionValues& current, const OptionValues& next);

// Stores the new option map and revokes, re-scopes or re-dates the grants as the change needs.
// Runs on a blocking worker thread.
Result<void> apply_trusted_device_policy(OptionValues options, bool trust_changed);

}  // namespace libkestrine::trusted_devices
