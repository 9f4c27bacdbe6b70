#include "trusted_devices/mod.h"

#include <type_traits>

#include "trusted_devices/clock.h"
#include "trusted_devices/config.h"
#include "trusted_devices/management.h"
#include "trusted_devices/policy.h"

namespace libkestrine::trusted_devices {
namespace {

using qvb_common::fail;
namespace command = ipc::trusted_device_command;
namespace reply = ipc::trusted_device_reply;

ipc::Outcome<ipc::TrustedDeviceReply> done_or_text(const Result<void>& result) {
  if (!result) return fail(result.error().text());
  return reply::Done{};
}

}  // namespace

Result<Grants> load_current_grants(const Digest& scope) {
  // Opening first: a revocation or migration it does is what the checks below see.
  auto grants = open_grants_store();
  if (!grants) return grants;
  auto present = grants_present();
  if (!present) return fail(present.error());
  if (!*present) {
    if (auto reset = reset_grants(*grants, scope); !reset) return fail(reset.error());
    if (auto saved = seal_grants(*grants); !saved) return fail(saved.error());
  } else if (!grants->scope || !digests_equal(*grants->scope, scope)) {
    return fail(error(text::kGrantsOutOfSync));
  }
  if (prune_grants(*grants, now_ms())) {
    if (auto saved = seal_grants(*grants); !saved) return fail(saved.error());
  }
  return grants;
}

ipc::Outcome<ipc::TrustedDeviceReply> run_trusted_device_management(
    const ipc::TrustedDeviceCommand& command) {
  return std::visit(
      [](const auto& c) -> ipc::Outcome<ipc::TrustedDeviceReply> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::List>) {
          auto devices = list_trusted_devices();
          if (!devices) return fail(devices.error().text());
          return reply::Devices{std::move(*devices)};
        } else if constexpr (std::is_same_v<C, command::Clear>) {
          return done_or_text(clear_trusted_devices());
        } else if constexpr (std::is_same_v<C, command::Remove>) {
          return done_or_text(remove_trusted_devices(c.c));
        } else {
          return done_or_text(renew_trusted_devices(c.c));
        }
      },
      command);
}

}  // namespace libkestrine::trusted_devices
