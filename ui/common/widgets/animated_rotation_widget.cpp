/*
 * Draws a child widget as a picture turned by an animated angle and starts another full turn on
 * each click. The child stays hidden; paintEvent grabs it, and the animation's value changes set
 * the angle and ask for a repaint.
 */
#include "common/widgets/animated_rotation_widget.h"

#include <QMouseEvent>
#include <QPainter>

namespace kestrine::ui {

AnimatedRotationWidget::AnimatedRotationWidget(std::function<void()> onPressed, std::function<void(bool)> onHover,
                                               QWidget* child, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)), child_(child) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  if (child_) {
    // The child is drawn turned by this view, so it is not shown itself.
    child_->setParent(this);
    child_->hide();
  }
  animation_.setDuration(kDurationMs);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
}

QSize AnimatedRotationWidget::sizeHint() const { return child_ ? child_->sizeHint() : QSize(24, 24); }

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  if (!child_) return;
  // The hidden child is in no layout, so it takes this view's size here before it is grabbed.
  child_->resize(size());
  const QPixmap picture = child_->grab();
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Moving the origin to the centre and back makes the rotation turn around the middle instead of
  // the top left corner.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  p.translate(-width() / 2.0, -height() / 2.0);
  p.drawPixmap(0, 0, picture);
}

void AnimatedRotationWidget::enterEvent(QEnterEvent*) {
  if (onHover_) onHover_(true);
}

void AnimatedRotationWidget::leaveEvent(QEvent*) {
  if (onHover_) onHover_(false);
}

// Accepting the press keeps the release coming here; an ignored press would pass to the parent
// widget.
void AnimatedRotationWidget::mousePressEvent(QMouseEvent* e) { e->accept(); }

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

// The second press of a double click is a click of its own.
void AnimatedRotationWidget::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void AnimatedRotationWidget::click() {
  turns_ += 1;
  animation_.stop();
  // Starting from the angle drawn now avoids a jump. A second click at 180 degrees runs from 180
  // to 720, still within kDurationMs.
  animation_.setStartValue(angle_);
  animation_.setEndValue(turns_ * 360.0);
  animation_.start();
  update();
  if (onPressed_) onPressed_();
}

}  // namespace kestrine::ui
