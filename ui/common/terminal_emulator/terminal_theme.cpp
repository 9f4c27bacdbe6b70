/*
 * Builds the stock set of terminal colours and turns a cell's colour, whether default, direct RGB
 * or palette index, into the QColor the view paints with.
 */
#include "common/terminal_emulator/terminal_theme.h"

namespace kestrine::ui::terminal {

namespace {
// fromRgba keeps the alpha byte; QColor's own QRgb constructor would drop it and make cursor and
// selection opaque.
QColor argb(QRgb v) { return QColor::fromRgba(v); }
}  // namespace

TerminalTheme TerminalTheme::standard() {
  TerminalTheme t;
  // The view fills cursor and selection over the finished text, so their alpha of 0xAA keeps the
  // characters readable.
  t.cursor = argb(0xAAAEAFAD);
  t.selection = argb(0xAAAEAFAD);
  t.foreground = argb(0xFFCCCCCC);
  t.background = argb(0xFF1E1E1E);
  t.ansi = {argb(0xFF000000), argb(0xFFCD3131), argb(0xFF0DBC79), argb(0xFFE5E510),
            argb(0xFF2472C8), argb(0xFFBC3FBC), argb(0xFF11A8CD), argb(0xFFE5E5E5),
            argb(0xFF666666), argb(0xFFF14C4C), argb(0xFF23D18B), argb(0xFFF5F543),
            argb(0xFF3B8EEA), argb(0xFFD670D6), argb(0xFF29B8DB), argb(0xFFFFFFFF)};
  t.searchHitBackground = argb(0xFFFFFF2B);
  t.searchHitBackgroundCurrent = argb(0xFF31FF26);
  t.searchHitForeground = argb(0xFF000000);
  return t;
}

QColor TerminalTheme::resolve(const TerminalColor& color, bool fg) const {
  switch (color.kind) {
    case TerminalColor::Kind::Default:
      // Only default colours depend on `fg`; for reversed cells the view swaps the colours but
      // keeps each one's own flag.
      return fg ? foreground : background;
    case TerminalColor::Kind::Rgb:
      return QColor(color.r, color.g, color.b);
    case TerminalColor::Kind::Indexed:
      break;
  }
  const int i = color.index;
  if (i < 16) return ansi[static_cast<std::size_t>(i)];
  if (i < 232) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    // Index 208 gives c = 192, so levels 5, 2, 0 and the colour (255, 135, 0).
    const int c = i - 16;
    return QColor(kLevels[c / 36], kLevels[(c / 6) % 6], kLevels[c % 6]);
  }
  // Runs from 8 at index 232 to 238 at 255.
  const int grey = 8 + 10 * (i - 232);
  return QColor(grey, grey, grey);
}

}  // namespace kestrine::ui::terminal
