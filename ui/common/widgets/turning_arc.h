// A turning arc: what a list shows while it has nothing to show yet. It turns only while shown.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kestrine::ui {

class TurningArc : public QWidget {
 public:
  // `color` is asked at every paint, so an arc in the window's palette follows a theme change.
  TurningArc(std::function<QColor()> color, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<QColor()> color_;
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace kestrine::ui
