// A tooltip on a delay of its own instead of the application's: the text under the pointer shows
// once the pointer has rested on it for the delay (at once for none) and goes when the pointer
// leaves, presses or the target hides. The wait runs on a UiClock, so tests can step it.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrine::ui::utils {
class UiClock;
}

namespace kestrine::ui::address_book {

class HoverTip : public QObject {
  Q_OBJECT
 public:
  // The text at a point of the target; empty shows nothing there.
  using TextAt = std::function<QString(QPoint local)>;

  // A child of `target`. Without `textAt` the text is the target's toolTip(); without a clock,
  // the system's.
  HoverTip(QWidget* target, std::chrono::milliseconds delay, utils::UiClock* clock = nullptr, TextAt textAt = {});

  std::chrono::milliseconds delay() const { return delay_; }
  // What this tip shows now, empty while it waits or shows nothing.
  QString shownText() const { return shown_; }
  // The target's content changed under a resting pointer (rows removed, sorted): the text there is
  // read again; a different one replaces the shown or awaited one after the delay.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hover(QPoint local);
  void show(QPoint local);
  void hide();
  static QCoro::Task<void> waitThenShow(QPointer<HoverTip> self, utils::UiClock* clock, std::chrono::milliseconds delay,
                                        int generation, QPoint local);

  QPointer<QWidget> target_;
  std::chrono::milliseconds delay_;
  utils::UiClock* clock_;
  TextAt textAt_;
  int generation_ = 0;
  QString pending_, shown_;
  std::optional<QPoint> over_;  // where the pointer rests on the target, while it is over it
};

}  // namespace kestrine::ui::address_book
