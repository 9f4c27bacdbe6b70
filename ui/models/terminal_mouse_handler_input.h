// The terminal's mouse handler while a terminal page shows it: wheel turns go to the program with
// the protocol's wheel codes at the cell under the pointer; every other event is the component's
// default handler's.
#pragma once

#include <functional>
#include <optional>

#include "utils/terminal_emulator/mouse_reports.h"
#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::model {

class WheelButtonFixMouseHandler : public terminal::ITerminalMouseHandler {
 public:
  // The cell under the mouse pointer now, or nothing.
  using CellSource = std::function<std::optional<terminal::CellPosition>()>;

  explicit WheelButtonFixMouseHandler(CellSource cellSource = {}) : cellSource_(std::move(cellSource)) {}
  std::optional<QString> call(const terminal::TerminalMouseEvent& event, const terminal::ITerminalEmulator& terminal) override;
  bool hasCellSource() const { return static_cast<bool>(cellSource_); }

 private:
  std::optional<QString> _reportWheel(const terminal::TerminalMouseEvent& event, const terminal::ITerminalEmulator& terminal);

  CellSource cellSource_;
  terminal::DefaultTerminalMouseHandler default_;
};

}  // namespace kestrine::ui::model
