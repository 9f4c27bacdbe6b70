#pragma once
// Privacy mode at the window-system level: while it is on, an event tap swallows local
// keyboard and mouse input and every online display shows black through an all-zero gamma
// table; the displays' own tables are saved by display identity and written back when it ends.
//
// While on, displays that appear are blacked out too, and after any display change a monitor
// re-applies the blackout for a while whenever the system brings a gamma table back. Failures
// inside a display callback end privacy mode through a deferred job on the main queue.
//
// Threads: set_privacy_mode may be called from any thread. Everything that touches the
// platform runs on the main thread, which must pump the main queue. The blackout lock guards
// the state; no thread waits for the main thread while it holds the lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/blackout_platform.h"
#include "platform/main_queue.h"

namespace libkestrine::platform {

// The switch the privacy-mode owner turns.
class BlackoutSwitch {
 public:
  virtual ~BlackoutSwitch() = default;
  // Gives whether privacy mode is now in the requested state.
  virtual bool set_privacy_mode(bool on) = 0;
};

struct BlackoutOptions {
  std::chrono::milliseconds tick_interval{200};
  uint64_t monitor_period_ms = 5000;
  // Wall-clock milliseconds; the system clock when empty.
  std::function<uint64_t()> now_ms{};
  // Processes whose injected events pass the tap; this process when empty.
  std::vector<int64_t> injector_pids{};
};

class BlackoutLayer final : public BlackoutSwitch {
 public:
  BlackoutLayer(BlackoutPlatform& platform, MainQueue& queue, BlackoutOptions options = {});
  ~BlackoutLayer() override;
  BlackoutLayer(const BlackoutLayer&) = delete;
  BlackoutLayer& operator=(const BlackoutLayer&) = delete;

  bool set_privacy_mode(bool on) override;
  bool is_on() const;

  // The tap filter and the display-change callback; the platform calls them on the main thread.
  TapVerdict filter_event(const TapEvent& event);
  void on_display_change(DisplayId display, uint32_t flags);

 private:
  bool turn_on();
  bool turn_off();
  bool install_event_tap();
  void remove_event_tap();
  bool apply_blackout(DisplayId display);
  bool restore_saved_gamma();
  // Takes back a failed start; the lock is held.
  void undo_start(bool log_fallback);
  void start_monitor(const char* reason);
  void schedule_tick();
  void monitor_tick();
  void request_shutdown(const char* reason);
  void execute_deferred_shutdown();
  uint64_t now_ms() const;
  // Posts a job that runs only while this layer exists.
  void post(std::chrono::milliseconds delay, void (BlackoutLayer::*job)());

  BlackoutPlatform& platform_;
  MainQueue& queue_;
  const BlackoutOptions options_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();

  mutable std::mutex mutex_;  // the blackout lock
  bool privacy_on_ = false;
  std::map<std::string, GammaRamp> saved_gamma_;  // by display identity
  bool shutdown_requested_ = false;
  uint64_t monitor_start_ms_ = 0;
  bool monitor_running_ = false;
  // Main thread only; read by the tap filter without the lock.
  std::atomic<bool> tap_installed_{false};
};

}  // namespace libkestrine::platform
