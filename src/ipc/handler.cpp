#include "ipc/handler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "ipc/auth.h"
#include "ipc/session_state.h"
#include "ipc/side_effects.h"
#include "ipc/switch_sides.h"
#include "pixmill/common/hwcodec_store.h"
#include "platform/service_main.h"
#include "privacy_mode/privacy_mode.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/local_prefs.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/config/permanent_password.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/text/utf8.h"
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

// Runs `work` on a blocking thread and waits for it; a failure there is only logged.
net::awaitable<void> off_the_runtime(std::function<void()> work, std::string_view what) {
  auto op = td::detail::run_blocking<void>(
      [work = std::move(work)]() -> td::Result<void> {
        work();
        return {};
      },
      what);
  auto done = co_await std::move(op);
  if (!done) QVB_DEBUG(kIpcTarget, "{}", done.error().text());
}

// Runs `work` on a thread of its own and waits for it without blocking the runtime. Used on the
// way out of the process, where the blocking pool may be busy; a thread that cannot be made
// skips the work.
net::awaitable<void> on_own_thread(std::function<void()> work) {
  auto executor = co_await net::this_coro::executor;
  auto op = net::async_initiate<decltype(net::use_awaitable), void()>(
      [&work, executor](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [waiting, executor] { net::post(executor, std::move(*waiting)); };
        try {
          std::thread([work = std::move(work), resume] {
            work();
            resume();
          }).detach();
        } catch (const std::system_error&) {
          resume();
        }
      },
      net::use_awaitable);
  co_await std::move(op);
}

net::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  boost::system::error_code ec;
  co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
}

std::string utf8_or_empty(std::string text) { return qvb_common::text::is_valid_utf8(text) ? text : std::string(); }

// ---- options, proxy and configuration sync ---------------------------------------------------

net::awaitable<void> handle_options(IpcConnection& connection, kind::Options::Content map) {
  if (!map) {
    const auto options = config::get_options();
    const Data answer = kind::Options{std::unordered_map<std::string, std::string>(options.begin(), options.end())};
    co_await send_answer(connection, answer);
    co_return;
  }
  auto& effects = handler_effects();
  auto snapshot = options_snapshot();
  const bool before = uses_direct_transport();
  if (auto it = map->find(std::string(privacy_mode::kImplKeyOption)); it != map->end()) {
    auto op = off_the_runtime([switch_impl = effects.switch_privacy_impl, key = it->second] { switch_impl(key); },
                              "Privacy-mode switch");
    co_await std::move(op);
  }
  auto policy = td::schedule_trusted_device_policy(config::OptionValues(map->begin(), map->end()));
  auto stored = co_await std::move(policy);
  const Data answer = stored ? Data(kind::Options{}) : Data(kind::SecurityConfigError{stored.error().text()});
  co_await send_answer(connection, answer);
  effects.test_nat_type(before);
  apply_options_side_effects(std::move(snapshot));
}

net::awaitable<void> handle_socks(IpcConnection& connection, kind::Socks::Content socks) {
  if (!socks) {
    const Data answer = kind::Socks{config::get_socks()};
    co_await send_answer(connection, answer);
    co_return;
  }
  const bool before = uses_direct_transport();
  // A failed store is logged by the store.
  if (socks->proxy.empty()) {
    (void)config::set_socks(std::nullopt);
  } else {
    (void)config::set_socks(std::move(*socks));
  }
  restart_rendezvous_mediator();
  QVB_INFO(kIpcTarget, "{}", kSocksUpdated);
  handler_effects().test_nat_type(before);
}

// ---- status queries and session bookkeeping ------------------------------------------------

Data system_info() {
  return kind::SystemInfo{"log_path: " + utf8_or_empty(config::log_dir()) +
                          ", config: " + utf8_or_empty(config::config_file_path("").string()) +
                          ", username: " + platform::current_username()};
}

Data confirmed_key(IpcConnection& connection) {
  // The secret key goes only to the user who owns the channel, or root.
  if (!config::get_key_confirmed() || !may_receive_secrets(connection.peer())) return kind::ConfirmedKey{};
  auto pair = config::get_key_pair();
  return kind::ConfirmedKey{std::pair{Bytes(pair.secret_key.begin(), pair.secret_key.end()), pair.public_key}};
}

