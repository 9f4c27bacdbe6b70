#pragma once
// An event source for tests and benchmarks: records every posted event with its tap location,
// gives created events scripted flags and can be told to refuse creations.
#include <map>
#include <mutex>
#include <vector>

#include "tapwire/event_source.h"

namespace tapwire {

// Events as a source creates them, before any flags are adjusted.
inline PlatformEvent key_event(uint16_t keycode, bool down, uint64_t flags = 0) {
  PlatformEvent event;
  event.type = down ? EventType::KeyDown : EventType::KeyUp;
  event.keycode = keycode;
  event.flags = flags;
  return event;
}
inline PlatformEvent mouse_event(EventType type, Point location) {
  PlatformEvent event;
  event.type = type;
  event.location = location;
  return event;
}
inline PlatformEvent scroll_wheel_event(int32_t vertical, int32_t horizontal) {
  PlatformEvent event;
  event.type = EventType::ScrollWheel;
  event.wheel1 = vertical;
  event.wheel2 = horizontal;
  return event;
}

class RecordingEventSource final : public EventSource {
 public:
  struct Posted {
    PlatformEvent event;
    TapLocation tap;
  };

  std::optional<PlatformEvent> create_keyboard_event(uint16_t keycode, bool down) override;
  std::optional<PlatformEvent> create_mouse_event(EventType type, Point location) override;
  std::optional<PlatformEvent> create_scroll_wheel_event(int32_t vertical, int32_t horizontal) override;
  std::optional<Point> pointer_location() override;
  void post(const PlatformEvent& event, TapLocation tap) override;

  // Flags that creation gives key events of this keycode (0 when not set).
  void set_creation_flags(uint16_t keycode, uint64_t flags);
  void set_pointer(std::optional<Point> location);
  void refuse_creation(bool refuse);
  std::vector<Posted> posted() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<uint16_t, uint64_t> creation_flags_;
  std::optional<Point> pointer_ = Point{0, 0};
  bool refuse_ = false;
  std::vector<Posted> posted_;
};

}  // namespace tapwire
