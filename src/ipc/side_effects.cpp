#include "ipc/side_effects.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "ipc/handler.h"
#include "pixmill/common/hwcodec_checker.h"
#include "privacy_mode/privacy_mode.h"
#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/log.h"
#include "qvb_common/nat/nat_test.h"
#include "qvb_common/platform/child_process.h"
#include "qvb_common/socket_client/latency_test.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvbs_http/sync.h"
#include "server/input_service.h"

extern char** environ;

namespace libkestrine::ipc {

namespace config = qvb_common::config;

HandlerEffects default_handler_effects() {
  HandlerEffects effects;
  effects.test_nat_type = [](bool was_direct) { qvb_common::nat::test_nat_type(was_direct); };
  effects.start_latency_test = [] { qvb_common::socket_client::start_rendezvous_latency_test(); };
  effects.check_hwcodec_config = [] { pixmill::common::hwcodec::check_hwcodec_config(); };
  effects.switch_privacy_impl = [](std::string key) { privacy_mode::switch_privacy_impl(key); };
  effects.turn_off_privacy_mode = [] {
    (void)privacy_mode::turn_off_privacy_mode(0, PrivacyModeState::OffByPeer);
  };
  effects.release_held_keys_at_exit = [] { server::input_service::fix_key_down_timeout_at_exit(); };
  effects.register_switch_grant = [](std::string code) { return qvbs_http::register_switch_grant(std::move(code)); };
  effects.started_as_server = [] { return server::input_service::started_as_server(); };
  effects.started_without_switch = [] { return server::input_service::started_without_switch(); };
  effects.relaunch_application = relaunch_current_executable;
  // This platform has no application object to ask: the exit that follows ends the process.
  effects.terminate_application = [] {};
  effects.exit_process = [](int status) { exit_process_now(status); };
  return effects;
}

HandlerEffects& handler_effects() {
  static HandlerEffects effects = default_handler_effects();
  return effects;
}

std::optional<pid_t> relaunch_program(const std::filesystem::path& program) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  auto started = qvb_common::platform::start_detached_process({program, {}}, environment);
  if (!started) return std::nullopt;
  return *started;
}

void relaunch_current_executable() {
  if (const auto program = qvb_common::platform::current_executable_path()) (void)relaunch_program(*program);
}

void exit_process_now(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::_Exit(status);
}

// ---- mediator restart -----------------------------------------------------------------------

void MediatorRestartSignal::raise() {
  restart_ = true;
  reconnect_ = true;
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  raised_.notify_all();
}

std::uint64_t MediatorRestartSignal::raised_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uint64_t MediatorRestartSignal::wait_past(std::uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  raised_.wait_for(lock, limit, [&] { return count_ > seen; });
  return count_;
}

#ifdef KESTRINE_TEST_HOOKS
void MediatorRestartSignal::reset_for_test() {
  restart_ = false;
  reconnect_ = false;
  std::lock_guard lock(mutex_);
  count_ = 0;
}
#endif

MediatorRestartSignal& mediator_restart_signal() {
  static MediatorRestartSignal signal;
  return signal;
}

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] {
  mediator_restart_signal().reset_for_test();
  handler_effects() = default_handler_effects();
}};
}  // namespace
#endif

void restart_rendezvous_mediator() {
  mediator_restart_signal().raise();
  QVB_INFO(kMediatorTarget, "{}", kServerRestart);
}

void reset_tls_cache() { qvb_common::tls::clear_tls_cache(); }

// ---- options snapshot -----------------------------------------------------------------------

OptionsSnapshot options_snapshot() {
  return OptionsSnapshot{
      config::get_option("stop-service"),
      config::get_rendezvous_servers(),
      config::get_option("audio-input"),
      config::get_option("voice-call-input"),
      config::get_option("allow-websocket"),
      config::get_option("disable-udp"),
      config::get_option(qvb_common::tls::kAllowInsecureTlsFallback),
      config::get_option("api-server"),
  };
}

bool uses_direct_transport() {
  if (config::get_socks()) return false;
  return config::get_option("allow-websocket") != "Y";
}

void apply_options_side_effects(OptionsSnapshot snapshot) {
  if (config::get_option(qvb_common::tls::kAllowInsecureTlsFallback) != snapshot.allow_insecure_tls_fallback) {
    reset_tls_cache();
    restart_rendezvous_mediator();
  } else if (config::get_option("stop-service") != snapshot.stop_service ||
             config::get_rendezvous_servers() != snapshot.rendezvous_server_list ||
             config::get_option("allow-websocket") != snapshot.allow_websocket ||
             config::get_option("disable-udp") != snapshot.disable_udp ||
             config::get_option("api-server") != snapshot.api_server) {
    restart_rendezvous_mediator();
  }
  if (config::get_option("audio-input") != snapshot.audio_input) {
    QVB_INFO(kAudioServiceTarget, "{}", kAudioRestart);
    audio_service_restart_flag() = true;
  }
  if (config::get_option("voice-call-input") != snapshot.voice_call_input) {
    set_voice_call_input_device(config::get_option("voice-call-input"));
  }
}

}  // namespace libkestrine::ipc
