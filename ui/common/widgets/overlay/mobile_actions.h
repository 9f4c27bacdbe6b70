// The bar of mobile action buttons (back, home, recent applications, hide) that floats over an
// Android peer's picture; dragging the bar moves it and its place is stored like the chat window's.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "common/widgets/overlay/draggable_position.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::overlay {

struct MobileActions {
  std::function<void()> back, home, recent, hide;
};

// Twice the canvas scale, at least 0.85.
double mobileActionsScale(double canvasScale);
// Where the bar goes first: centred, 125·scale above the bottom of the window.
QPointF mobileActionsFirstPlace(double scale, QSizeF window);
// The bar's first place when it has none yet, else its stored place kept inside.
void placeMobileActions(DraggableKeyPosition& position, double scale, QSizeF window);

// Whether a session page shows the bar: never while a session that has its peer's information still
// waits for its first picture; otherwise for an Android peer while the dialog manager's flag is on.
bool mobileActionsShown(bool peerInfoReceived, bool waitingForFirstImage, const QString& platform, bool flag);

class DraggableMobileActions : public QWidget {
  Q_OBJECT
 public:
  DraggableMobileActions(double scale, DraggableKeyPosition& position, MobileActions actions, QWidget* parent);
  void pan(QPointF delta);
  double scale() const { return scale_; }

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

// The session's bar over `page`, at twice the canvas scale (at least 0.85), in its stored place (first
// centred near the bottom); Back, Home and Recent go to the session's input, hide runs `hide`. The
// page owns it; the session's dialog manager knows it as its mobile-actions entry.
DraggableMobileActions* makeMobileActionsOverlayEntry(std::function<void()> hide, model::FFI& ffi, QWidget* page);

}  // namespace kestrine::ui::overlay
