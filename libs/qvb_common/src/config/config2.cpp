#include "qvb_common/config/config2.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "config/config2_instance.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/password_security.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {
namespace {

namespace ps = password_security;

constexpr auto kThrottleInterval = std::chrono::seconds(30);

// Opens a sealed secret in place; true when the record should be stored again to seal a value
// that was found in clear.
bool open_secret(std::string& field) {
  auto opened = ps::decrypt_stored_value(field);
  field = std::move(opened.text);
  return opened.should_store;
}

// The record on disk whose trust fields and sealed texts the store keeps; nothing when the
// store must not write at all.
std::optional<Config2> read_disk_record(const std::filesystem::path& path) {
  auto disk = read_settings_file<Config2>(path);
  if (disk) return std::move(*disk);
  const auto& error = disk.error();
  if (error.is_not_found()) return Config2{};
  if (error.kind == SettingsFileErrorKind::BadData ||
      (error.kind == SettingsFileErrorKind::Read &&
       error.system_error == std::errc::illegal_byte_sequence)) {
    QVB_WARN_THROTTLED(kLogTarget, kThrottleInterval,
                       "Invalid configuration file; saving settings without trust credentials");
    return Config2{};
  }
  QVB_ERROR_THROTTLED(kLogTarget, kThrottleInterval, "Failed to read config2; skipping save: {}",
                      error.text());
  return std::nullopt;
}

}  // namespace

namespace detail {

Result<void> refuse_unsealable(std::string_view secret, std::string_view what,
                               std::string_view heading) {
  if (!ps::exceeds_stored_value_limit(secret)) return {};
  std::string error = fmt::format("The {} is longer than {} characters", what,
                                  ps::kMaxStoredValueChars);
  QVB_ERROR(kLogTarget, "{}: {}", heading, error);
  return fail(std::move(error));
}

void create_config2(Config2Instance& i) {
  std::unique_lock lock(i.mutex);
  if (i.created.load(std::memory_order_relaxed)) return;
  // Other first callers wait on the lock while the load (and its write-back) runs.
  i.value = load_config2();
  i.options_index.rebuild(i.value.options);
  i.created.store(true, std::memory_order_release);
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_config2{[] {
  auto& i = config2_instance();
  std::unique_lock lock(i.mutex);
  i.value = Config2{};
  i.options_index.rebuild(i.value.options);
  i.created = false;
}};
#endif

}  // namespace detail

Config2 load_config2() {
  Config2 record = load_settings_file<Config2>(config_file_path(kConfig2Suffix));
  bool store = false;
  if (record.socks) store = open_secret(record.socks->password) || store;
  store = open_secret(record.unlock_pin) || store;
  if (store) store_config2(record);
  return record;
}

void store_config2(const Config2& record) {
  Config2 copy = clone_config2(record);
  const auto path = config_file_path(kConfig2Suffix);
  auto disk = read_disk_record(path);
  if (!disk) return;

  if (disk->trusted_devices_v2 && !disk->trusted_devices_v2->is_text()) {
    QVB_WARN_THROTTLED(
        kLogTarget, kThrottleInterval,
        "Invalid trusted-device grants field; saving settings without V2 trust credentials");
    disk->trusted_devices_v2.reset();
  }
  copy.trusted_devices = disk->trusted_devices;
  copy.trusted_devices_v2 = disk->trusted_devices_v2;

  if (copy.socks) {
    const std::string stored = disk->socks ? disk->socks->password : std::string();
    copy.socks->password = ps::reuse_or_encrypt_stored_value(copy.socks->password, stored);
  }
  copy.unlock_pin = ps::reuse_or_encrypt_stored_value(copy.unlock_pin, disk->unlock_pin);

  store_settings_file(path, copy, kConfig2Suffix);
}

Config2 clone_config2(const Config2& record) { return record; }


Config2ReadLock::Config2ReadLock()
    : lock_(detail::ensure_config2_created().mutex),
      record_(&detail::config2_instance().value) {}

Config2WriteLock::Config2WriteLock()
    : lock_(detail::ensure_config2_created().mutex),
      record_(&detail::config2_instance().value) {}

Config2WriteLock::~Config2WriteLock() {
  detail::config2_instance().options_index.rebuild(record_->options);
}

}  // namespace qvb_common::config
