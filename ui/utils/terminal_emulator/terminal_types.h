#pragma once
// Plain values shared by the terminal emulator's pieces: cells, modes and mouse events.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::ui::terminal {

// A colour as the program set it: the default, a palette index or a true colour.
struct TerminalColor {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;
  std::uint8_t r = 0, g = 0, b = 0;

  static TerminalColor indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
  static TerminalColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
  bool operator==(const TerminalColor&) const = default;
};

enum TerminalAttr : std::uint8_t {
  kAttrBold = 1 << 0,
  kAttrItalic = 1 << 1,
  kAttrUnderline = 1 << 2,
  kAttrReverse = 1 << 3,
  kAttrStrike = 1 << 4,
  kAttrBlink = 1 << 5,
};

// One cell. `ch` is 0 for an empty cell; the right half of a wide character has width 0.
struct TerminalCell {
  char32_t ch = 0;
  TerminalColor fg;
  TerminalColor bg;
  std::uint8_t attrs = 0;
  std::uint8_t width = 1;
  std::u32string combining;  // marks drawn on top of `ch`; empty almost always

  bool operator==(const TerminalCell&) const = default;
};

using TerminalLine = std::vector<TerminalCell>;

// Mouse tracking switched on by the program (DECSET 9, 1000/1001, 1002, 1003).
enum class MouseTrackingMode { None, ClickOnly, PressRelease, ButtonEvent, AnyEvent };
// Report encodings (DECSET 1005, 1006, 1015); Normal otherwise.
enum class MouseEncoding { Normal, Utf8, Sgr, Urxvt };

// A cell position in the current buffer: `line` counts scrollback lines above the screen too.
struct CellPosition {
  int column = 0;
  int line = 0;
  bool operator==(const CellPosition&) const = default;
};

// Button numbers of the mouse events the component generates. Wheel buttons are numbered 4
// above the protocol's wheel codes (64..67).
enum class TerminalMouseButton : int {
  Left = 0,
  Middle = 1,
  Right = 2,
  WheelUp = 68,
  WheelDown = 69,
  WheelLeft = 70,
  WheelRight = 71,
};

inline bool isWheel(TerminalMouseButton b) { return static_cast<int>(b) >= 68; }

enum TerminalModifier : std::uint8_t {
  kModShift = 1 << 0,
  kModAlt = 1 << 1,
  kModCtrl = 1 << 2,
};

struct TerminalMouseEvent {
  TerminalMouseButton button = TerminalMouseButton::Left;
  bool down = true;
  CellPosition cell;
  std::uint8_t modifiers = 0;
};

}  // namespace kestrine::ui::terminal
