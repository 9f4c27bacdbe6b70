#pragma once
// What the request handler sets off outside itself: the NAT-type test, the latency test, the
// hardware-codec checker, privacy mode, held-key release, switch-grant registration and the
// process's own end and relaunch. Each goes through one replaceable function, so that tests can
// count the calls instead of starting threads, probes or children; the process's values reach
// the real modules.
//
// Also the reactions to an option change that the handler performs itself: the options snapshot
// and its comparison, the TLS memory reset and the rendezvous-mediator restart signal.
#include <sys/types.h>

#include <utility>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace libkestrine::ipc {

inline constexpr std::string_view kMediatorTarget = "libkestrine::rendezvous_mediator";
inline constexpr std::string_view kServerRestart = "server restart";
inline constexpr std::string_view kSocksUpdated = "socks updated";

struct HandlerEffects {
  // Starts the NAT-type and IPv6 probes when the transport mode differs from `was_direct`.
  std::function<void(bool was_direct)> test_nat_type;
  // Starts the rendezvous latency test on a detached thread; throws std::system_error when no
  // thread can be made.
  std::function<void()> start_latency_test;
  std::function<void()> check_hwcodec_config;
  // Called on a blocking thread: privacy mode is never driven from the main thread.
  std::function<void(std::string key)> switch_privacy_impl;
  // Turns privacy mode off for whoever holds it; called on a blocking thread.
  std::function<void()> turn_off_privacy_mode;
  // Releases every held key and returns when the releases have run or the bounded wait ended.
  std::function<void()> release_held_keys_at_exit;
  // Started detached on the handler's executor; its outcome is its own.
  std::function<boost::asio::awaitable<void>(std::string code)> register_switch_grant;
  std::function<bool()> started_as_server;
  std::function<bool()> started_without_switch;
  // A fresh copy of the application; the child is neither waited for nor kept.
  std::function<void()> relaunch_application;
  // Asks the application to quit; it may end the process itself.
  std::function<void()> terminate_application;
  std::function<void(int status)> exit_process;
  // The pauses of a close in a process started without a switch.
  std::chrono::milliseconds close_relaunch_delay{1500};
  std::chrono::milliseconds close_terminate_delay{300};
};

// The production functions.
HandlerEffects default_handler_effects();
// The process's; tests replace members before serving and the reset hook restores them.
HandlerEffects& handler_effects();

// The relaunch of a close: `program` started through the child-process runner with no argument
// and this process's environment, in a process group of its own; nobody waits for it here. Gives
// the child's process id, nothing when it could not be started.
std::optional<pid_t> relaunch_program(const std::filesystem::path& program);
// The relaunch with the running executable; a failure is ignored.
void relaunch_current_executable();
// Flushes the logs and ends the process at once, without running static destructors while
// other threads may still use those objects.
[[noreturn]] void exit_process_now(int status);

// The signal that asks the rendezvous mediator (outside this program) to restart.
class MediatorRestartSignal {
 public:
  void raise();
  // Both flags; nothing here lowers them.
  bool restart_requested() const { return restart_.load(); }
  bool reconnect_requested() const { return reconnect_.load(); }
  // Raised so far; a waiter compares it with what it saw last.
  std::uint64_t raised_count() const;
  // Waits until the count passes `seen` or `limit` ends; gives the count.
  std::uint64_t wait_past(std::uint64_t seen, std::chrono::milliseconds limit) const;

#ifdef KESTRINE_TEST_HOOKS
  void reset_for_test();
#endif

 private:
  std::atomic<bool> restart_{false};
  std::atomic<bool> reconnect_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable raised_;
  std::uint64_t count_ = 0;
};

MediatorRestartSignal& mediator_restart_signal();
// Raises the signal and logs "server restart".
void restart_rendezvous_mediator();
// Forgets both per-host TLS memories.
void reset_tls_cache();

// The settings whose change has reactions, taken at one moment.
struct OptionsSnapshot {
  std::string stop_service;
  std::vector<std::string> rendezvous_server_list;
  std::string audio_input;
  std::string voice_call_input;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;
};

OptionsSnapshot options_snapshot();
// No proxy configured and "allow-websocket" not exactly "Y".
bool uses_direct_transport();
// Compares the current values with the snapshot and reacts: TLS reset and restart, or a restart
// for the connection settings; the audio restart; the voice-call input.
void apply_options_side_effects(OptionsSnapshot snapshot);

}  // namespace libkestrine::ipc
