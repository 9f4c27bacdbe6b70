#pragma once
// The input simulator's back end for an X server: key events go through XTest, mapped from
// macOS keycodes to the server's keycodes by key position; the layout is the server's XKB
// keymap (its rules names and current group), translated at the key's base level. Event
// flags and the injected-input marker have no X counterpart and are not sent.
#include <memory>
#include <string>

#include "keyloom/keyboard_backend.h"
#include "tapwire/x11_connection.h"

namespace keyloom {

class XTestKeyboardBackend final : public KeyboardBackend {
 public:
  // `display_name` empty: $DISPLAY.
  explicit XTestKeyboardBackend(std::string display_name);
  ~XTestKeyboardBackend() override;

  std::optional<double> double_click_interval_seconds() override;
  bool open_event_source() override;
  std::optional<InputSource> copy_input_source(InputSourceKind kind) override;
  std::optional<KeyEvent> create_keyboard_event(uint16_t keycode, bool down) override;
  void post(const KeyEvent& event) override;

 private:
  struct CachedLayout;
  std::string display_name_;
  std::unique_ptr<tapwire::x11::Connection> connection_;
  std::unique_ptr<CachedLayout> layout_;
};

}  // namespace keyloom
