#pragma once
// The platform side of event simulation: an event source makes keyboard, mouse and wheel
// events the way the system's event API does (with the flags the system gives them) and posts
// them at a tap location. The simulation logic edits the events' flags in between.
//
// An EventSource is used by one thread at a time; callers serialise through the virtual-input
// lock of the process that injects input.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tapwire {

enum class TapLocation : uint8_t { Hid = 0, Session = 1, AnnotatedSession = 2 };
// "HID", "Session", "AnnotatedSession".
std::string_view tap_location_name(TapLocation tap);

enum class EventType : uint32_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  KeyDown = 10,
  KeyUp = 11,
  ScrollWheel = 22,
};

// Event flag bits the simulation looks at.
inline constexpr uint64_t kFlagNumericPad = 0x200000;
inline constexpr uint64_t kFlagSecondaryFn = 0x800000;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// One event as created by the source; only `flags` is changed before posting.
struct PlatformEvent {
  EventType type = EventType::KeyDown;
  uint16_t keycode = 0;   // key events
  uint64_t flags = 0;
  Point location;         // mouse events
  int32_t wheel1 = 0;     // scroll: vertical delta in pixels
  int32_t wheel2 = 0;     // scroll: horizontal delta in pixels
  int32_t wheel3 = 0;
  bool operator==(const PlatformEvent&) const = default;
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Each gives nothing when the system refuses to create the event.
  virtual std::optional<PlatformEvent> create_keyboard_event(uint16_t keycode, bool down) = 0;
  virtual std::optional<PlatformEvent> create_mouse_event(EventType type, Point location) = 0;
  // Pixel units, two wheels: vertical first, then horizontal.
  virtual std::optional<PlatformEvent> create_scroll_wheel_event(int32_t vertical,
                                                                 int32_t horizontal) = 0;
  // The pointer's present location as the hardware state sees it.
  virtual std::optional<Point> pointer_location() = 0;
  virtual void post(const PlatformEvent& event, TapLocation tap) = 0;
};

}  // namespace tapwire
