#include "platform/blackout_layer.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>

#include "keyloom/keyboard_backend.h"
#include "qvb_common/log.h"

namespace libkestrine::platform {
namespace {

constexpr std::string_view kLogTarget = "libkestrine::platform::blackout_layer";
constexpr float kLitGamma = 0.01f;

GammaRamp black_ramp(uint32_t capacity) {
  return GammaRamp{std::vector<float>(capacity, 0.0f), std::vector<float>(capacity, 0.0f),
                   std::vector<float>(capacity, 0.0f)};
}

}  // namespace

BlackoutLayer::BlackoutLayer(BlackoutPlatform& platform, MainQueue& queue, BlackoutOptions options)
    : platform_(platform), queue_(queue), options_(std::move(options)) {}

BlackoutLayer::~BlackoutLayer() = default;

uint64_t BlackoutLayer::now_ms() const {
  if (options_.now_ms) return options_.now_ms();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()));
}

void BlackoutLayer::post(std::chrono::milliseconds delay, void (BlackoutLayer::*job)()) {
  queue_.post_after(delay, [this, job, alive = std::weak_ptr<char>(alive_)] {
    if (alive.lock()) (this->*job)();
  });
}

bool BlackoutLayer::is_on() const {
  std::lock_guard lock(mutex_);
  return privacy_on_;
}

bool BlackoutLayer::set_privacy_mode(bool on) {
  assert(queue_.pumped() && "privacy mode needs a main thread that pumps the main queue");
  {
    std::lock_guard lock(mutex_);
    if (privacy_on_ == on) return true;
  }
  // The whole switch runs as one main-thread job, awaited without the blackout lock: the main
  // thread takes that lock for display callbacks, monitor ticks and the deferred shutdown.
  bool result = false;
  queue_.run_sync([&] { result = on ? turn_on() : turn_off(); });
  return result;
}

bool BlackoutLayer::turn_on() {
  std::lock_guard lock(mutex_);
  if (privacy_on_) return true;
  if (!install_event_tap()) return false;
  platform_.register_reconfiguration(
      [this](DisplayId display, uint32_t flags) { on_display_change(display, flags); });

  const std::vector<DisplayId> displays = platform_.online_displays();
  if (displays.empty()) {
    privacy_on_ = true;
    return true;
  }
  unsigned succeeded = 0;
  for (DisplayId display : displays) {
    const std::string uuid = platform_.display_uuid(display);
    if (uuid.empty()) {
      QVB_ERROR(kLogTarget,
                "MacSetPrivacyMode: Failed to get UUID for display {}, privacy mode requires all displays",
                display);
      undo_start(false);
      return false;
    }
    if (!saved_gamma_.contains(uuid)) {
      const uint32_t capacity = platform_.gamma_capacity(display);
      if (capacity == 0) {
        QVB_ERROR(kLogTarget, "MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity, not supported",
                  display, uuid);
      } else if (auto ramp = platform_.read_gamma(display, capacity)) {
        saved_gamma_.emplace(uuid, std::move(*ramp));
      } else {
        QVB_ERROR(kLogTarget, "MacSetPrivacyMode: Failed to get gamma table for display {} (UUID: {})", display,
                  uuid);
      }
    }
    if (!saved_gamma_.contains(uuid)) continue;
    const uint32_t capacity = platform_.gamma_capacity(display);
    if (capacity == 0) {
      QVB_ERROR(kLogTarget, "MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity for blackout",
                display, uuid);
      continue;
    }
    if (const int32_t error = platform_.write_gamma(display, black_ramp(capacity)); error != 0) {
      QVB_ERROR(kLogTarget, "MacSetPrivacyMode: Failed to blackout display (ID: {}, UUID: {}, error: {})", display,
                uuid, error);
    } else {
      ++succeeded;
    }
  }
  // Privacy mode is on only when no display is left lit, including displays whose table
  // could not be read or that have none.
  const auto required = static_cast<unsigned>(displays.size());
  if (succeeded == required) {
    privacy_on_ = true;
    return true;
  }
  QVB_ERROR(kLogTarget, "MacSetPrivacyMode: Failed to blackout all displays ({}/{} succeeded)", succeeded, required);
  undo_start(true);
  return false;
}

