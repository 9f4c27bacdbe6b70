#include "tapwire/simulate.h"

#include <array>
#include <chrono>
#include <limits>
#include <string>

#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"

namespace tapwire {
namespace {

constexpr const char* kTarget = "tapwire::macos::simulate";
using namespace std::chrono_literals;

enum class KeyFailure : uint8_t { NotMacKeycode, NoMapping, CreateNullRaw, CreateNullNamed };

// One rate-limited site per failure and event kind: a line at most every 5 s, counting the
// failures it stands for.
void log_key_failure(bool press, KeyFailure failure) {
  static std::array<qvb_common::log::LogThrottle, 8> sites = {
      qvb_common::log::LogThrottle{5s}, qvb_common::log::LogThrottle{5s},
      qvb_common::log::LogThrottle{5s}, qvb_common::log::LogThrottle{5s},
      qvb_common::log::LogThrottle{5s}, qvb_common::log::LogThrottle{5s},
      qvb_common::log::LogThrottle{5s}, qvb_common::log::LogThrottle{5s}};
  auto& site = sites[(press ? 0 : 4) + static_cast<size_t>(failure)];
  auto count = qvb_common::log::log_throttle_tick(site);
  if (!count) return;
  const std::string kind = press ? "KeyPress" : "KeyRelease";
  std::string error;
  switch (failure) {
    case KeyFailure::NotMacKeycode:
      error = "Failed to convert macOS " + kind + ": raw key is not a MacVirtualKeycode";
      break;
    case KeyFailure::NoMapping:
      error = "Failed to convert macOS " + kind + ": no macOS keycode mapping";
      break;
    case KeyFailure::CreateNullRaw:
    case KeyFailure::CreateNullNamed:
      error = "Failed to create macOS " + kind + ": CGEventCreateKeyboardEvent returned null";
      break;
  }
  QVB_ERROR(kTarget, "{} failures at this log site since last report; latest error: {}", *count,
            error);
}

std::optional<PlatformEvent> convert_key(const SimulatorKey& key, bool press, EventSource& source) {
  const auto* raw = std::get_if<RawKey>(&key);
  uint16_t keycode = 0;
  if (raw) {
    if (raw->platform != RawKeyPlatform::MacVirtualKeycode) {
      log_key_failure(press, KeyFailure::NotMacKeycode);
      return std::nullopt;
    }
    keycode = raw->code;
  } else {
    auto mapped = simulator_key_to_keycode(key);
    if (!mapped) {
      log_key_failure(press, KeyFailure::NoMapping);
      return std::nullopt;
    }
    keycode = *mapped;
  }
  auto event = source.create_keyboard_event(keycode, press);
  if (!event) {
    log_key_failure(press, raw ? KeyFailure::CreateNullRaw : KeyFailure::CreateNullNamed);
    return std::nullopt;
  }
  return press ? clear_text_key_numeric_pad(*event, keycode)
               : mask_function_key_flags(*event, keycode);
}

std::optional<PlatformEvent> convert_button(SimulatorButton button, bool press, EventSource& source) {
  auto location = source.pointer_location();
  if (!location) return std::nullopt;
  EventType type;
  switch (button) {
    case SimulatorButton::Left:
      type = press ? EventType::LeftMouseDown : EventType::LeftMouseUp;
      break;
    case SimulatorButton::Right:
      type = press ? EventType::RightMouseDown : EventType::RightMouseUp;
      break;
    default:
      return std::nullopt;
  }
  return source.create_mouse_event(type, *location);
}

bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string_view tap_location_name(TapLocation tap) {
  switch (tap) {
    case TapLocation::Hid: return "HID";
    case TapLocation::Session: return "Session";
    case TapLocation::AnnotatedSession: return "AnnotatedSession";
  }
  return "HID";
}

std::optional<uint16_t> simulator_key_to_keycode(const SimulatorKey& key) {
  if (const auto* code = std::get_if<KeyCode>(&key)) return static_cast<uint16_t>(code->code);
  if (std::holds_alternative<RawKey>(key)) return std::nullopt;  // raw keys are posted as they are
  switch (std::get<NamedKey>(key)) {
    case NamedKey::Alt: return 58;
    case NamedKey::Backspace: return 51;
    case NamedKey::CapsLock: return 57;
    case NamedKey::Control: return 59;
    case NamedKey::Delete: return 117;
    case NamedKey::DownArrow: return 125;
    case NamedKey::End: return 119;
    case NamedKey::Escape: return 53;
    case NamedKey::F1: return 122;
    case NamedKey::F2: return 120;
    case NamedKey::F3: return 99;
    case NamedKey::F4: return 118;
    case NamedKey::F5: return 96;
    case NamedKey::F6: return 97;
    case NamedKey::F7: return 98;
    case NamedKey::F8: return 100;
    case NamedKey::F9: return 101;
    case NamedKey::F10: return 109;
    case NamedKey::F11: return 103;
    case NamedKey::F12: return 111;
    case NamedKey::F13: return 105;
    case NamedKey::F14: return 107;
    case NamedKey::F15: return 113;
    case NamedKey::F16: return 106;
    case NamedKey::F17: return 64;
    case NamedKey::F18: return 79;
    case NamedKey::F19: return 80;
    case NamedKey::F20: return 90;
    case NamedKey::Help: return 114;
    case NamedKey::Home: return 115;
    case NamedKey::LeftArrow: return 123;
    case NamedKey::Meta: return 55;
    case NamedKey::Option: return 58;
    case NamedKey::PageDown: return 121;
    case NamedKey::PageUp: return 116;
    case NamedKey::Return: return 36;
    case NamedKey::RightAlt: return 61;
    case NamedKey::RightArrow: return 124;
    case NamedKey::RightControl: return 62;
    case NamedKey::RightMeta: return 54;
    case NamedKey::RightShift: return 60;
    case NamedKey::Shift: return 56;
    case NamedKey::Space: return 49;
    case NamedKey::Tab: return 48;
    case NamedKey::UpArrow: return 126;
    case NamedKey::VolumeDown: return 73;
    case NamedKey::VolumeMute: return 74;
    case NamedKey::VolumeUp: return 72;
    // No key of a Mac keyboard.
    case NamedKey::Insert:
    case NamedKey::Pause:
    case NamedKey::PrintScreen:
    case NamedKey::ScrollLock:
      return std::nullopt;
  }
  return std::nullopt;
}

PlatformEvent clear_text_key_numeric_pad(PlatformEvent event, uint16_t keycode) {
  const bool text_key = (keycode <= 50 && keycode != 36 && keycode != 48) || keycode == 93 || keycode == 94;
  if (text_key && (event.flags & kFlagNumericPad)) {
    QVB_DEBUG(kTarget, "Clearing NumericPad flag from macOS text key event");
    event.flags &= ~kFlagNumericPad;
  }
  return event;
}

PlatformEvent mask_function_key_flags(PlatformEvent event, uint16_t keycode) {
  switch (keycode) {
    case 64: case 71: case 79: case 80: case 96: case 97: case 98: case 99: case 100: case 101:
    case 103: case 105: case 106: case 107: case 109: case 111: case 113: case 115: case 116:
    case 117: case 118: case 119: case 120: case 121: case 122: case 129: case 130: case 131:
    case 144: case 145:
      event.flags &= 0x7F0100;
      break;
    case 114:
      event.flags &= 0x3F0100;
      break;
    case 123: case 124: case 125: case 126:
      event.flags &= 0x5F0100;
      break;
    default:
      break;
  }
  return clear_text_key_numeric_pad(event, keycode);
}

std::optional<PlatformEvent> convert_event(const SimulatedEvent& event, EventSource& source) {
  return std::visit(
      Overloaded{
          [&](const KeyPress& e) { return convert_key(e.key, true, source); },
          [&](const KeyRelease& e) { return convert_key(e.key, false, source); },
          [&](const MouseButtonPress& e) { return convert_button(e.button, true, source); },
          [&](const MouseButtonRelease& e) { return convert_button(e.button, false, source); },
          [&](const MouseMotion& e) {
            return source.create_mouse_event(EventType::MouseMoved, Point{e.x, e.y});
          },
          [&](const WheelScroll& e) -> std::optional<PlatformEvent> {
            if (!fits_i32(e.vertical) || !fits_i32(e.horizontal)) return std::nullopt;
            return source.create_scroll_wheel_event(static_cast<int32_t>(e.vertical),
                                                    static_cast<int32_t>(e.horizontal));
          },
      },
      event);
}

tl::expected<void, SimulateError> simulate_event(const VirtualInputState& state,
                                                 const SimulatedEvent& event) {
  auto converted = convert_event(event, *state.source);
  if (!converted) return tl::unexpected(SimulateError{});
  state.source->post(*converted, state.tap);
  // Checked before formatting: this runs for every injected key.
  static const auto logger = qvb_common::log::logger(kTarget);
  const bool press = std::holds_alternative<KeyPress>(event);
  if ((press || std::holds_alternative<KeyRelease>(event)) && logger->should_log(spdlog::level::trace)) {
    QVB_TRACE(kTarget, "macOS CGEventPost returned for {} at {}; delivery is unconfirmed",
              press ? "KeyPress" : "KeyRelease", tap_location_name(state.tap));
  }
  return {};
}

}  // namespace tapwire
