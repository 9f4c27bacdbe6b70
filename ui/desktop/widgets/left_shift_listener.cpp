#include "desktop/widgets/left_shift_listener.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "models/input_modifier_utils.h"
#include "models/peer_tab_model.h"
#include "models/qt_key_adapter.h"

namespace kestrine::ui {

LeftShiftListener::LeftShiftListener(QWidget* window, model::PeerTabModel* tabs)
    : QObject(window), window_(window), tabs_(tabs) {
  qApp->installEventFilter(this);
}

LeftShiftListener::~LeftShiftListener() {
  if (qApp) qApp->removeEventFilter(this);
}

bool LeftShiftListener::isLeftShift(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Shift) return false;
  const uint32_t usage = input::usageFromX11ScanCode(event.nativeScanCode());
  return usage == 0 || input::logicalKeyOf(Qt::Key_Shift, usage) == input::kShiftLeft;
}

bool LeftShiftListener::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::WindowDeactivate) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !window_ || !tabs_ || widget->window() != window_->window()) return false;
  if (type == QEvent::WindowDeactivate) {
    tabs_->setShiftDown(false);
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (!key->isAutoRepeat() && isLeftShift(*key)) tabs_->setShiftDown(type == QEvent::KeyPress);
  return false;
}

}  // namespace kestrine::ui