void BlackoutLayer::undo_start(bool log_fallback) {
  platform_.unregister_reconfiguration();
  remove_event_tap();
  if (!restore_saved_gamma()) {
    if (log_fallback)
      QVB_WARN(kLogTarget,
               "Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as "
               "fallback");
    platform_.restore_color_profiles();
  }
  saved_gamma_.clear();
}

bool BlackoutLayer::turn_off() {
  std::lock_guard lock(mutex_);
  if (!privacy_on_) return true;
  platform_.unregister_reconfiguration();
  remove_event_tap();
  const bool restored = restore_saved_gamma();
  platform_.restore_color_profiles();
  saved_gamma_.clear();
  privacy_on_ = false;
  shutdown_requested_ = false;
  monitor_start_ms_ = 0;
  monitor_running_ = false;
  return restored;
}

bool BlackoutLayer::install_event_tap() {
  assert(queue_.is_main_thread());
  if (tap_installed_) return true;
  if (!platform_.create_event_tap(kPrivacyTapEventMask, [this](const TapEvent& e) { return filter_event(e); })) {
    QVB_ERROR(kLogTarget, "MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
    return false;
  }
  tap_installed_ = true;
  return true;
}

void BlackoutLayer::remove_event_tap() {
  assert(queue_.is_main_thread());
  if (!tap_installed_) return;
  platform_.remove_event_tap();
  tap_installed_ = false;
}

TapVerdict BlackoutLayer::filter_event(const TapEvent& event) {
  if (event.type == kTapDisabledByUserInput || event.type == kTapDisabledByTimeout) {
    QVB_WARN(kLogTarget, event.type == kTapDisabledByUserInput ? "EventTap was disabled by user input, re-enabling"
                                                                : "EventTap was disabled by timeout, re-enabling");
    if (tap_installed_) platform_.enable_event_tap();
    return TapVerdict::pass;
  }
  const bool injected =
      event.source_user_data == keyloom::kInjectedInputMarker || event.source_state_id != kHidSystemState;
  if (!injected) return TapVerdict::drop;
  // Any local program can mark its events or post them from another source state; only the
  // product's own injecting processes get through.
  if (options_.injector_pids.empty()) return event.source_pid == getpid() ? TapVerdict::pass : TapVerdict::drop;
  const auto& pids = options_.injector_pids;
  return std::find(pids.begin(), pids.end(), event.source_pid) != pids.end() ? TapVerdict::pass : TapVerdict::drop;
}

bool BlackoutLayer::apply_blackout(DisplayId display) {
  const uint32_t capacity = platform_.gamma_capacity(display);
  if (capacity == 0) {
    QVB_ERROR(kLogTarget, "ApplyBlackoutToDisplay: Display {} has zero gamma table capacity, blackout not supported",
              display);
    return false;
  }
  if (const int32_t error = platform_.write_gamma(display, black_ramp(capacity)); error != 0) {
    QVB_ERROR(kLogTarget, "ApplyBlackoutToDisplay: Failed to set gamma for display {} (error {})", display, error);
    return false;
  }
  return true;
}

bool BlackoutLayer::restore_saved_gamma() {
  bool answer = true;
  for (const auto& [uuid, ramp] : saved_gamma_) {
    std::optional<DisplayId> found;
    for (DisplayId display : platform_.online_displays()) {
      if (platform_.display_uuid(display) == uuid) {
        found = display;
        break;
      }
    }
    if (!found) {
      QVB_WARN(kLogTarget, "Display with UUID {} no longer online, skipping gamma restore", uuid);
      continue;
    }
    if (ramp.red.empty()) continue;
    if (const int32_t error = platform_.write_gamma(*found, ramp); error != 0) {
      QVB_ERROR(kLogTarget, "Failed to restore gamma for display (ID: {}, UUID: {}, error: {})", *found, uuid, error);
      answer = false;
    }
  }
  return answer;
}

void BlackoutLayer::on_display_change(DisplayId display, uint32_t flags) {
  if (flags & kDisplayBeginConfiguration) return;
  std::lock_guard lock(mutex_);
  if (!privacy_on_) return;
  if (flags & kDisplayAdded) {
    QVB_INFO(kLogTarget, "Display {} added during privacy mode, applying blackout", display);
    const std::string uuid = platform_.display_uuid(display);
    if (uuid.empty()) {
      QVB_ERROR(kLogTarget, "Failed to get UUID for newly added display {}, exiting privacy mode", display);
      request_shutdown("Failed to get UUID for newly added display");
      return;
    }
    if (!saved_gamma_.contains(uuid)) {
      const uint32_t capacity = platform_.gamma_capacity(display);
      if (capacity == 0) {
        QVB_ERROR(kLogTarget,
                  "DisplayReconfigurationCallback: Display {} (UUID: {}) has zero gamma table capacity, exiting "
                  "privacy mode",
                  display, uuid);
        request_shutdown("Newly added display has zero gamma table capacity");
        return;
      }
      auto ramp = platform_.read_gamma(display, capacity);
      if (!ramp) {
        QVB_ERROR(kLogTarget,
                  "DisplayReconfigurationCallback: Failed to get gamma table for display {} (UUID: {}), exiting "
                  "privacy mode",
                  display, uuid);
        request_shutdown("Failed to get gamma table for newly added display");
        return;
      }
      saved_gamma_.emplace(uuid, std::move(*ramp));
    }
    if (apply_blackout(display)) {
      start_monitor("after new display added");
    } else {
      QVB_ERROR(kLogTarget,
                "DisplayReconfigurationCallback: Failed to blackout display {} (UUID: {}), exiting privacy mode",
                display, uuid);
      request_shutdown("Failed to blackout newly added display");
    }
  } else if (flags & kDisplayRemoved) {
    QVB_INFO(kLogTarget, "Display {} removed during privacy mode", display);
    start_monitor("after display removal");
  } else if (flags & kDisplaySetMode) {
    QVB_INFO(kLogTarget, "Display {} mode changed during privacy mode, reapplying blackout", display);
    start_monitor("after display mode change");
  }
}

void BlackoutLayer::start_monitor(const char* reason) {
  monitor_start_ms_ = now_ms();
  QVB_INFO(kLogTarget, "Starting blackout monitor: {}", reason);
  if (monitor_running_) return;
  monitor_running_ = true;
  schedule_tick();
}

void BlackoutLayer::schedule_tick() { post(options_.tick_interval, &BlackoutLayer::monitor_tick); }

void BlackoutLayer::monitor_tick() {
  std::lock_guard lock(mutex_);
  if (!privacy_on_) {
    monitor_running_ = false;
    return;
  }
  const uint64_t now = now_ms();
  const uint64_t deadline = monitor_start_ms_ + options_.monitor_period_ms;
  for (DisplayId display : platform_.online_displays()) {
    const uint32_t capacity = platform_.gamma_capacity(display);
    if (capacity == 0) continue;
    const auto ramp = platform_.read_gamma(display, capacity);
    if (!ramp || !ramp_exceeds(*ramp, kLitGamma)) continue;
    QVB_INFO(kLogTarget, "Gamma was restored by system, reapplying blackout");
    bool all_black = true;
    for (DisplayId again : platform_.online_displays()) all_black = apply_blackout(again) && all_black;
    // A display the system lit again and that cannot be darkened ends privacy mode rather
    // than leaving it on with a lit screen.
    if (!all_black) request_shutdown("Failed to reapply blackout");
    break;
  }
  if (now < deadline) {
    schedule_tick();
  } else {
    QVB_INFO(kLogTarget, "Blackout monitoring period ended");
    monitor_running_ = false;
  }
}

void BlackoutLayer::request_shutdown(const char* reason) {
  if (shutdown_requested_) return;
  shutdown_requested_ = true;
  QVB_WARN(kLogTarget, "Privacy mode shutdown requested: {}", reason);
  post(std::chrono::milliseconds(0), &BlackoutLayer::execute_deferred_shutdown);
}

void BlackoutLayer::execute_deferred_shutdown() {
  std::lock_guard lock(mutex_);
  if (shutdown_requested_ && privacy_on_) {
    QVB_WARN(kLogTarget, "Executing deferred privacy mode shutdown");
    platform_.unregister_reconfiguration();
    remove_event_tap();
    restore_saved_gamma();
    platform_.restore_color_profiles();
    saved_gamma_.clear();
    privacy_on_ = false;
    monitor_start_ms_ = 0;
    monitor_running_ = false;
  }
  shutdown_requested_ = false;
}

}  // namespace libkestrine::platform
