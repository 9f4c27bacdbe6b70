#include "trusted_devices/config.h"

#include <sodium.h>

#include "qvb_common/config/options.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/config/trust_fields.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/policy.h"
#include "trusted_devices/storage.h"

namespace libkestrine::trusted_devices {
namespace {

namespace cfg = qvb_common::config;
using qvb_common::fail;

// A new generation with the given scope, saved.
Result<void> save_new_generation(const std::optional<Digest>& scope) {
  Grants grants;
  if (auto reset = reset_grants(grants, scope); !reset) return reset;
  return seal_grants(grants);
}

}  // namespace

OptionValues effective_options(const OptionValues& options) {
  OptionValues out = cfg::copy_of(cfg::OptionMap::default_settings);
  for (const auto& [key, value] : options) out[key] = value;
  for (auto& [key, value] : cfg::copy_of(cfg::OptionMap::override_settings))
    out[key] = std::move(value);
  return out;
}

Result<bool> grants_present() {
  auto has_grants = cfg::disk_config2_has_grants();
  if (!has_grants) return fail(error(has_grants.error()));
  if (*has_grants) return true;
  auto fields = cfg::read_disk_trusted_devices_v2();
  if (!fields) return fail(error(fields.error()));
  return !fields->trusted_devices.empty();
}

Result<void> sync_check() {
  {
    auto guard = lock_trusted_device_storage();
    if (!guard) return fail(guard.error());
    auto present = grants_present();
    if (!present) return fail(present.error());
    if (!*present) return {};
  }
  // Advisory: the decisive steps look for grants again under the lock.
  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  return {};
}

Result<void> change_revoking_grants(const std::function<void()>& change) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  auto present = grants_present();
  if (!present) return fail(present.error());
  if (!*present) {
    change();
    return {};
  }
  if (auto revoked = save_new_generation(std::nullopt); !revoked) return revoked;
  change();
  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  return save_new_generation(settings->scope);
}

boost::asio::awaitable<Result<void>> schedule_trusted_device_policy(OptionValues options) {
  const bool trust_changed = trust_options_changed(cfg::get_options(), effective_options(options));
  auto task = [options = std::move(options), trust_changed]() mutable {
    return apply_trusted_device_policy(std::move(options), trust_changed);
  };
  auto op = detail::run_blocking<void>(std::move(task), "Trusted-device policy task");
  co_return co_await std::move(op);
}

Result<bool> set_permanent_password_revoking_grants(std::string_view password, bool differs) {
  if (differs) {
    if (auto in_sync = sync_check(); !in_sync) return fail(in_sync.error());
  }
  if (!permanent_password_differs(password)) return cfg::set_permanent_password(password);
  bool stored = false;
  auto changed = change_revoking_grants([&] { stored = cfg::set_permanent_password(password); });
  if (!changed) return fail(changed.error());
  return stored;
}

Result<void> set_salt_revoking_grants(std::string salt, bool differs) {
  if (differs) {
    if (auto in_sync = sync_check(); !in_sync) return in_sync;
  }
  auto [stored, current_salt] = cfg::get_permanent_password_storage_and_salt();
  sodium_memzero(stored.data(), stored.size());
  // set_salt's own refusal (while a hash depends on the salt) is only logged there.
  if (salt == current_salt) {
    cfg::set_salt(std::move(salt));
    return {};
  }
  return change_revoking_grants([&] { cfg::set_salt(std::move(salt)); });
}

Result<void> apply_synced_config(cfg::Config config, cfg::Config2 config2) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  cfg::set_config(std::move(config));
  // The file keeps its trust fields here; they follow only once the settings agree.
  cfg::set_config2(config2);
  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  if (auto written = cfg::update_config2_trust_fields(config2); !written)
    return fail(error(written.error()));
  return {};
}

Result<cfg::Config2> read_config2_for_sync() {
  cfg::Config2ReadLock held;
  auto disk = cfg::read_config2_file(cfg::config_file_path(cfg::kConfig2Suffix));
  if (!disk) return fail(error(disk.error()));
  cfg::Config2 copy = held.record();
  copy.trusted_devices = std::move(disk->trusted_devices);
  copy.trusted_devices_v2 = std::move(disk->trusted_devices_v2);
  return copy;
}

}  // namespace libkestrine::trusted_devices
