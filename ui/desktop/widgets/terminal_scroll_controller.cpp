#include "desktop/widgets/terminal_scroll_controller.h"

namespace kestrine::ui::model {

_TerminalScrollPhysics::_TerminalScrollPhysics(TerminalSource terminal,
                                               std::shared_ptr<const terminal::TerminalScrollPhysics> parent)
    : terminal_(std::move(terminal)), parent_(std::move(parent)) {}

bool _TerminalScrollPhysics::shouldAcceptUserOffset() const {
  const terminal::ITerminalEmulator* t = terminal_ ? terminal_() : nullptr;
  if (t != nullptr && t->isUsingAltBuffer()) return false;
  return parent_ == nullptr || parent_->shouldAcceptUserOffset();
}

std::shared_ptr<const terminal::TerminalScrollPhysics> _TerminalScrollPhysics::applyTo(
    std::shared_ptr<const terminal::TerminalScrollPhysics> ancestor) const {
  return std::make_shared<_TerminalScrollPhysics>(terminal_, parent_ ? parent_->applyTo(std::move(ancestor)) : std::move(ancestor));
}

std::shared_ptr<const terminal::TerminalScrollPhysics> TerminalScrollController::physicsFor(
    std::shared_ptr<const terminal::TerminalScrollPhysics> base) {
  return std::make_shared<_TerminalScrollPhysics>(terminal_, std::move(base));
}

}  // namespace kestrine::ui::model
