/*
 * Holds one selection as two anchors and resolves them against a line store each time the range or
 * text is asked for. Changes are stored before the listener runs, so it sees the new state. Text
 * is gathered row by row over the ordered range.
 */
#include "utils/terminal_emulator/terminal_controller.h"

#include <QStringList>

#include <algorithm>

namespace kestrine::ui::terminal {

namespace {
// A row that wraps onto the next one, from `from` to its very end: its blanks are text too.
QString controllerWrappedRowText(const ITerminalLineStore& buffer, int index, int from) {
  const TerminalLine line = buffer.line(index);
  QString s;
  for (std::size_t c = static_cast<std::size_t>(std::max(from, 0)); c < line.size(); ++c) {
    const TerminalCell& cell = line[c];
    // Tested before the blank check, so a zero-width column never turns into a space.
    if (cell.width == 0) continue;
    if (cell.ch == 0) {
      s += QLatin1Char(' ');
      continue;
    }
    s += QString::fromUcs4(&cell.ch, 1);
    if (!cell.combining.empty()) s += QString::fromUcs4(cell.combining.data(), static_cast<qsizetype>(cell.combining.size()));
  }
  return s;
}
}  // namespace

void TerminalController::setSelection(const CellAnchor& base, const CellAnchor& extent) {
  selection_ = std::make_pair(base, extent);
  if (selectionListener_) selectionListener_();
}

void TerminalController::clearSelection() {
  // Clearing when nothing is selected does not call the listener.
  if (!selection_) return;
  selection_.reset();
  if (selectionListener_) selectionListener_();
}

std::optional<std::pair<CellPosition, CellPosition>> TerminalController::selectionRange(
    const ITerminalLineStore& buffer) const {
  if (!selection_) return std::nullopt;
  auto a = selection_->first.position(buffer);
  auto b = selection_->second.position(buffer);
  if (!a || !b) return std::nullopt;
  if (b->line < a->line || (b->line == a->line && b->column < a->column)) std::swap(a, b);
  return std::make_pair(*a, *b);
}

QString TerminalController::selectedText(const ITerminalLineStore& buffer) const {
  const auto range = selectionRange(buffer);
  if (!range) return {};
  const auto& [from, to] = *range;
  // Rows a soft wrap joins are one line: no line end between them.
  QString text;
  for (int line = from.line; line <= to.line; ++line) {
    const int start = line == from.line ? from.column : 0;
    // The last row is left out even if it wraps, because the selection may end before its last
    // column.
    if (line < to.line && buffer.lineWrapped(line)) {
      text += controllerWrappedRowText(buffer, line, start);
      continue;
    }
    // The selection includes its last cell but lineText's end is exclusive: columns 3 to 5 are
    // passed as 3 and 6.
    text += buffer.lineText(line, start, line == to.line ? to.column + 1 : -1);
    if (line < to.line) text += QLatin1Char('\n');
  }
  return text;
}

}  // namespace kestrine::ui::terminal
