#include "utils/window_front.h"

#include <QEvent>

#include "utils/state_global.h"

namespace kestrine::ui {

WindowFront::WindowFront(QObject* window, std::function<bool()> minimized, StateGlobal& state,
                         std::function<void()> toFront, QObject* parent)
    : QObject(parent), window_(window), minimized_(std::move(minimized)), state_(state), toFront_(std::move(toFront)) {
  if (window_) {
    window_->installEventFilter(this);
    if (minimized_) state_.minimized = minimized_();
  }
}

bool WindowFront::isMinimized() const { return state_.minimized; }

void WindowFront::toFront() {
  if (toFront_) toFront_();
}

bool WindowFront::eventFilter(QObject* watched, QEvent* event) {
  // Minimised by the user, the window manager or the product itself: every way ends here.
  if (watched == window_ && event->type() == QEvent::WindowStateChange && minimized_) {
    state_.minimized = minimized_();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrine::ui
