#include "models/input_timers.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace kestrine::ui::input {

qint64 QtInputTimers::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

InputTimers::Id QtInputTimers::start(qint64 delayMs, std::function<void()> action) {
  const Id id = next_++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  pending_[id] = timer;
  QObject::connect(timer, &QTimer::timeout, this, [this, id, timer, action = std::move(action)] {
    pending_.erase(id);
    timer->deleteLater();
    action();
  });
  timer->start(static_cast<int>(std::max<qint64>(0, delayMs)));
  return id;
}

void QtInputTimers::cancel(Id id) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  it->second->deleteLater();
  static_cast<QTimer*>(it->second)->stop();
  pending_.erase(it);
}

}  // namespace kestrine::ui::input
