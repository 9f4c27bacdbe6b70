#include "common/widgets/turning_arc.h"

#include <QPainter>
#include <QPen>

namespace kestrine::ui {

TurningArc::TurningArc(std::function<QColor()> color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
  timer_.setInterval(50);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void TurningArc::showEvent(QShowEvent*) { timer_.start(); }
void TurningArc::hideEvent(QHideEvent*) { timer_.stop(); }

void TurningArc::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_(), 3);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.drawArc(QRectF(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28), -angle_ * 16, 270 * 16);
}

}  // namespace kestrine::ui
