#pragma once
// Release of the keys that injected input holds down. The process's keyboard handling records
// presses and releases; keys held for six minutes or more are released when it asks, and every
// held key once when the process is about to end. Each release runs as a job on the main queue:
// numbered keys through the input simulator, platform keys through the event simulator.
//
// Any thread records and asks; releases run on the main thread. The held-key lock is held only
// for map access, never while a release runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "keyloom/input_simulator.h"
#include "platform/main_queue.h"
#include "tapwire/simulate.h"

namespace libkestrine::server::input_service {

struct PlatformKey {
  tapwire::RawKey key;
  bool operator==(const PlatformKey&) const = default;
};
// 0..9998: a control-key number; 9999 and above: a character, its code plus 9999.
struct NumberedKey {
  uint64_t number = 0;
  bool operator==(const NumberedKey&) const = default;
};
using HeldKey = std::variant<PlatformKey, NumberedKey>;

inline constexpr std::chrono::milliseconds kKeyHoldLimit{360000};
// How long the exit path waits for the main thread to run the releases.
inline constexpr std::chrono::milliseconds kExitReleaseWait{500};

// The key a numbered key releases; nothing for a control-key number without an entry.
std::optional<keyloom::Key> numbered_key(uint64_t number);

class InputService {
 public:
  using Clock = std::chrono::steady_clock;

  InputService(platform::MainQueue& queue, keyloom::SharedInputSimulator& simulator,
               std::function<Clock::time_point()> now = Clock::now);
  InputService(const InputService&) = delete;
  InputService& operator=(const InputService&) = delete;

  void record_key_state(const HeldKey& key, bool down);
  // Releases the keys held too long, or every key when `at_exit`; does not wait for the jobs.
  // Returns how many releases it queued.
  size_t fix_key_down_timeout(bool at_exit);
  // Once per process: releases every held key and returns when the releases have run (or
  // after kExitReleaseWait when the main thread does not get to them).
  void fix_key_down_timeout_at_exit();

  // The main-queue job of one key.
  void release_held_key(const HeldKey& key);
  void inject_key_up(const tapwire::SimulatedEvent& event);

  // Filled by the process that injects platform keys; empty until then.
  void set_virtual_input(std::optional<tapwire::VirtualInputState> state);
  std::vector<HeldKey> held_keys() const;

#ifdef KESTRINE_TEST_HOOKS
  void reset_for_test();
#endif

 private:
  struct HeldKeyHash {
    size_t operator()(const HeldKey& key) const;
  };
  void wait_for_releases();

  platform::MainQueue& queue_;
  keyloom::SharedInputSimulator& simulator_;
  std::function<Clock::time_point()> now_;

  mutable std::mutex held_mutex_;
  std::unordered_map<HeldKey, Clock::time_point, HeldKeyHash> held_;
  std::atomic<bool> released_at_exit_{false};

  std::mutex virtual_input_mutex_;
  std::optional<tapwire::VirtualInputState> virtual_input_;
};

// The process's service, on the main queue and the process's input simulator.
InputService& process_input_service();
void record_key_state(const HeldKey& key, bool down);
void fix_key_down_timeout(bool at_exit);
void fix_key_down_timeout_at_exit();

// How the process was started, from its arguments after the program path.
bool is_server_start(const std::vector<std::string>& args);
bool is_start_without_switch(const std::vector<std::string>& args);
bool started_as_server();
bool started_without_switch();

}  // namespace libkestrine::server::input_service
