// A clickable view that spins once around its centre on every click (the home page's
// password-refresh icon). Turns add up, so quick clicks spin it further.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace kestrine::ui {

class AnimatedRotationWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDurationMs = 200;
  AnimatedRotationWidget(std::function<void()> onPressed, std::function<void(bool)> onHover, QWidget* child,
                         QWidget* parent = nullptr);
  // Full turns asked for so far.
  double turns() const { return turns_; }
  // The angle drawn now, in degrees (animated towards turns x 360).
  double angle() const { return angle_; }
  const QVariantAnimation& animation() const { return animation_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void click();

  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  QPointer<QWidget> child_;
  double turns_ = 0;
  double angle_ = 0;
  QVariantAnimation animation_;
};

}  // namespace kestrine::ui
