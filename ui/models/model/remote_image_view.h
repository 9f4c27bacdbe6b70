// A session's current image inside the canvas: drawn with the canvas's scale and offset, inside a
// scroll area that scrolls when the styles let the image overflow, with the remote cursor drawn
// over it.
#pragma once

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

#include "models/input_pointer.h"
#include "models/input_touch.h"
namespace kestrine::ui {
class StateGlobal;
}

namespace kestrine::ui::model {

class FFI;

class RemoteImageView : public QScrollArea {
  Q_OBJECT
 public:
  // The canvas follows the view's window (its size and device pixel ratio) and the window's
  // border and tab bar from state, when given.
  explicit RemoteImageView(FFI& bundle, QWidget* parent = nullptr, StateGlobal* state = nullptr);

  // The remote page shows the cursor only while the peer's cursor is shown and has moved.
  void setCursorOverlayVisible(bool visible);
  bool cursorOverlayVisible() const { return cursorOverlay_; }
  // The system cursor shown over the image: the peer's current shape as a native cursor.
  QCursor imageCursor() const;
  // Whether the image scrolls in the scroll bars (else it is placed by the canvas offset).
  bool scrolls() const;

  // Takes the view's keys, Tab and shortcuts included, while it has focus; the view then accepts focus.
  void setKeyHandler(std::function<void(QKeyEvent*)> handler);

 protected:
  bool event(QEvent* event) override;
  // The image's mouse events go to the session's input model.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Touch and pen input over the image goes to the gesture detector.
  bool viewportEvent(QEvent* event) override;

 private:
  class Layer;
  void relayout();
  void updateNativeCursor();
  void forwardMouse(QMouseEvent* event);

  QPointer<FFI> bundle_;
  std::function<void(QKeyEvent*)> keyHandler_;
  StateGlobal* state_ = nullptr;
  Layer* layer_ = nullptr;
  bool cursorOverlay_ = false;
  input::WheelNotches wheelNotches_;
  std::unique_ptr<input::BundleTouchActions> touchActions_;
  std::unique_ptr<input::RawTouchGestureDetectorRegion> touchRegion_;
};

}  // namespace kestrine::ui::model
