#include "ipc/handler.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <sodium.h>

#include "ipc/auth.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/config.h"
#include "trusted_devices/mod.h"

namespace libkestrine::ipc {

namespace net = boost::asio;
namespace config = qvb_common::config;
namespace td = trusted_devices;

namespace {

constexpr std::string_view kStockAppName = "Kestrine";

struct VoiceCallSlot {
  std::mutex mutex;
  std::optional<std::string> device;
};
VoiceCallSlot& voice_call_slot() {
  static VoiceCallSlot slot;
  return slot;
}

struct HideCmFlag {
  std::shared_mutex mutex;
  bool on = false;
};
HideCmFlag& hide_cm_flag() {
  static HideCmFlag flag;
  return flag;
}
bool hide_cm_server_flag() {
  auto& flag = hide_cm_flag();
  std::shared_lock lock(flag.mutex);
  return flag.on;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// Values of the read table; nothing where the table gives none.
std::optional<std::string> config_value(std::string_view name, bool may_see_secrets) {
  if (name == "id") return config::get_id();
  if (name == "salt") return config::get_salt();
  if (name == "unlock-pin") return config::get_unlock_pin();
  if (name == "hide_cm") {
    if (hide_cm_server_flag() || config::app_name() != kStockAppName) {
      return config::is_hide_cm_allowed() ? "true" : "false";
    }
    return std::nullopt;
  }
  if (name == "fingerprint") {
    if (!config::get_key_confirmed()) return std::nullopt;
    const auto pair = config::get_key_pair();
    return key_fingerprint(
        std::string_view(reinterpret_cast<const char*>(pair.public_key.data()), pair.public_key.size()));
  }
  if (name == "voice-call-input") return voice_call_input_device();
  if (name == "rendezvous_server") {
    return config::get_rendezvous_server() + "," + join(config::get_rendezvous_servers(), ",");
  }
  if (name == "rendezvous_servers") return join(config::get_rendezvous_servers(), ",");
  if (name == "permanent-password-set") return config::is_permanent_password_set() ? "Y" : "N";
  if (name == "permanent-password-is-preset") return config::is_permanent_password_preset() ? "Y" : "N";
  // The two secrets go only to the user who owns the channel, or root.
  if (name == "temporary-password") {
    if (!may_see_secrets) return std::nullopt;
    return config::get_temporary_password();
  }
  if (name == "permanent-password-storage-and-salt") {
    if (!may_see_secrets) return std::nullopt;
    auto [storage, salt] = config::get_permanent_password_storage_and_salt();
    return storage + "\n" + salt;
  }
  return std::nullopt;
}

Data config_answer(std::string name, std::optional<std::string> value) {
  return kind::Config{{std::move(name), std::move(value)}};
}

// "permanent-password": always answers "Y" or "N"; returns the updated-flag.
net::awaitable<bool> write_permanent_password(IpcConnection& connection, const std::string& value) {
  if (config::is_disable_change_permanent_password()) {
    QVB_WARN(kIpcTarget, "{}", kPasswordChangeDisabled);
    const Data answer = config_answer("permanent-password", "N");
    co_await send_answer(connection, answer);
    co_return false;
  }
  const bool differs = td::permanent_password_differs(value);
  auto op = td::detail::run_blocking<bool>(
      [value, differs] { return td::set_permanent_password_revoking_grants(value, differs); },
      "Permanent password change");
  auto stored = co_await std::move(op);
  bool updated = false;
  if (stored) {
    updated = *stored;
  } else {
    QVB_ERROR(kIpcTarget, "{}{}", kPasswordChangeRejected, stored.error().text());
  }
  const Data answer = config_answer("permanent-password", updated ? "Y" : "N");
  co_await send_answer(connection, answer);
  co_return updated;
}

// A write; returns whether the branch reached its end with the updated-flag still set.
net::awaitable<bool> write_config(IpcConnection& connection, const std::string& name, const std::string& value) {
  if (name == "id") {
    if (value.empty()) {
      QVB_WARN(kIpcTarget, "{}", kIgnoringEmptyId);
      co_return false;
    }
    config::set_key_confirmed(false);
    co_return config::set_id(value).has_value();
  }
  if (name == "salt") {
    const bool changed = value != config::get_permanent_password_storage_and_salt().second;
    auto op = td::detail::run_blocking<void>(
        [value, changed] { return td::set_salt_revoking_grants(value, changed); }, "Salt change");
    auto result = co_await std::move(op);
    if (!result) {
      const Data answer = kind::SecurityConfigError{result.error().text()};
      co_await send_answer(connection, answer);
      co_return false;
    }
    co_return true;
  }
  if (name == "unlock-pin") co_return config::set_unlock_pin(value).has_value();
  if (name == "voice-call-input") {
    set_voice_call_input_device(value);
    co_return true;
  }
  if (name == "temporary-password") {
    config::update_temporary_password();
    co_return true;
  }
  if (name == "permanent-password") {
    auto op = write_permanent_password(connection, value);
    co_return co_await std::move(op);
  }
  co_return false;
}

bool is_written_name(std::string_view name) {
  return name == "id" || name == "salt" || name == "unlock-pin" || name == "voice-call-input" ||
         name == "temporary-password" || name == "permanent-password";
}

std::string debug_text(const qvb_common::IoError& e) {
  std::string text = fmt::format("IoError {{ kind: {}, message: \"{}\"", qvb_common::to_string(e.kind), e.text);
  if (e.code) text += fmt::format(", code: {}", e.code.value());
  return text + " }";
}

}  // namespace

net::awaitable<void> send_answer(IpcConnection& connection, const Data& answer, std::source_location where) {
  auto sent = co_await ipc_send(connection, answer);
  if (!sent) {
    QVB_DEBUG(kIpcTarget, "{}, {}:{}:{}:{}", debug_text(sent.error()), kIpcTarget, where.file_name(), where.line(),
              where.column());
  }
}

std::string key_fingerprint(std::string_view public_key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t digits = 0;
  for (unsigned char byte : public_key) {
    for (unsigned char nibble : {static_cast<unsigned char>(byte >> 4), static_cast<unsigned char>(byte & 0xF)}) {
      if (digits && digits % 4 == 0) out += ' ';
      out += kHex[nibble];
      ++digits;
    }
  }
  return out;
}

std::optional<std::string> voice_call_input_device() {
  auto& slot = voice_call_slot();
  std::lock_guard lock(slot.mutex);
  return slot.device;
}

void set_voice_call_input_device(std::string device) {
  {
    auto& slot = voice_call_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.device == device) return;
    slot.device = std::move(device);
  }
  QVB_INFO(kAudioServiceTarget, "{}", kAudioRestart);
  audio_service_restart_flag().store(true);
}

std::atomic<bool>& audio_service_restart_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void set_hide_cm_server_flag(bool on) {
  auto& flag = hide_cm_flag();
  std::unique_lock lock(flag.mutex);
  flag.on = on;
}

net::awaitable<void> handle_config_request(IpcConnection& connection, std::string name,
                                           std::optional<std::string> value) {
  if (!value) {
    auto found = config_value(name, may_receive_secrets(connection.peer()));
    const Data answer = config_answer(std::move(name), std::move(found));
    co_await send_answer(connection, answer);
    co_return;
  }
  if (!is_written_name(name)) co_return;
  auto op = write_config(connection, name, *value);
  if (co_await std::move(op)) QVB_INFO(kIpcTarget, "{} updated", name);
}

net::awaitable<void> handle_sync_config(IpcConnection& connection, std::optional<ConfigPair> pair) {
  if (pair) {
    auto op = td::detail::run_blocking<void>(
        [records = std::move(*pair)]() mutable {
          return td::apply_synced_config(std::move(records.config), std::move(records.config2));
        },
        "Configuration sync");
    auto applied = co_await std::move(op);
    const Data answer = applied ? Data(kind::SyncConfig{}) : Data(kind::SecurityConfigError{applied.error().text()});
    co_await send_answer(connection, answer);
    co_return;
  }
  auto op = td::detail::run_blocking<config::Config2>([] { return td::read_config2_for_sync(); },
                                                      "Configuration read");
  auto config2 = co_await std::move(op);
  const Data answer = config2 ? Data(kind::SyncConfig{ConfigPair{config::get_config(), std::move(*config2), {}}})
                              : Data(kind::SecurityConfigError{config2.error().text()});
  co_await send_answer(connection, answer);
}

net::awaitable<void> handle_unfilled_branch(IpcConnection&, Data) { co_return; }

net::awaitable<void> handle_ipc_data(IpcConnection& connection, Data request) {
  switch (request.index()) {
    case kind::Config::kIndex: {
      auto& [name, value] = std::get<kind::Config>(request).c;
      auto op = handle_config_request(connection, std::move(name), std::move(value));
      co_await std::move(op);
      co_return;
    }
    case kind::SyncConfig::kIndex: {
      auto op = handle_sync_config(connection, std::move(std::get<kind::SyncConfig>(request).c));
      co_await std::move(op);
      co_return;
    }
    case kind::TrustedDeviceManagement::kIndex: {
      auto op = td::detail::run_blocking<Outcome<TrustedDeviceReply>>(
          [command = std::move(std::get<kind::TrustedDeviceManagement>(request).c)]()
              -> td::Result<Outcome<TrustedDeviceReply>> { return td::run_trusted_device_management(command); },
          "Trusted-device management");
      auto reply = co_await std::move(op);
      Outcome<TrustedDeviceReply> outcome =
          reply ? std::move(*reply) : Outcome<TrustedDeviceReply>(qvb_common::fail(reply.error().text()));
      const Data answer = kind::TrustedDeviceResponse{std::move(outcome)};
      co_await send_answer(connection, answer);
      co_return;
    }
    // Options, proxy and configuration sync; status queries and session bookkeeping; close and
    // switch sides.
    case kind::Options::kIndex:
    case kind::Socks::kIndex:
    case kind::SocksWs::kIndex:
    case kind::SystemInfo::kIndex:
    case kind::ClickTime::kIndex:
    case kind::MouseMoveTime::kIndex:
    case kind::OnlineStatus::kIndex:
    case kind::NatType::kIndex:
    case kind::ConfirmedKey::kIndex:
    case kind::TestRendezvousServer::kIndex:
    case kind::Deployed::kIndex:
    case kind::CheckHwcodec::kIndex:
    case kind::VideoConnCount::kIndex:
    case kind::WaylandScreencastRestoreToken::kIndex:
    case kind::HwCodecConfig::kIndex:
    case kind::InstallOption::kIndex:
    case kind::ControllingSessionCount::kIndex:
    case kind::HasNoActiveConns::kIndex:
    case kind::ControlPermissionsRemoteModify::kIndex:
    case kind::Close::kIndex:
    case kind::SwitchSidesRequest::kIndex:
    case kind::SwitchSidesUuid::kIndex:
    {
      auto op = handle_unfilled_branch(connection, std::move(request));
      co_await std::move(op);
      co_return;
    }
    default:
      // Every other kind is not a request: dropped without answer or log line.
      co_return;
  }
}

}  // namespace libkestrine::ipc
