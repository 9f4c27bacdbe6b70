#pragma once
// Event simulation: one SimulatedEvent (key, mouse button, pointer move, wheel) becomes a
// platform event, gets its modifier flags adjusted and is posted at the tap location of the
// virtual-input state. Conversion failures of key events are logged through rate-limited sites
// and never throw.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "qvb_common/result.h"
#include "tapwire/event_source.h"

namespace tapwire {

// A platform key code tagged with its platform; only macOS virtual keycodes can be posted.
enum class RawKeyPlatform : uint8_t { MacVirtualKeycode, WindowsVirtualKeycode, LinuxXKeycode };
struct RawKey {
  RawKeyPlatform platform = RawKeyPlatform::MacVirtualKeycode;
  uint16_t code = 0;
  bool operator==(const RawKey&) const = default;
};
inline RawKey mac_virtual_keycode(uint16_t code) { return {RawKeyPlatform::MacVirtualKeycode, code}; }

// The simulator's named keys.
enum class NamedKey : uint8_t {
  Alt, Backspace, CapsLock, Control, Delete, DownArrow, End, Escape,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  Help, Home, Insert, LeftArrow, Meta, Option, PageDown, PageUp, Pause, PrintScreen, Return,
  RightAlt, RightArrow, RightControl, RightMeta, RightShift, ScrollLock, Shift, Space, Tab,
  UpArrow, VolumeDown, VolumeMute, VolumeUp,
};
// A key given only by its code.
struct KeyCode {
  uint32_t code = 0;
};
using SimulatorKey = std::variant<NamedKey, KeyCode, RawKey>;

enum class SimulatorButton : uint8_t { Left, Right, Middle, Back, Forward };

struct KeyPress { SimulatorKey key; };
struct KeyRelease { SimulatorKey key; };
struct MouseButtonPress { SimulatorButton button; };
struct MouseButtonRelease { SimulatorButton button; };
struct MouseMotion { double x = 0; double y = 0; };
struct WheelScroll { int64_t horizontal = 0; int64_t vertical = 0; };
using SimulatedEvent =
    std::variant<KeyPress, KeyRelease, MouseButtonPress, MouseButtonRelease, MouseMotion, WheelScroll>;

struct SimulateError {
  static constexpr const char* kText = "Could not simulate event";
};

// The event source and tap location of the process that injects input.
struct VirtualInputState {
  std::shared_ptr<EventSource> source;
  TapLocation tap = TapLocation::Hid;
};

// Builds the event, posts it at the state's tap location; nothing is posted on failure.
tl::expected<void, SimulateError> simulate_event(const VirtualInputState& state,
                                                 const SimulatedEvent& event);
std::optional<PlatformEvent> convert_event(const SimulatedEvent& event, EventSource& source);

std::optional<uint16_t> simulator_key_to_keycode(const SimulatorKey& key);
// Drops the numeric-pad flag from text keys (0..50 except Return and Tab, 93, 94).
PlatformEvent clear_text_key_numeric_pad(PlatformEvent event, uint16_t keycode);
// Key releases of function, navigation and arrow keys keep only their modifier bits.
PlatformEvent mask_function_key_flags(PlatformEvent event, uint16_t keycode);

}  // namespace tapwire
