#include "support/xtest_key_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "doubles/recording_event_source.h"

namespace tapwire_test {

std::unique_ptr<XTestKeySource> XTestKeySource::open(const std::string& display_name) {
  auto connection = tapwire::x11::Connection::open(display_name);
  if (!connection || !connection->has_xtest()) return nullptr;
  return std::unique_ptr<XTestKeySource>(new XTestKeySource(std::move(connection)));
}

std::optional<tapwire::PlatformEvent> XTestKeySource::create_keyboard_event(uint16_t keycode, bool down) {
  return tapwire::key_event(keycode, down);
}

void XTestKeySource::post(const tapwire::PlatformEvent& event, tapwire::TapLocation) {
  const bool down = event.type == tapwire::EventType::KeyDown;
  if (!down && event.type != tapwire::EventType::KeyUp) return;  // only key events are made here
  auto keycode = tapwire::x11::x_keycode_for_mac(event.keycode);
  if (!keycode) return;  // no such key on this server's keyboard
  Display* display = connection_->display();
  XTestFakeKeyEvent(display, *keycode, down, CurrentTime);
  XSync(display, False);
}

}  // namespace tapwire_test
