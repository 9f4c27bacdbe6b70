#include "tapwire/x11_connection.h"

#include <array>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tapwire::x11 {
namespace {

// macOS virtual keycode -> Linux evdev code by key position (0: no such key here).
constexpr std::array<uint16_t, 128> kEvdevForMac = {
    30,  31,  32,  33,  35,  34,  44,  45,  46,  47,   // 0..9: a s d f h g z x c v
    86,  48,  16,  17,  18,  19,  21,  20,  2,   3,    // 10..19: section b q w e r y t 1 2
    4,   5,   7,   6,   13,  10,  8,   12,  9,   11,   // 20..29: 3 4 6 5 = 9 7 - 8 0
    27,  24,  22,  26,  23,  25,  28,  38,  36,  40,   // 30..39: ] o u [ i p return l j '
    37,  39,  43,  51,  53,  49,  50,  52,  15,  57,   // 40..49: k ; \ , / n m . tab space
    41,  14,  0,   1,   126, 125, 42,  58,  56,  29,   // 50..59: ` backspace - esc rcmd cmd shift caps opt ctrl
    54,  100, 97,  0,   187, 83,  0,   55,  0,   78,   // 60..69: rshift ropt rctrl fn f17 kp. - kp* - kp+
    0,   69,  115, 114, 113, 98,  96,  0,   74,  188,  // 70..79: - clear vol+ vol- mute kp/ kpenter - kp- f18
    189, 117, 82,  79,  80,  81,  75,  76,  77,  71,   // 80..89: f19 kp= kp0..kp7
    190, 72,  73,  124, 89,  121, 63,  64,  65,  61,   // 90..99: f20 kp8 kp9 yen ro kp, f5 f6 f7 f3
    66,  67,  123, 87,  122, 183, 186, 184, 0,   68,   // 100..109: f8 f9 eisu f11 kana f13 f16 f14 - f10
    127, 88,  0,   185, 110, 102, 104, 111, 62,  107,  // 110..119: menu f12 - f15 help home pgup fwd-del f4 end
    60,  109, 59,  105, 106, 108, 103, 0,              // 120..127: f2 pgdn f1 left right down up -
};

std::once_flag threads_once;

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& display_name) {
  // Connections may be used from several threads (each by one at a time).
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() { XCloseDisplay(display_); }

bool Connection::has_xtest() const {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) == True;
}

std::optional<uint8_t> x_keycode_for_mac(uint16_t mac_keycode) {
  if (mac_keycode >= kEvdevForMac.size() || kEvdevForMac[mac_keycode] == 0) return std::nullopt;
  return static_cast<uint8_t>(kEvdevForMac[mac_keycode] + 8);
}

}  // namespace tapwire::x11
