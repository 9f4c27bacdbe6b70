// The terminal view's scroll controller: while the terminal shows its alternate screen the user
// cannot scroll the history (a full-screen program has none; the wheel goes to the program).
#pragma once

#include <functional>
#include <memory>

#include "utils/terminal_emulator/terminal_emulator.h"
#include "common/terminal_emulator/terminal_scroll.h"

namespace kestrine::ui::model {

using TerminalSource = std::function<const terminal::ITerminalEmulator*()>;

class _TerminalScrollPhysics : public terminal::TerminalScrollPhysics {
 public:
  _TerminalScrollPhysics(TerminalSource terminal, std::shared_ptr<const terminal::TerminalScrollPhysics> parent);
  bool shouldAcceptUserOffset() const override;
  std::shared_ptr<const terminal::TerminalScrollPhysics> applyTo(
      std::shared_ptr<const terminal::TerminalScrollPhysics> ancestor) const override;
  const terminal::TerminalScrollPhysics* parent() const { return parent_.get(); }

 private:
  TerminalSource terminal_;
  std::shared_ptr<const terminal::TerminalScrollPhysics> parent_;
};

class TerminalScrollController : public terminal::TerminalScrollController {
 public:
  explicit TerminalScrollController(TerminalSource terminal) : terminal_(std::move(terminal)) {}

 protected:
  std::shared_ptr<const terminal::TerminalScrollPhysics> physicsFor(
      std::shared_ptr<const terminal::TerminalScrollPhysics> base) override;

 private:
  TerminalSource terminal_;
};

}  // namespace kestrine::ui::model