net::awaitable<void> handle_hwcodec_config(IpcConnection& connection, kind::HwCodecConfig::Content text) {
  namespace hw = pixmill::common::hwcodec;
  if (text) {
    // A rejected text is logged by the store, which keeps what it had.
    (void)hw::set_hwcodec_config(*text);
    co_return;
  }
  const auto stored = hw::get_hwcodec_config();
  const Data answer = kind::HwCodecConfig{stored ? std::optional(hw::hwcodec_config_to_json(*stored)) : std::nullopt};
  co_await send_answer(connection, answer);
}

net::awaitable<void> handle_restore_token(IpcConnection& connection, std::string key, const std::string& action) {
  if (action == "get") {
    std::string value = config::get_local_option_with_defaults(key);
    const Data answer = kind::WaylandScreencastRestoreToken{{std::move(key), std::move(value)}};
    co_await send_answer(connection, answer);
  } else if (action == "clear") {
    config::set_local_option(key, "");
    const Data answer = kind::WaylandScreencastRestoreToken{{std::move(key), std::string()}};
    co_await send_answer(connection, answer);
  }
}

net::awaitable<void> handle_trusted_device_management(IpcConnection& connection, TrustedDeviceCommand command) {
  auto op = td::detail::run_blocking<Outcome<TrustedDeviceReply>>(
      [command = std::move(command)]() -> td::Result<Outcome<TrustedDeviceReply>> {
        return td::run_trusted_device_management(command);
      },
      "Trusted-device management");
  auto reply = co_await std::move(op);
  Outcome<TrustedDeviceReply> outcome =
      reply ? std::move(*reply) : Outcome<TrustedDeviceReply>(qvb_common::fail(reply.error().text()));
  const Data answer = kind::TrustedDeviceResponse{std::move(outcome)};
  co_await send_answer(connection, answer);
}

// ---- close and switch sides ------------------------------------------------------------------

net::awaitable<void> handle_close() {
  QVB_INFO(kIpcTarget, "{}", kReceiveClose);
  auto& effects = handler_effects();
  effects.release_held_keys_at_exit();
  if (effects.started_as_server()) {
    auto op = on_own_thread(effects.turn_off_privacy_mode);
    co_await std::move(op);
  }
  if (effects.started_without_switch()) {
    std::error_code ignored;
    std::filesystem::remove(config::ipc_socket_path(""), ignored);
    auto first = pause_for(effects.close_relaunch_delay);
    co_await std::move(first);
    effects.relaunch_application();
    auto second = pause_for(effects.close_terminate_delay);
    co_await std::move(second);
    try {
      effects.terminate_application();
    } catch (const std::exception& e) {
      throw ConnectionTaskEnd(std::string("terminate failed: ") + e.what());
    }
  }
  effects.exit_process(255);
}

net::awaitable<void> handle_switch_sides_request(IpcConnection& connection, std::string peer_id) {
  auto uuid = new_uuid_v4();
  if (!uuid) throw ConnectionTaskEnd(uuid.error());
  switch_sides().record_request(peer_id, *uuid);
  std::string code = uuid_text(*uuid);
  net::co_spawn(co_await net::this_coro::executor, handler_effects().register_switch_grant(code), net::detached);
  const Data answer = kind::SwitchSidesRequest{std::move(code)};
  co_await send_answer(connection, answer);
}

net::awaitable<void> handle_switch_sides_uuid(IpcConnection& connection, kind::SwitchSidesUuid::Content content) {
  auto& [text, peer_id, use, result] = content;
  if (result) co_return;
  const bool valid = switch_sides().verify(parse_uuid(text), use, peer_id);
  const Data answer = kind::SwitchSidesUuid{{std::move(text), std::move(peer_id), use, valid}};
  co_await send_answer(connection, answer);
}

}  // namespace

