#include "trusted_devices/management.h"

#include <algorithm>
#include <chrono>

#include "qvb_common/json/json_writer.h"
#include "qvb_common/log/log_throttle.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/clock.h"
#include "trusted_devices/config.h"
#include "trusted_devices/mod.h"
#include "trusted_devices/policy.h"

namespace libkestrine::trusted_devices {
namespace {

namespace qj = qvb_common::json;
using qvb_common::fail;

bool contains(std::span<const Digest> ids, const Digest& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void write_device(std::string& out, const Record& record, const Digest& id) {
  qj::ObjectWriter w = qj::write_json_object_begin(out);
  qj::write_json_member_key(w, "expires_at");
  if (record.info.expires_at) qj::write_json_i64(out, *record.info.expires_at);
  else out.append("null");
  qj::write_json_field_string(w, "id", record.info.id);
  qj::write_json_field_string(w, "name", record.info.name);
  qj::write_json_field_string(w, "platform", record.info.platform);
  qj::write_json_member_key(w, "record_id");
  qj::write_json_device_id(out, id);
  qj::write_json_field_i64(w, "time", record.info.time);
  qj::write_json_object_end(w);
}

}  // namespace

std::string write_device_list_json(const Grants& grants, std::int64_t now) {
  std::string out = "{\"devices\":[";
  ActiveDevices devices(grants, now);
  bool first = true;
  while (auto next = devices.next_active_device()) {
    if (!first) out.push_back(',');
    first = false;
    write_device(out, *next->first, next->second);
  }
  out.append("]}");
  return out;
}

Result<std::string> list_trusted_devices() {
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  auto present = grants_present();
  if (!present) return fail(present.error());
  if (!*present) return write_device_list_json(Grants{}, 0);
  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  auto grants = load_current_grants(settings->scope);
  if (!grants) return fail(grants.error());
  return write_device_list_json(*grants, now_ms());
}

Result<void> clear_trusted_devices() {
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  auto present = grants_present();
  if (!present) return fail(present.error());
  if (!*present) return {};
  std::optional<Digest> scope;
  if (auto settings = read_trusted_device_auth_settings()) {
    scope = settings->scope;
  } else {
    QVB_WARN_THROTTLED(kLogTarget, std::chrono::seconds(30), "{}{}", text::kClearWithoutScope,
                       settings.error().text());
  }
  Grants grants;
  if (auto reset = reset_grants(grants, scope); !reset) return reset;
  return seal_grants(grants);
}

Result<void> remove_trusted_devices(std::span<const Digest> ids) {
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  auto grants = open_grants_store();
  if (!grants) return fail(grants.error());
  const auto removed = std::erase_if(
      grants->records, [&](const Record& record) { return contains(ids, record_id(record)); });
  if (removed == 0) return {};
  return seal_grants(*grants);
}

Result<void> renew_trusted_devices(std::span<const Digest> ids) {
  if (ids.empty()) return fail(error(text::kSelectDevice));
  auto guard = lock_trusted_device_storage();
  if (!guard) return fail(guard.error());
  auto settings = read_trusted_device_auth_settings();
  if (!settings) return fail(settings.error());
  if (!settings->enabled || settings->two_factor.empty()) return fail(error(text::kRequireTwoFactor));
  if (settings->expiration_days == 0) return fail(error(text::kNeverExpire));
  auto grants = load_current_grants(settings->scope);
  if (!grants) return fail(grants.error());

  const std::int64_t now = now_ms();
  for (const Digest& id : ids) {
    const bool active = std::any_of(grants->records.begin(), grants->records.end(), [&](auto& r) {
      return is_active(r.info, now) && record_id(r) == id;
    });
    if (!active) return fail(error(text::kExpiredOrRevoked));
  }
  const std::int64_t deadline = expiration_deadline(now, settings->expiration_days);
  for (auto& record : grants->records) {
    if (contains(ids, record_id(record))) record.info.expires_at = deadline;
  }
  return seal_grants(*grants);
}

}  // namespace libkestrine::trusted_devices
