// X11 keeps the lock modes as keyboard indicators; the X headers stay in this file because their
// macros clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "models/keyboard_state.h"

namespace kestrine::ui::input {
namespace {

class X11KeyboardState : public IKeyboardState {
 public:
  ~X11KeyboardState() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  LockState locks() override {
    std::call_once(opened_, [this] { open(); });
    if (display_ == nullptr) return {};
    return {indicator(caps_), indicator(num_), indicator(scroll_)};
  }

 private:
  void open() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    caps_ = XInternAtom(display_, "Caps Lock", False);
    num_ = XInternAtom(display_, "Num Lock", False);
    scroll_ = XInternAtom(display_, "Scroll Lock", False);
  }
  bool indicator(Atom atom) {
    Bool on = False;
    if (atom == 0 || !XkbGetNamedIndicator(display_, atom, nullptr, &on, nullptr, nullptr)) return false;
    return on != False;
  }

  std::once_flag opened_;
  Display* display_ = nullptr;
  Atom caps_ = 0, num_ = 0, scroll_ = 0;
};

}  // namespace

IKeyboardState& IKeyboardState::system() {
  static X11KeyboardState state;
  return state;
}

}  // namespace kestrine::ui::input
