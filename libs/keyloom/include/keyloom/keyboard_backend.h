#pragma once
// The platform side of the input simulator: the event source, the keyboard layouts of the
// input sources, keyboard event creation and posting at the HID level. The simulator decides
// what to post; a back end only does what the system's keyboard API does.
//
// A back end is used under the simulator's mutex, by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace keyloom {

inline constexpr uint16_t kNoKeycode = 0xFFFF;
// The value in an event's source user-data field that marks it as injected input.
inline constexpr int64_t kInjectedInputMarker = 100;

struct KeyEvent {
  uint16_t keycode = 0;
  bool down = false;
  uint64_t flags = 0;
  int64_t source_user_data = 0;
  bool operator==(const KeyEvent&) const = default;
};

// The Unicode key layout of an input source.
class KeyLayoutData {
 public:
  virtual ~KeyLayoutData() = default;
  // UTF-16 text (at most 4 units) that the key types without modifiers; empty when none. A
  // dead key sets `dead_key_state`, which the next translation gets back.
  virtual std::u16string translate(uint16_t keycode, uint32_t& dead_key_state) const = 0;
};

struct InputSource {
  std::optional<std::string> id;                 // UTF-8 bytes; nothing when the source has none
  std::shared_ptr<const KeyLayoutData> layout;   // null when the source has no layout data
};

// The sources asked for a layout, in this order.
enum class InputSourceKind : uint8_t { CurrentKeyboard, CurrentKeyboardLayout, CurrentAsciiCapableLayout };

class KeyboardBackend {
 public:
  virtual ~KeyboardBackend() = default;
  // The system's double-click interval in seconds; nothing when it cannot be read.
  virtual std::optional<double> double_click_interval_seconds() = 0;
  // False when the system refuses an event source; no event can be posted then.
  virtual bool open_event_source() = 0;
  virtual std::optional<InputSource> copy_input_source(InputSourceKind kind) = 0;
  virtual std::optional<KeyEvent> create_keyboard_event(uint16_t keycode, bool down) = 0;
  virtual void post(const KeyEvent& event) = 0;
};

}  // namespace keyloom
