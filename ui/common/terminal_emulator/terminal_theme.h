#pragma once
// Colours of the terminal view: the 16 named colours, the default pair, cursor and selection;
// palette entries 16..255 are the usual 6x6x6 cube and grey ramp.
#include <QColor>

#include <array>

#include "utils/terminal_emulator/terminal_types.h"

namespace kestrine::ui::terminal {

struct TerminalTheme {
  QColor cursor;
  QColor selection;
  QColor foreground;
  QColor background;
  std::array<QColor, 16> ansi;  // black, red, green, yellow, blue, magenta, cyan, white, then bright
  QColor searchHitBackground;
  QColor searchHitBackgroundCurrent;
  QColor searchHitForeground;

  // The remote terminal's theme.
  static TerminalTheme standard();

  QColor resolve(const TerminalColor& color, bool foreground) const;
};

}  // namespace kestrine::ui::terminal
