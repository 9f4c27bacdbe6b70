#include "support/x_input_recorder.h"

#include <poll.h>

#include "tapwire/x11_connection.h"

#include <X11/Xlib.h>

namespace tapwire_test {

std::unique_ptr<XInputRecorder> XInputRecorder::open(const std::string& display_name) {
  // Through the library's connection, so Xlib's thread support is set up first.
  auto connection = tapwire::x11::Connection::open(display_name);
  if (!connection) return nullptr;
  Display* display = connection->display();
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
  XSelectInput(display, window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask);
  XMapRaised(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XAutoRepeatOff(display);
  XSync(display, False);
  return std::unique_ptr<XInputRecorder>(new XInputRecorder(std::move(connection), window));
}

XInputRecorder::~XInputRecorder() {
  XAutoRepeatOn(display_);
  XDestroyWindow(display_, window_);
}

void XInputRecorder::drain() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    switch (event.type) {
      case KeyPress:
      case KeyRelease:
        records_.push_back({event.type == KeyPress ? XInputRecord::Kind::key_down
                                                   : XInputRecord::Kind::key_up,
                            event.xkey.keycode, event.xkey.x, event.xkey.y});
        break;
      case ButtonPress:
      case ButtonRelease:
        records_.push_back({event.type == ButtonPress ? XInputRecord::Kind::button_down
                                                      : XInputRecord::Kind::button_up,
                            event.xbutton.button, event.xbutton.x, event.xbutton.y});
        break;
      case MotionNotify:
        records_.push_back({XInputRecord::Kind::motion, 0, event.xmotion.x, event.xmotion.y});
        break;
      default:
        break;
    }
  }
}

std::vector<XInputRecord> XInputRecorder::wait_for(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    drain();
    size_t inputs = 0;
    for (const auto& r : records_) inputs += r.kind != XInputRecord::Kind::motion;
    if (inputs >= count) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  return records_;
}

bool XInputRecorder::key_is_down(uint8_t x_keycode) {
  char keys[32];
  XQueryKeymap(display_, keys);
  return (keys[x_keycode / 8] >> (x_keycode % 8)) & 1;
}

}  // namespace tapwire_test
