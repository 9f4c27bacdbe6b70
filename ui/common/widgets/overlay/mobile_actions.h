// The bar of mobile action buttons (back, home, recent applications, hide) that floats over an
// Android peer's picture; dragging the bar moves it and its place is stored like the chat window's.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "common/widgets/overlay/draggable_position.h"

namespace kestrine::ui::overlay {

struct MobileActions {
  std::function<void()> back, home, recent, hide;
};

// Twice the canvas scale, at least 0.85.
double mobileActionsScale(double canvasScale);
// The bar's first place: centred 125·scale above the bottom, else its stored place kept inside.
void placeMobileActions(DraggableKeyPosition& position, double scale, QSizeF window);

class DraggableMobileActions : public QWidget {
  Q_OBJECT
 public:
  DraggableMobileActions(double scale, DraggableKeyPosition& position, MobileActions actions, QWidget* parent);
  void pan(QPointF delta);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double scale_;
  DraggableKeyPosition& position_;
  std::optional<QPointF> dragFrom_;
};

}  // namespace kestrine::ui::overlay
