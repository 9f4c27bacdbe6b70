// The lock modes of the local keyboard, read from the platform when a key is sent.
#pragma once

namespace kestrine::ui::input {

struct LockState {
  bool caps = false;
  bool num = false;
  bool scroll = false;
};

class IKeyboardState {
 public:
  virtual ~IKeyboardState() = default;
  virtual LockState locks() = 0;

  // The platform's keyboard: X11 indicators on Linux; all off without a display.
  static IKeyboardState& system();
};

// Lock modes set by hand (tests, and platforms without a query).
class FixedKeyboardState : public IKeyboardState {
 public:
  LockState state;
  LockState locks() override { return state; }
};

}  // namespace kestrine::ui::input
