// The terminal's wheel handler.
#include <algorithm>

#include "models/terminal_mouse_drag_reporter.h"
#include "models/terminal_mouse_handler_input.h"

namespace kestrine::ui::model {

using terminal::CellPosition;
using terminal::MouseTrackingMode;

std::optional<QString> WheelButtonFixMouseHandler::call(const terminal::TerminalMouseEvent& event,
                                                        const terminal::ITerminalEmulator& terminal) {
  if (!terminal::isWheel(event.button)) return default_.call(event, terminal);
  const MouseTrackingMode mode = terminal.mouseMode();
  // Without wheel reports the component sends a cursor key instead.
  if (mode == MouseTrackingMode::None || mode == MouseTrackingMode::ClickOnly || !event.down) return std::nullopt;
  return _reportWheel(event, terminal);
}

std::optional<QString> WheelButtonFixMouseHandler::_reportWheel(const terminal::TerminalMouseEvent& event,
                                                                const terminal::ITerminalEmulator& terminal) {
  std::optional<CellPosition> cell = cellSource_ ? cellSource_() : std::nullopt;
  if (!cell) cell = event.cell;
  // Cells count the history above the screen too; programs count rows of the screen.
  const int top = std::max(0, terminal.lines().lineCount() - terminal.viewHeight());
  const CellPosition screenCell{std::max(0, cell->column), std::max(0, cell->line - top)};
  // The component numbers its wheel buttons 4 above the protocol's codes.
  return encodeTerminalMouseReport(terminal.mouseEncoding(), static_cast<int>(event.button) - 4, screenCell);
}

}  // namespace kestrine::ui::model
