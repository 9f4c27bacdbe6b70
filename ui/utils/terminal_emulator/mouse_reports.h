#pragma once
// Mouse reports of the XTerm control sequences, and the component's default mouse handler.
#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::terminal {

// `column` and `row` count from 0; the report carries them from 1.
QString encodeMouseReport(MouseEncoding encoding, int code, int column, int row, bool release = false);

// Reports left, middle and right presses in click-only mode, presses and releases in the
// other tracking modes, and wheel turns (down only) where the mode reports them.
class DefaultTerminalMouseHandler : public ITerminalMouseHandler {
 public:
  std::optional<QString> call(const TerminalMouseEvent& event, const ITerminalEmulator& terminal) override;
};

}  // namespace kestrine::ui::terminal
