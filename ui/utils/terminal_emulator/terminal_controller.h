#pragma once
// The selection of a terminal view and the switch that suspends the view's own pointer input.
// Anchors hold a line's lifelong number, so a selection stays on its text while lines scroll
// into the history, and ends when its lines leave the line store.
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::terminal {

class CellAnchor {
 public:
  CellAnchor() = default;
  CellAnchor(const ITerminalLineStore& buffer, CellPosition cell)
      : buffer_(&buffer), lineNumber_(buffer.firstLineNumber() + static_cast<std::uint64_t>(std::max(cell.line, 0))),
        column_(cell.column) {}

  bool attached(const ITerminalLineStore& buffer) const {
    return buffer_ == &buffer && lineNumber_ >= buffer.firstLineNumber() &&
           lineNumber_ < buffer.firstLineNumber() + static_cast<std::uint64_t>(buffer.lineCount());
  }
  // The anchor's cell now; nothing once its line is gone or the buffer is another.
  std::optional<CellPosition> position(const ITerminalLineStore& buffer) const {
    if (!attached(buffer)) return std::nullopt;
    return CellPosition{column_, static_cast<int>(lineNumber_ - buffer.firstLineNumber())};
  }
  const ITerminalLineStore* buffer() const { return buffer_; }

 private:
  const ITerminalLineStore* buffer_ = nullptr;
  std::uint64_t lineNumber_ = 0;
  int column_ = 0;
};

class TerminalController {
 public:
  enum PointerInput : std::uint8_t { kTap = 1 << 0, kDrag = 1 << 1, kScroll = 1 << 2 };

  // Selects from `base` to `extent`, both cells included.
  void setSelection(const CellAnchor& base, const CellAnchor& extent);
  void clearSelection();
  bool hasSelection() const { return selection_.has_value(); }
  // Told after the selection changed, whoever changed it (the view repaints, so a cleared
  // selection stops showing at once).
  void setSelectionListener(std::function<void()> listener) { selectionListener_ = std::move(listener); }
  // The selection's first and last cell (in reading order) in `buffer` now; nothing when there
  // is none or one of its lines has gone.
  std::optional<std::pair<CellPosition, CellPosition>> selectionRange(const ITerminalLineStore& buffer) const;
  QString selectedText(const ITerminalLineStore& buffer) const;

  bool pointerInputSuspended() const { return suspended_; }
  void setSuspendPointerInput(bool suspended) { suspended_ = suspended; }
  std::uint8_t pointerInputs() const { return pointerInputs_; }
  void setPointerInputs(std::uint8_t inputs) { pointerInputs_ = inputs; }
  bool passesTaps() const { return (pointerInputs_ & kTap) != 0; }

 private:
  std::optional<std::pair<CellAnchor, CellAnchor>> selection_;
  std::function<void()> selectionListener_;
  bool suspended_ = false;
  std::uint8_t pointerInputs_ = kTap | kDrag | kScroll;
};

}  // namespace kestrine::ui::terminal
