#include "common/widgets/remote_page_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace kestrine::ui::desktop {

FrameScheduler::FrameScheduler(QWidget* anchor, Mode mode, QObject* parent)
    : QObject(parent), window_(anchor), mode_(mode) {}

void FrameScheduler::afterFrame(std::function<void()> task) {
  frameTasks_.push_back(std::move(task));
  requestFrame();
}

void FrameScheduler::queue(std::function<void()> task) {
  queued_.push_back(std::move(task));
  if (mode_ == Mode::manual || queuedRequested_) return;
  queuedRequested_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        queuedRequested_ = false;
        runQueued();
      },
      Qt::QueuedConnection);
}

void FrameScheduler::requestFrame() {
  if (mode_ == Mode::manual || frameRequested_) return;
  frameRequested_ = true;
  // The repaint is posted ahead of the timer's event: the tasks run after the frame it draws.
  if (window_) window_->window()->update();
  QTimer::singleShot(0, this, [this] {
    frameRequested_ = false;
    // Queued work always comes before the next frame's.
    runQueued();
    runFrame();
  });
}

void FrameScheduler::runFrame() {
  std::deque<std::function<void()>> tasks;
  tasks.swap(frameTasks_);
  for (auto& task : tasks) task();
}

void FrameScheduler::runQueued() {
  // Tasks queued by a queued task run in this same pass, as microtasks do.
  while (!queued_.empty()) {
    auto task = std::move(queued_.front());
    queued_.pop_front();
    task();
  }
}

int QtOneShotTimers::start(int ms, std::function<void()> task) {
  const int id = ++next_;
  auto* timer = new QTimer(&owner_);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, timer, task = std::move(task)] {
    timers_.erase(id);
    timer->deleteLater();
    task();
  });
  timers_[id] = timer;
  timer->start(ms);
  return id;
}

void QtOneShotTimers::cancel(int id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  delete it->second;
  timers_.erase(it);
}

QtWindowEventSource::QtWindowEventSource(QWidget* anchor) : WindowEventSource(anchor), anchor_(anchor) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool QtWindowEventSource::eventFilter(QObject* watched, QEvent* event) {
  if (!anchor_ || watched != anchor_->window()) return false;
  QWidget* window = anchor_->window();
  switch (event->type()) {
    case QEvent::WindowActivate: emit focus(); break;
    case QEvent::WindowDeactivate: emit blur(); break;
    case QEvent::Move: emit move(); break;
    case QEvent::Resize: emit resize(); break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = window->windowState();
      if ((now & Qt::WindowFullScreen) && !(before & Qt::WindowFullScreen)) emit enterFullScreen();
      if (!(now & Qt::WindowFullScreen) && (before & Qt::WindowFullScreen)) emit leaveFullScreen();
      if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
        emit minimize();
      } else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) {
        emit maximize();
      } else if (!(now & (Qt::WindowMinimized | Qt::WindowMaximized)) &&
                 (before & (Qt::WindowMinimized | Qt::WindowMaximized))) {
        emit restore();
      }
      break;
    }
    default: break;
  }
  return false;
}

bool CloseSessionOnDispose::take(const QString& peerId) {
  const auto it = entries_.find(peerId);
  if (it == entries_.end()) return true;
  const bool close = it->second;
  entries_.erase(it);
  return close;
}

}  // namespace kestrine::ui::desktop
