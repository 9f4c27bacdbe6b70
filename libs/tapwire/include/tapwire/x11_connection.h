#pragma once
// The X11 plumbing shared by the XTest back ends: a display connection and the mapping from
// macOS virtual keycodes to the X server's keycodes (evdev codes plus 8, as Xvfb and Xorg use).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace tapwire::x11 {

class Connection {
 public:
  // Opens the named display ($DISPLAY when empty); nothing when no server answers.
  static std::unique_ptr<Connection> open(const std::string& display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* display() const { return display_; }
  // Whether the server offers the XTest extension, which fakes input.
  bool has_xtest() const;

 private:
  explicit Connection(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

std::optional<uint8_t> x_keycode_for_mac(uint16_t mac_keycode);

}  // namespace tapwire::x11
