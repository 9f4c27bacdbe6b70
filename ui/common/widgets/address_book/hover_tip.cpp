#include "common/widgets/address_book/hover_tip.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include "utils/ui_clock.h"

namespace kestrine::ui::address_book {

HoverTip::HoverTip(QWidget* target, std::chrono::milliseconds delay, utils::UiClock* clock, TextAt textAt)
    : QObject(target), target_(target), delay_(delay), clock_(clock), textAt_(std::move(textAt)) {
  if (!textAt_) textAt_ = [target](QPoint) { return target->toolTip(); };
  // Moves between rows of a list change the text without leaving the target.
  target->setMouseTracking(true);
  target->installEventFilter(this);
}

bool HoverTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_) return false;
  switch (event->type()) {
    case QEvent::ToolTip:
      return true;  // this tip decides when it shows, not the application's wake-up delay
    case QEvent::Enter:
      over_ = static_cast<QEnterEvent*>(event)->position().toPoint();
      hover(*over_);
      break;
    case QEvent::MouseMove:
      over_ = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) hover(*over_);
      break;
    case QEvent::Leave:
    case QEvent::Hide:
      over_.reset();
      hide();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      hide();
      break;
    default:
      break;
  }
  return false;
}

void HoverTip::hover(QPoint local) {
  const QString text = textAt_(local);
  const QString current = shown_.isEmpty() ? pending_ : shown_;
  if (!text.isEmpty() && text == current) return;  // still resting on the same text
  hide();
  if (text.isEmpty()) return;
  pending_ = text;
  const int generation = ++generation_;
  if (delay_.count() <= 0) {
    show(local);
    return;
  }
  if (!clock_) {
    // On the system's time the wait is a timer of this tip's own, which goes with it: nothing is
    // left waiting once the view is gone.
    QTimer::singleShot(delay_, this, [this, generation, local] {
      if (generation_ == generation && target_ && target_->isVisible()) show(local);
    });
    return;
  }
  waitThenShow(this, clock_, delay_, generation, local);
}

QCoro::Task<void> HoverTip::waitThenShow(QPointer<HoverTip> self, utils::UiClock* clock, std::chrono::milliseconds delay,
                                         int generation, QPoint local) {
  auto wait = clock->sleep(delay);
  co_await std::move(wait);
  if (!self || self->generation_ != generation || !self->target_ || !self->target_->isVisible()) co_return;
  self->show(local);
}

void HoverTip::refresh() {
  if (!over_ || !target_) return;
  const QString text = textAt_(*over_);
  const QString current = shown_.isEmpty() ? pending_ : shown_;
  if (text == current) return;
  hide();
  hover(*over_);
}

void HoverTip::show(QPoint local) {
  if (!target_ || pending_.isEmpty()) return;
  shown_ = pending_;
  pending_.clear();
  QToolTip::showText(target_->mapToGlobal(local), shown_, target_);
}

void HoverTip::hide() {
  ++generation_;
  pending_.clear();
  if (shown_.isEmpty()) return;
  if (QToolTip::isVisible() && QToolTip::text() == shown_) QToolTip::hideText();
  shown_.clear();
}

}  // namespace kestrine::ui::address_book