net::awaitable<void> send_answer(IpcConnection& connection, const Data& answer, qvb_common::CallSite where) {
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

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] {
  {
    auto& slot = voice_call_slot();
    std::lock_guard lock(slot.mutex);
    slot.device.reset();
  }
  audio_service_restart_flag() = false;
  set_hide_cm_server_flag(false);
}};
}  // namespace
#endif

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
    auto snapshot = options_snapshot();
    auto op = td::detail::run_blocking<void>(
        [records = std::move(*pair)]() mutable {
          return td::apply_synced_config(std::move(records.config), std::move(records.config2));
        },
        "Configuration sync");
    auto applied = co_await std::move(op);
    const Data answer = applied ? Data(kind::SyncConfig{}) : Data(kind::SecurityConfigError{applied.error().text()});
    co_await send_answer(connection, answer);
    apply_options_side_effects(std::move(snapshot));
    co_return;
  }
  auto op = td::detail::run_blocking<config::Config2>([] { return td::read_config2_for_sync(); },
                                                      "Configuration read");
  auto config2 = co_await std::move(op);
  const Data answer = config2 ? Data(kind::SyncConfig{ConfigPair{config::get_config(), std::move(*config2), {}}})
                              : Data(kind::SecurityConfigError{config2.error().text()});
  co_await send_answer(connection, answer);
}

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
    case kind::Options::kIndex: {
      auto op = handle_options(connection, std::move(std::get<kind::Options>(request).c));
      co_await std::move(op);
      co_return;
    }
    case kind::Socks::kIndex: {
      auto op = handle_socks(connection, std::move(std::get<kind::Socks>(request).c));
      co_await std::move(op);
      co_return;
    }
    case kind::SocksWs::kIndex: {
      if (std::get<kind::SocksWs>(request).c) co_return;
      const Data answer = kind::SocksWs{std::pair{config::get_socks(), config::get_option("allow-websocket")}};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::SystemInfo::kIndex: {
      const Data answer = system_info();
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::ClickTime::kIndex: {
      const Data answer = kind::ClickTime{session_state().last_click_time.load()};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::MouseMoveTime::kIndex: {
      const Data answer = kind::MouseMoveTime{session_state().last_mouse_move_time.load()};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::OnlineStatus::kIndex: {
      const Data answer =
          kind::OnlineStatus{std::pair{config::max_rendezvous_latency().value_or(0), config::get_key_confirmed()}};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::NatType::kIndex: {
      const Data answer = kind::NatType{config::get_nat_type()};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::ConfirmedKey::kIndex: {
      if (std::get<kind::ConfirmedKey>(request).c) co_return;
      const Data answer = confirmed_key(connection);
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::TestRendezvousServer::kIndex:
      try {
        handler_effects().start_latency_test();
      } catch (const std::system_error&) {
        throw ConnectionTaskEnd(std::string(kFailedToSpawnThread));
      }
      co_return;
    case kind::Deployed::kIndex:
      session_state().deployed = false;
      restart_rendezvous_mediator();
      co_return;
    case kind::CheckHwcodec::kIndex:
      handler_effects().check_hwcodec_config();
      co_return;
    case kind::HwCodecConfig::kIndex: {
      auto op = handle_hwcodec_config(connection, std::move(std::get<kind::HwCodecConfig>(request).c));
      co_await std::move(op);
      co_return;
    }
    case kind::VideoConnCount::kIndex: {
      if (std::get<kind::VideoConnCount>(request).c) co_return;
      const Data answer = kind::VideoConnCount{session_state().unmarked_video_connections()};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::WaylandScreencastRestoreToken::kIndex: {
      auto& [key, action] = std::get<kind::WaylandScreencastRestoreToken>(request).c;
      auto op = handle_restore_token(connection, std::move(key), action);
      co_await std::move(op);
      co_return;
    }
    case kind::TrustedDeviceManagement::kIndex: {
      auto op = handle_trusted_device_management(connection,
                                                 std::move(std::get<kind::TrustedDeviceManagement>(request).c));
      co_await std::move(op);
      co_return;
    }
    case kind::InstallOption::kIndex:
      co_return;
    case kind::ControllingSessionCount::kIndex:
      session_state().controlling_sessions = std::get<kind::ControllingSessionCount>(request).c;
      co_return;
    case kind::HasNoActiveConns::kIndex: {
      if (std::get<kind::HasNoActiveConns>(request).c) co_return;
      const Data answer = kind::HasNoActiveConns{session_state().has_no_active_connections()};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::ControlPermissionsRemoteModify::kIndex: {
      const Data answer = kind::ControlPermissionsRemoteModify{session_state().remote_modify_permission()};
      co_await send_answer(connection, answer);
      co_return;
    }
    case kind::Close::kIndex: {
      auto op = handle_close();
      co_await std::move(op);
      co_return;
    }
    case kind::SwitchSidesRequest::kIndex: {
      auto op = handle_switch_sides_request(connection, std::move(std::get<kind::SwitchSidesRequest>(request).c));
      co_await std::move(op);
      co_return;
    }
    case kind::SwitchSidesUuid::kIndex: {
      auto op = handle_switch_sides_uuid(connection, std::move(std::get<kind::SwitchSidesUuid>(request).c));
      co_await std::move(op);
      co_return;
    }
    default:
      // Every other kind is not a request: dropped without answer or log line.
      co_return;
  }
}

}  // namespace libkestrine::ipc
