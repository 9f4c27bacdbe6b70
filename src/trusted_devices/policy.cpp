#include "trusted_devices/policy.h"

#include <algorithm>
#include <chrono>

#include "qvb_common/config/options.h"
#include "qvb_common/log/log_throttle.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/clock.h"
#include "trusted_devices/config.h"

namespace libkestrine::trusted_devices {
namespace {

using qvb_common::fail;
namespace cfg = qvb_common::config;

constexpr auto kWarningInterval = std::chrono::seconds(30);

// The storage-locked half of a period change: re-dates grants of the current scope, then stores
// the options; grants of another scope are left for the loader to report.
Result<void> apply_period_change(OptionValues options, const OptionValues& next_effective) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  auto present = grants_present();
  if (!present) return fail(present.error());
  if (!*present) {
    cfg::set_options(std::move(options));
    return {};
  }
  const std::int64_t now = now_ms();
  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  auto grants = open_grants_store();
  if (!grants) return fail(grants.error());
  if (!grants->scope || !digests_equal(*grants->scope, settings->scope)) {
    QVB_WARN_THROTTLED(kPolicyLogTarget, kWarningInterval, "{}", text::kPolicyOutOfSync);
    cfg::set_options(std::move(options));
    return {};
  }
  apply_expiration_days(*grants, trusted_device_expiration_days(next_effective), now);
  if (auto saved = seal_grants(*grants); !saved) return fail(saved.error());
  cfg::set_options(std::move(options));
  return {};
}

}  // namespace

std::uint32_t trusted_device_expiration_days(const OptionValues& options) {
  auto it = options.find(std::string(kExpirationDaysKey));
  if (it == options.end() || it->second.empty()) return kDefaultExpirationDays;
  for (std::uint32_t days : {0u, 1u, 7u, 30u, 90u}) {
    if (it->second == std::to_string(days)) return days;
  }
  QVB_WARN_THROTTLED(kPolicyLogTarget, kWarningInterval, "{}{} days", text::kInvalidPeriod,
                     kDefaultExpirationDays);
  return kDefaultExpirationDays;
}

std::int64_t expiration_deadline(std::int64_t now, std::uint32_t days) {
  std::int64_t deadline;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(days), kDayMs, &deadline) ||
      __builtin_add_overflow(now, deadline, &deadline))
    return kMaxTime;
  return deadline;
}

bool prune_grants(Grants& grants, std::int64_t now) {
  auto& records = grants.records;
  const std::size_t before = records.size();
  std::erase_if(records, [now](const Record& r) { return !is_active(r.info, now); });
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.info.time < b.info.time; });
  std::size_t non_legacy =
      std::count_if(records.begin(), records.end(), [](const Record& r) { return !r.legacy; });
  if (non_legacy > kMaxGrants) {
    std::size_t excess = non_legacy - kMaxGrants;
    std::erase_if(records, [&excess](const Record& r) {
      if (r.legacy || excess == 0) return false;
      --excess;
      return true;
    });
  }
  return records.size() != before;
}

bool apply_expiration_days(Grants& grants, std::uint32_t days, std::int64_t now) {
  bool changed = prune_grants(grants, now);
  const std::int64_t deadline = expiration_deadline(now, days);
  for (auto& record : grants.records) {
    auto& expires_at = record.info.expires_at;
    if (!expires_at) continue;
    std::int64_t wanted = *expires_at;
    if (days == 0) wanted = 0;
    else if (*expires_at == 0 || *expires_at >= deadline) wanted = deadline;
    if (wanted != *expires_at) {
      expires_at = wanted;
      changed = true;
    }
  }
  return changed;
}

std::optional<std::pair<const Record*, Digest>> ActiveDevices::next_active_device() {
  while (next_ < grants_.records.size()) {
    const Record& record = grants_.records[next_++];
    if (!is_active(record.info, now_)) continue;
    Digest id = record_id(record);
    if (!seen_.insert(id).second) continue;
    return std::make_pair(&record, id);
  }
  return std::nullopt;
}

bool trust_options_changed(const OptionValues& current, const OptionValues& next) {
  for (std::string_view key : {kTwoFactorKey, kEnableTrustedDevicesKey}) {
    auto a = current.find(std::string(key));
    auto b = next.find(std::string(key));
    const bool in_a = a != current.end();
    const bool in_b = b != next.end();
    if (in_a != in_b) return true;
    if (in_a && a->second != b->second) return true;
  }
  return false;
}

Result<void> apply_trusted_device_policy(OptionValues options, bool trust_changed) {
  if (trust_changed) {
    if (auto in_sync = sync_check(); !in_sync) return fail(in_sync.error());
  }
  const OptionValues next = effective_options(options);
  const OptionValues current = cfg::get_options();

  if (trust_options_changed(current, next))
    return change_revoking_grants([&] { cfg::set_options(std::move(options)); });
  if (trusted_device_expiration_days(current) == trusted_device_expiration_days(next)) {
    cfg::set_options(std::move(options));
    return {};
  }
  return apply_period_change(std::move(options), next);
}

}  // namespace libkestrine::trusted_devices
