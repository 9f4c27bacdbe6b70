#include "utils/terminal_emulator/terminal_controller.h"

#include <QStringList>

namespace kestrine::ui::terminal {

void TerminalController::setSelection(const CellAnchor& base, const CellAnchor& extent) {
  selection_ = std::make_pair(base, extent);
  if (selectionListener_) selectionListener_();
}

void TerminalController::clearSelection() {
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

bool TerminalController::isSelected(const ITerminalLineStore& buffer, int line, int column) const {
  const auto range = selectionRange(buffer);
  if (!range) return false;
  const auto& [from, to] = *range;
  if (line < from.line || line > to.line) return false;
  if (line == from.line && column < from.column) return false;
  if (line == to.line && column > to.column) return false;
  return true;
}

QString TerminalController::selectedText(const ITerminalLineStore& buffer) const {
  const auto range = selectionRange(buffer);
  if (!range) return {};
  const auto& [from, to] = *range;
  QStringList parts;
  for (int line = from.line; line <= to.line; ++line) {
    const int start = line == from.line ? from.column : 0;
    const int end = line == to.line ? to.column + 1 : -1;
    parts << buffer.lineText(line, start, end);
  }
  return parts.join(QLatin1Char('\n'));
}

}  // namespace kestrine::ui::terminal
