#include "utils/window_front.h"

#include <QEvent>
#include <QWidget>

#include "utils/state_global.h"

namespace kestrine::ui {

WindowFront::WindowFront(QWidget* window, StateGlobal& state, std::function<void()> toFront, QObject* parent)
    : QObject(parent), window_(window), state_(state), toFront_(std::move(toFront)) {
  if (window_) {
    window_->installEventFilter(this);
    state_.minimized = window_->isMinimized();
  }
}

bool WindowFront::isMinimized() const { return state_.minimized; }

void WindowFront::toFront() {
  if (toFront_) toFront_();
}

bool WindowFront::eventFilter(QObject* watched, QEvent* event) {
  // Minimised by the user, the window manager or the product itself: every way ends here.
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    state_.minimized = window_->windowState().testFlag(Qt::WindowMinimized);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrine::ui
