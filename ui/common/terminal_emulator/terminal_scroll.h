#pragma once
// The view's scroll position and what decides on user scrolling. A scroll controller given to
// the view makes its position and may wrap the physics the position would otherwise use, so a
// terminal can refuse the user's scrolling (wheel, scroll bar) while it shows a full-screen program.
#include <memory>

namespace kestrine::ui::terminal {

class TerminalView;

class TerminalScrollPhysics {
 public:
  virtual ~TerminalScrollPhysics() = default;
  // Whether the user may scroll the position; jumps made by code always apply.
  virtual bool shouldAcceptUserOffset() const { return true; }
  // This physics around `ancestor`; the base physics has nothing to wrap and answers itself.
  virtual std::shared_ptr<const TerminalScrollPhysics> applyTo(std::shared_ptr<const TerminalScrollPhysics> ancestor) const;
};

// Pixels from the buffer's first line, as the view shows them now.
class TerminalScrollPosition {
 public:
  TerminalScrollPosition(TerminalView& view, std::shared_ptr<const TerminalScrollPhysics> physics)
      : view_(view), physics_(std::move(physics)) {}
  double pixels() const;
  double minScrollExtent() const { return 0; }
  double maxScrollExtent() const;
  void jumpTo(double pixels);
  const TerminalScrollPhysics& physics() const { return *physics_; }

 private:
  TerminalView& view_;
  std::shared_ptr<const TerminalScrollPhysics> physics_;
};

class TerminalScrollController {
 public:
  virtual ~TerminalScrollController();
  // The position of the view this controller is attached to; null when there is none.
  TerminalScrollPosition* position() const { return position_.get(); }
  bool hasClients() const { return position_ != nullptr; }

 protected:
  // The physics a new position gets, given the one it would otherwise use.
  virtual std::shared_ptr<const TerminalScrollPhysics> physicsFor(std::shared_ptr<const TerminalScrollPhysics> base) {
    return base;
  }

 private:
  friend class TerminalView;
  void attach(TerminalView& view);
  void detach(const TerminalView& view);

  std::unique_ptr<TerminalScrollPosition> position_;
  TerminalView* view_ = nullptr;
};

}  // namespace kestrine::ui::terminal
