#pragma once
// An event source that presses and releases keys in an X server through XTest, for the tests
// that need keys held down in a real server the way a per-user server's injected input holds
// them. Keys go by position from macOS keycodes to the server's keycodes; flags and tap
// locations have no X counterpart. It makes no mouse or wheel events: creating one fails.
#include <memory>
#include <string>

#include "tapwire/event_source.h"
#include "tapwire/x11_connection.h"

namespace tapwire_test {

class XTestKeySource final : public tapwire::EventSource {
 public:
  // Nothing when the display cannot be opened or lacks XTest.
  static std::unique_ptr<XTestKeySource> open(const std::string& display_name);

  std::optional<tapwire::PlatformEvent> create_keyboard_event(uint16_t keycode, bool down) override;
  std::optional<tapwire::PlatformEvent> create_mouse_event(tapwire::EventType, tapwire::Point) override {
    return std::nullopt;
  }
  std::optional<tapwire::PlatformEvent> create_scroll_wheel_event(int32_t, int32_t) override {
    return std::nullopt;
  }
  std::optional<tapwire::Point> pointer_location() override { return std::nullopt; }
  // Returns once the server has the key event.
  void post(const tapwire::PlatformEvent& event, tapwire::TapLocation tap) override;

 private:
  explicit XTestKeySource(std::unique_ptr<tapwire::x11::Connection> connection)
      : connection_(std::move(connection)) {}
  std::unique_ptr<tapwire::x11::Connection> connection_;
};

}  // namespace tapwire_test
