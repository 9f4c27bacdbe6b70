#include "trusted_devices/storage.h"

#include <sodium.h>

#include <atomic>
#include <exception>

#include "qvb_common/config/trust_fields.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/password_security.h"
#include "qvb_common/testing/reset_hooks.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/clock.h"
#include "trusted_devices/grants_json.h"
#include "trusted_devices/policy.h"

namespace libkestrine::trusted_devices {
namespace {

namespace ps = qvb_common::password_security;
using qvb_common::fail;

constexpr std::string_view kStoredPrefix = "00";
// Migrated legacy devices without an expiry keep their old default of 90 days.
constexpr std::int64_t kLegacyDefaultValidityMs = 7776000000;

struct StorageLock {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};

StorageLock& storage_lock() {
  static StorageLock lock;
  return lock;
}

#ifdef KESTRINE_TEST_HOOKS
const qvb_common::testing::ResetHook reset_storage_lock{
    [] { storage_lock().poisoned.store(false); }};
#endif

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kMaxTime : sum;
}

// The JSON text inside a stored grants text, or the reason it cannot be had.
Result<Grants> decode_stored_grants(std::string_view stored) {
  if (stored.size() < kStoredPrefix.size() || !stored.starts_with(kStoredPrefix))
    return fail(error(text::kInvalidEncrypted));
  auto sealed = ps::decode_base64(stored.substr(kStoredPrefix.size()));
  if (!sealed) return fail(error(text::kInvalidEncrypted));
  auto opened = ps::machine_key_crypt(*sealed, ps::CryptDirection::Open);
  if (!opened) return fail(error(text::kDecrypt));
  const std::string_view json(reinterpret_cast<const char*>(opened->data()), opened->size());
  auto grants = read_grants_json(json);
  sodium_memzero(opened->data(), opened->size());
  if (!grants) return fail(error(text::kInvalidGrants));
  return std::move(*grants);
}

// An unreadable store is never read as something wider: it is logged and emptied.
Result<Grants> revoke_unreadable(const Error& why) {
  QVB_WARN_THROTTLED(kStorageLogTarget, std::chrono::seconds(30), "{}{}",
                     text::kRevokingUnreadable, why.text());
  if (auto emptied = qvb_common::config::set_disk_trusted_devices_v2(""); !emptied)
    return fail(error(emptied.error()));
  return Grants{};
}

// Appends the active legacy devices as legacy records, then applies the configured period.
Result<void> migrate_legacy(Grants& grants, std::string_view legacy_text,
                            std::uint32_t expiration_days) {
  auto opened = ps::decrypt_stored_value(legacy_text);
  if (!opened.opened || !legacy_text.starts_with(kStoredPrefix))
    return fail(error(text::kDecryptLegacy));
  auto devices = read_legacy_devices_json(opened.text);
  sodium_memzero(opened.text.data(), opened.text.size());
  if (!devices) return fail(error(text::kInvalidLegacy));

  const std::int64_t now = now_ms();
  for (auto& device : *devices) {
    auto origin = legacy_device_origin(device.hwid, device.info.id, device.info.name,
                                       device.info.platform);
    if (!origin) continue;
    DeviceInfo info = std::move(device.info);
    if (!info.expires_at) info.expires_at = saturating_add(info.time, kLegacyDefaultValidityMs);
    if (!is_active(info, now)) continue;
    const Digest id = sha256(*origin);
    const bool known = std::any_of(grants.records.begin(), grants.records.end(),
                                   [&](const Record& r) { return record_id(r) == id; });
    if (known) continue;
    grants.records.push_back(Record{*origin, std::move(info), true, std::nullopt});
  }
  apply_expiration_days(grants, expiration_days, now);
  return {};
}

}  // namespace

Digest sha256(std::string_view bytes) {
  Digest out;
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return out;
}

Digest sha256(const Digest& bytes) {
  return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool digests_equal(const Digest& a, const Digest& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Digest record_id(const Record& record) { return sha256(record.origin.value_or(record.verifier)); }

bool is_active(const DeviceInfo& info, std::int64_t now) {
  return info.time <= now && info.expires_at && (*info.expires_at == 0 || *info.expires_at > now);
}

// ---- storage lock -----------------------------------------------------------------------------

StorageGuard::StorageGuard(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

StorageGuard::StorageGuard(StorageGuard&& other) noexcept
    : lock_(std::move(other.lock_)), exceptions_at_start_(other.exceptions_at_start_) {}

StorageGuard::~StorageGuard() {
  // Unwinding past a holder means an operation ended half-done: later ones must not trust the
  // store's state.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_)
    storage_lock().poisoned.store(true);
}

Result<StorageGuard> lock_trusted_device_storage() {
  auto& state = storage_lock();
  std::unique_lock lock(state.mutex);
  if (state.poisoned.load()) return fail(error(text::kLockPoisoned));
  return StorageGuard(std::move(lock));
}

// ---- generations and saving -------------------------------------------------------------------

Result<void> reset_grants(Grants& grants, const std::optional<Digest>& scope) {
  if (sodium_init() < 0) return fail(error(text::kRandomInit));
  randombytes_buf(grants.generation.data(), grants.generation.size());
  grants.records.clear();
  grants.scope = scope;
  return {};
}

Result<void> seal_grants(const Grants& grants) {
  std::string json = write_grants_json(grants);
  auto sealed = ps::machine_key_crypt(bytes_of(json), ps::CryptDirection::Seal);
  sodium_memzero(json.data(), json.size());
  if (!sealed) return fail(error(text::kEncrypt));
  const std::string stored = std::string(kStoredPrefix) + ps::encode_base64(*sealed);
  if (auto saved = qvb_common::config::set_disk_trusted_devices_v2(stored); !saved)
    return fail(error(saved.error()));
  return {};
}

// ---- opening ----------------------------------------------------------------------------------

Result<Grants> open_grants_store() {
  auto fields = qvb_common::config::read_disk_trusted_devices_v2();
  if (!fields) return fail(error(fields.error()));

  const bool stored_empty = fields->trusted_devices_v2.empty();
  Grants grants;
  if (!stored_empty) {
    auto decoded = decode_stored_grants(fields->trusted_devices_v2);
    // A legacy list beside an unreadable store goes with it.
    if (!decoded) return revoke_unreadable(decoded.error());
    grants = std::move(*decoded);
  }
  if (fields->trusted_devices.empty()) return grants;

  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  if (stored_empty) {
    if (auto reset = reset_grants(grants, settings->scope); !reset) return fail(reset.error());
  }
  if (grants.scope && digests_equal(*grants.scope, settings->scope)) {
    if (auto migrated = migrate_legacy(grants, fields->trusted_devices, settings->expiration_days);
        !migrated)
      return fail(migrated.error());
  }
  // Saving also drops a legacy list that was not migrated.
  if (auto saved = seal_grants(grants); !saved) return fail(saved.error());
  return grants;
}

}  // namespace libkestrine::trusted_devices
