#pragma once
// What the privacy-mode blackout needs from the window system: the online displays with their
// gamma transfer tables, an input event tap that can swallow local input, and display
// reconfiguration callbacks.
//
// Every call is made on the process's main thread, and the platform delivers its callbacks
// (tap events, display changes) on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace libkestrine::platform {

using DisplayId = uint32_t;

// One sample per step of the ramp for each channel, 0 (dark) to 1 (full); all three the same length.
struct GammaRamp {
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
  bool operator==(const GammaRamp&) const = default;
};

// Whether any sample of the ramp is above `level`.
inline bool ramp_exceeds(const GammaRamp& ramp, float level) {
  for (const auto* channel : {&ramp.red, &ramp.green, &ramp.blue})
    for (float v : *channel)
      if (v > level) return true;
  return false;
}

// Display change flags, as the display-reconfiguration callback receives them.
inline constexpr uint32_t kDisplayBeginConfiguration = 0x1;
inline constexpr uint32_t kDisplaySetMode = 0x8;
inline constexpr uint32_t kDisplayAdded = 0x10;
inline constexpr uint32_t kDisplayRemoved = 0x20;

// Event types the tap sees.
inline constexpr uint32_t kTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kTapDisabledByUserInput = 0xFFFFFFFF;
// Mouse buttons, moves and drags, keys, scroll wheel, other mouse buttons (not modifier changes).
inline constexpr uint64_t kPrivacyTapEventMask = 0x0E400CFE;
// Source state of events that come from the hardware.
inline constexpr int64_t kHidSystemState = 1;

// The fields of an input event the tap filter decides on.
struct TapEvent {
  uint32_t type = 0;
  int64_t source_user_data = 0;  // the injected-input marker goes here
  int64_t source_state_id = kHidSystemState;
  int64_t source_pid = 0;        // process that posted the event; 0 for the hardware
};

enum class TapVerdict { pass, drop };

class BlackoutPlatform {
 public:
  using TapFilter = std::function<TapVerdict(const TapEvent&)>;
  using ReconfigurationCallback = std::function<void(DisplayId, uint32_t flags)>;

  virtual ~BlackoutPlatform() = default;

  // In the system's order; empty when the list cannot be read.
  virtual std::vector<DisplayId> online_displays() = 0;
  // A stable identity of the physical display; empty when it has none.
  virtual std::string display_uuid(DisplayId display) = 0;
  // Samples per channel of the display's gamma table; 0 when it has none.
  virtual uint32_t gamma_capacity(DisplayId display) = 0;
  // Reads up to `capacity` samples per channel; nothing on failure.
  virtual std::optional<GammaRamp> read_gamma(DisplayId display, uint32_t capacity) = 0;
  // 0 on success, otherwise the system's error code.
  virtual int32_t write_gamma(DisplayId display, const GammaRamp& ramp) = 0;
  // Puts every display back to the system's colour settings.
  virtual void restore_color_profiles() = 0;

  // At most one callback is registered; registering again replaces it.
  virtual void register_reconfiguration(ReconfigurationCallback callback) = 0;
  virtual void unregister_reconfiguration() = 0;

  // Creates and enables the tap for the event types of `mask`; false when the system refuses.
  virtual bool create_event_tap(uint64_t mask, TapFilter filter) = 0;
  // Re-enables a tap the system disabled.
  virtual void enable_event_tap() = 0;
  virtual void remove_event_tap() = 0;
};

}  // namespace libkestrine::platform
