#include "tapwire/xtest_event_source.h"

#include <algorithm>
#include <cmath>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tapwire {
namespace {

void click_button(Display* display, unsigned button) {
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
}

// X coordinates are 16-bit.
int to_screen(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

}  // namespace

std::unique_ptr<XTestEventSource> XTestEventSource::open(const std::string& display_name) {
  auto connection = x11::Connection::open(display_name);
  if (!connection || !connection->has_xtest()) return nullptr;
  return std::unique_ptr<XTestEventSource>(new XTestEventSource(std::move(connection)));
}

std::optional<PlatformEvent> XTestEventSource::create_keyboard_event(uint16_t keycode, bool down) {
  return key_event(keycode, down);
}

std::optional<PlatformEvent> XTestEventSource::create_mouse_event(EventType type, Point location) {
  return mouse_event(type, location);
}

std::optional<PlatformEvent> XTestEventSource::create_scroll_wheel_event(int32_t vertical,
                                                                         int32_t horizontal) {
  return scroll_wheel_event(vertical, horizontal);
}

std::optional<Point> XTestEventSource::pointer_location() {
  Display* display = connection_->display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x,
                     &win_y, &mask))
    return std::nullopt;
  return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
}

void XTestEventSource::post(const PlatformEvent& event, TapLocation) {
  Display* display = connection_->display();
  switch (event.type) {
    case EventType::KeyDown:
    case EventType::KeyUp: {
      auto keycode = x11::x_keycode_for_mac(event.keycode);
      if (!keycode) return;  // no such key on this server's keyboard
      XTestFakeKeyEvent(display, *keycode, event.type == EventType::KeyDown, CurrentTime);
      break;
    }
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
      XTestFakeButtonEvent(display, 1, event.type == EventType::LeftMouseDown, CurrentTime);
      break;
    case EventType::RightMouseDown:
    case EventType::RightMouseUp:
      XTestFakeButtonEvent(display, 3, event.type == EventType::RightMouseDown, CurrentTime);
      break;
    case EventType::MouseMoved:
      XTestFakeMotionEvent(display, -1, to_screen(event.location.x), to_screen(event.location.y),
                           CurrentTime);
      break;
    case EventType::ScrollWheel:
      // Positive deltas scroll up and left.
      if (event.wheel1 != 0) click_button(display, event.wheel1 > 0 ? 4 : 5);
      if (event.wheel2 != 0) click_button(display, event.wheel2 > 0 ? 6 : 7);
      break;
  }
  // The event has reached the server when post returns.
  XSync(display, False);
}

}  // namespace tapwire
