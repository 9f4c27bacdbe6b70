#include "common/widgets/wheel_guard.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace kestrine::ui {

namespace {

class WheelGuard : public QObject {
 public:
  explicit WheelGuard(QWidget* control) : QObject(control), control_(control) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != control_ || event->type() != QEvent::Wheel) return false;
    // Ignored and filtered: the application hands the event on to the parents (the page's
    // scroll area), while the control itself never sees it.
    event->ignore();
    return true;
  }

 private:
  QWidget* control_;
};

}  // namespace

void guardWheel(QWidget* control) {
  static const char* const kGuarded = "kestrineWheelGuarded";
  if (!control || control->property(kGuarded).toBool()) return;
  control->setProperty(kGuarded, true);
  control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(new WheelGuard(control));
}

}  // namespace kestrine::ui
