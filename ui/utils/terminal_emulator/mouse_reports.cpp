/*
 * Turns mouse events into the escape text a program reads. The handler asks the terminal for its
 * tracking mode, which decides whether an event is reported, then maps the cell from the line
 * store to the screen and picks a button code. The encoder lays out code and position in the
 * terminal's current encoding. No state is kept between events.
 */
#include "utils/terminal_emulator/mouse_reports.h"

#include <algorithm>

namespace kestrine::ui::terminal {

namespace {
// A coordinate past the limit becomes NUL. The limits keep the sum in range: 223 + 32 = 255 fits
// one byte, 2015 + 32 = 2047 is the largest two-byte UTF-8 value.
QString legacyCoordinate(int value, int limit) {
  return value > limit ? QString(QChar(0)) : QString(QChar(static_cast<char32_t>(value + 32)));
}

QString legacyReport(int code, int x, int y, int limit) {
  QString s = QStringLiteral("\x1b[M");
  s += QChar(static_cast<char32_t>(code + 32));
  s += legacyCoordinate(x, limit);
  s += legacyCoordinate(y, limit);
  return s;
}

int modifierBits(std::uint8_t mods) {
  return ((mods & kModShift) ? 4 : 0) | ((mods & kModAlt) ? 8 : 0) | ((mods & kModCtrl) ? 16 : 0);
}
}  // namespace

QString encodeMouseReport(MouseEncoding encoding, int code, int column, int row, bool release) {
  const int x = column + 1;
  const int y = row + 1;
  // Only SGR marks a release by its final letter; the other encodings replace the button bits with
  // 3 and keep modifier bits 4, 8 and 16, so 18 becomes 19.
  const int releaseCode = (code & 28) | 3;
  switch (encoding) {
    case MouseEncoding::Normal:
      return legacyReport(release ? releaseCode : code, x, y, 223);
    case MouseEncoding::Utf8:
      return legacyReport(release ? releaseCode : code, x, y, 2015);
    case MouseEncoding::Sgr:
      return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(x).arg(y).arg(release ? QLatin1Char('m') : QLatin1Char('M'));
    case MouseEncoding::Urxvt:
      return QStringLiteral("\x1b[%1;%2;%3M").arg((release ? releaseCode : code) + 32).arg(x).arg(y);
  }
  return {};
}

std::optional<QString> DefaultTerminalMouseHandler::call(const TerminalMouseEvent& event,
                                                         const ITerminalEmulator& terminal) {
  const MouseTrackingMode mode = terminal.mouseMode();
  if (mode == MouseTrackingMode::None) return std::nullopt;
  // Programs count rows of the screen, not of the scrollback above it.
  const int top = terminal.lines().lineCount() - terminal.viewHeight();
  const int row = std::max(0, event.cell.line - std::max(top, 0));
  const int column = std::max(0, event.cell.column);
  if (isWheel(event.button)) {
    if (mode == MouseTrackingMode::ClickOnly || !event.down) return std::nullopt;
    return encodeMouseReport(terminal.mouseEncoding(), static_cast<int>(event.button) - 4, column, row);
  }
  const int button = static_cast<int>(event.button);
  if (mode == MouseTrackingMode::ClickOnly) {
    if (!event.down) return std::nullopt;
    return encodeMouseReport(terminal.mouseEncoding(), button, column, row);
  }
  return encodeMouseReport(terminal.mouseEncoding(), button | modifierBits(event.modifiers), column, row, !event.down);
}

}  // namespace kestrine::ui::terminal
