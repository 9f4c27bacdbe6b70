// Shared small buttons and views: the outlined fixed-width text button of the home page's install
// card and the draggable divider between resizable columns.
#pragma once

#include <QMarginsF>
#include <QString>
#include <QWidget>

#include <functional>

#include "utils/observable.h"

class QLabel;

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::desktop {

// 150 wide, 8 of padding, corners of 10; filled blue while pressed, the border grey while hovered
// and white otherwise. The translated label is white, 20, shrunk step by step down to 12 to fit.
class FixedWidthButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 150;
  FixedWidthButton(PlatformFFI& ffi, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
  utils::ObservableFlag& hovered() { return hovered_; }
  utils::ObservableFlag& pressed() { return pressed_; }
  QLabel* label() const { return label_; }
  QColor fillColor() const;
  QColor borderColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void fitLabel();
  utils::ObservableFlag hovered_, pressed_;
  QLabel* label_;
  QString text_;
  std::function<void()> onTap_;
};

// A 1-wide vertical line (0xC8B1AFAF) inside its padding with the left-right resize pointer; a drag
// that starts on it reports each event's horizontal movement.
class DraggableDivider : public QWidget {
  Q_OBJECT
 public:
  DraggableDivider(std::function<void(double dx)> onDrag, QMarginsF padding = QMarginsF(1, 1, 1, 1),
                   QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> onDrag_;
  QMarginsF padding_;
  bool dragging_ = false;
  double lastX_ = 0;
};

}  // namespace kestrine::ui::desktop
