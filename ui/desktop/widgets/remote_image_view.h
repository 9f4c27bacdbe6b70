// A session's current image inside the canvas, as the region that takes the session's pointer and
// keys.
#pragma once

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <memory>

#include "desktop/widgets/remote_image.h"
#include "models/input_pointer.h"
#include "models/input_touch.h"
#include "models/input_touch.h"
namespace kestrine::ui {
class StateGlobal;
}

namespace kestrine::ui::model {

class FFI;
class InputModel;

// The session's image as one pointer and key region: the painting, scrolling and cursor choice are
// the remote image's; this view hands the pointer, the wheel and the keys to the session.
class RemoteImageView : public QWidget {
  Q_OBJECT
 public:
  // The canvas follows the view's window (its size and device pixel ratio) and the window's
  // border and tab bar from state, when given.
  explicit RemoteImageView(FFI& bundle, QWidget* parent = nullptr, StateGlobal* state = nullptr);
  ~RemoteImageView() override;

  // Whether the image draws the peer's cursor (the remote page decides it on the viewport).
  bool cursorOverlayVisible() const;
  // The system cursor shown over the image.
  QCursor imageCursor() const;
  // Whether the image scrolls in the scroll bars (else it is placed by the canvas offset).
  bool scrolls() const;
  // The widget that shows the image and takes the pointer.
  desktop::RemoteImage* viewport() const { return image_; }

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateKeyboardEnabled();
  void forwardMouse(QMouseEvent* event);
  bool forwardPointerEvent(QEvent* event);

  QPointer<FFI> bundle_;
  std::function<void(QKeyEvent*)> keyHandler_;
  StateGlobal* state_ = nullptr;
  desktop::RemoteImage* image_ = nullptr;
  input::WheelNotches wheelNotches_;
  std::unique_ptr<input::BundleTouchActions> touchActions_;
  std::unique_ptr<input::RawTouchGestureDetectorRegion> touchRegion_;
};

}  // namespace kestrine::ui::model

namespace kestrine::ui::input {

// Gives the image view's keys to the model: it takes focus, and Tab, Backtab and every shortcut
// reach the model instead of moving focus or firing window actions.
void routeKeysToModel(model::RemoteImageView& view, model::InputModel& target);

}  // namespace kestrine::ui::input
