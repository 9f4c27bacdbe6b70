#include "common/terminal_emulator/terminal_scroll.h"

#include "common/terminal_emulator/terminal_view.h"

namespace kestrine::ui::terminal {

std::shared_ptr<const TerminalScrollPhysics> TerminalScrollPhysics::applyTo(
    std::shared_ptr<const TerminalScrollPhysics> ancestor) const {
  return ancestor;
}

double TerminalScrollPosition::pixels() const { return view_.scrollOffset(); }

double TerminalScrollPosition::maxScrollExtent() const { return view_.maxScrollOffset(); }

void TerminalScrollPosition::jumpTo(double pixels) { view_.setScrollOffset(pixels); }

TerminalScrollController::~TerminalScrollController() {
  if (view_ != nullptr && view_->scrollController() == this) view_->setScrollController(nullptr);
}

void TerminalScrollController::attach(TerminalView& view) {
  view_ = &view;
  position_ = std::make_unique<TerminalScrollPosition>(view, physicsFor(std::make_shared<TerminalScrollPhysics>()));
}

void TerminalScrollController::detach(const TerminalView& view) {
  if (view_ != &view) return;
  view_ = nullptr;
  position_.reset();
}

}  // namespace kestrine::ui::terminal
