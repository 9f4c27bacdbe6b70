#pragma once
// Posts simulated events into an X server through the XTest extension. Keys are mapped from
// macOS keycodes to the server's keycodes by position; flags and tap locations have no X
// counterpart and are not sent. A wheel event is one wheel-button click per moving axis.
#include <memory>
#include <string>

#include "tapwire/event_source.h"
#include "tapwire/x11_connection.h"

namespace tapwire {

class XTestEventSource final : public EventSource {
 public:
  // Nothing when the display cannot be opened or lacks XTest.
  static std::unique_ptr<XTestEventSource> open(const std::string& display_name);

  std::optional<PlatformEvent> create_keyboard_event(uint16_t keycode, bool down) override;
  std::optional<PlatformEvent> create_mouse_event(EventType type, Point location) override;
  std::optional<PlatformEvent> create_scroll_wheel_event(int32_t vertical, int32_t horizontal) override;
  std::optional<Point> pointer_location() override;
  void post(const PlatformEvent& event, TapLocation tap) override;

 private:
  explicit XTestEventSource(std::unique_ptr<x11::Connection> connection)
      : connection_(std::move(connection)) {}
  std::unique_ptr<x11::Connection> connection_;
};

}  // namespace tapwire
