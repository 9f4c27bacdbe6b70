#include "desktop/widgets/remote_image_view.h"

#include <QVBoxLayout>

#include "models/shared_state.h"
#include "desktop/widgets/remote_image.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/input_model.h"
#include "models/input_pointer_qt.h"
#include "models/qt_key_adapter.h"

namespace kestrine::ui::model {

RemoteImageView::RemoteImageView(FFI& bundle, QWidget* parent, StateGlobal* state)
    : QWidget(parent), bundle_(&bundle), state_(state), image_(new desktop::RemoteImage(bundle, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(image_);
  // Until a page says where the pointer is, the image's own cursor shows over it.
  image_->setCursorOverImage(true);
  connect(&bundle.cursorModel(), &CursorModel::changed, this, &RemoteImageView::updateKeyboardEnabled);
  connect(&bundle.ffiModel(), &FfiModel::changed, this, &RemoteImageView::updateKeyboardEnabled);
  // Moves without a button reach the model as hovers.
  setMouseTracking(true);
  // Touch and pen input lands on the image; the gesture detector takes it from there.
  image_->setAttribute(Qt::WA_AcceptTouchEvents);
  image_->installEventFilter(this);
  updateKeyboardEnabled();
  // Relative mouse mode warps the cursor back to the image's centre on screen.
  bundle.inputModel().lockGeometry = [view = QPointer<RemoteImageView>(this)]() -> std::optional<input::LockGeometry> {
    if (!view || !view->window()->windowHandle()) return std::nullopt;
    QWidget* w = view->window();
    const double dpr = w->devicePixelRatioF();
    // The frame as the lock centre reads it: the title bar above the content, no side borders.
    const QRect content = w->geometry();
    const QRect frame(content.left(), w->frameGeometry().top(), content.width(),
                      content.bottom() + 1 - w->frameGeometry().top());
    return input::LockGeometry{QRectF(frame), content.height() * dpr, dpr};
  };
}

RemoteImageView::~RemoteImageView() = default;

bool RemoteImageView::eventFilter(QObject* watched, QEvent* e) {
  if (watched != image_ || !bundle_) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (!touchRegion_) {
        // Made at the first touch, when the peer is known.
        touchActions_ = std::make_unique<input::BundleTouchActions>(*bundle_);
        touchRegion_ = std::make_unique<input::RawTouchGestureDetectorRegion>(
            *touchActions_, bundle_->inputModel().inputTimers(), bundle_->connType == ConnType::viewCamera);
      }
      input::dispatchTouchEvent(*touchRegion_, *static_cast<QTouchEvent*>(e),
                                QPointF(image_->mapTo(window(), QPoint(0, 0))));
      e->accept();
      return true;
    default: break;
  }
  return QWidget::eventFilter(watched, e);
}

void RemoteImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (bundle_) bundle_->inputModel().relativeMouse().updateImageWidgetSize(QSizeF(image_->size()));
}

void RemoteImageView::updateKeyboardEnabled() {
  if (!bundle_) return;
  const FfiModel& session = bundle_->ffiModel();
  const auto* shared = KeyboardEnabledState::find(bundle_->states(), bundle_->canvasModel().id);
  image_->setKeyboardEnabled((!shared || shared->value()) && session.keyboard() && !session.viewOnly);
}

QCursor RemoteImageView::imageCursor() const { return image_->imageCursor(); }
bool RemoteImageView::cursorOverlayVisible() const { return image_->cursorOverlayVisible(); }
bool RemoteImageView::scrolls() const { return image_->layout().kind == desktop::ImageLayoutKind::scrollbar; }

void RemoteImageView::mousePressEvent(QMouseEvent* e) { forwardMouse(e); }
void RemoteImageView::mouseReleaseEvent(QMouseEvent* e) { forwardMouse(e); }
void RemoteImageView::mouseDoubleClickEvent(QMouseEvent* e) { forwardMouse(e); }
void RemoteImageView::mouseMoveEvent(QMouseEvent* e) { forwardMouse(e); }

// The wheel scrolls the peer, not the scroll bars.
void RemoteImageView::wheelEvent(QWheelEvent* e) {
  if (bundle_) dispatchWheelEvent(bundle_->inputModel(), *e, wheelNotches_);
  e->accept();
}

// Entering and leaving the image, and trackpad pinches, reach the session's input model.
bool RemoteImageView::forwardPointerEvent(QEvent* e) {
  InputModel& model = bundle_->inputModel();
  switch (e->type()) {
    case QEvent::Enter: dispatchImageEnter(model); return false;
    case QEvent::Leave: dispatchImageLeave(model, window()->mapFromGlobal(QCursor::pos())); return false;
    case QEvent::NativeGesture:
      if (!dispatchNativeGestureEvent(model, *static_cast<QNativeGestureEvent*>(e))) return false;
      e->accept();
      return true;
    default: return false;
  }
}

void RemoteImageView::forwardMouse(QMouseEvent* e) {
  if (!bundle_) {
    e->ignore();
    return;
  }
  InputModel& input = bundle_->inputModel();
  input.imageOrigin = e->scenePosition() - e->position();
  input.relativeMouse().updatePointerRegionTopLeftGlobal(e->scenePosition(), e->position());
  const bool camera = bundle_->connType == ConnType::viewCamera;
  if (camera ? dispatchCameraMouseEvent(bundle_->inputModel(), *e) : dispatchMouseEvent(bundle_->inputModel(), *e)) {
    e->accept();
  } else {
    e->ignore();
  }
}

void RemoteImageView::setKeyHandler(std::function<void(QKeyEvent*)> handler) {
  keyHandler_ = std::move(handler);
  setFocusPolicy(keyHandler_ ? Qt::StrongFocus : Qt::NoFocus);
}

bool RemoteImageView::event(QEvent* e) {
  if (bundle_ && (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate)) {
    input::RelativeMouseModel& relative = bundle_->inputModel().relativeMouse();
    e->type() == QEvent::WindowActivate ? relative.onWindowFocus() : relative.onWindowBlur();
  }
  if (bundle_ && forwardPointerEvent(e)) return true;
  if (keyHandler_) {
    switch (e->type()) {
      case QEvent::ShortcutOverride:  // the key comes as a key press instead of firing a shortcut
        e->accept();
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:  // before QWidget moves focus on Tab
        keyHandler_(static_cast<QKeyEvent*>(e));
        e->accept();
        return true;
      default: break;
    }
  }
  return QWidget::event(e);
}

void RemoteImageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (bundle_) bundle_->canvasModel().attachWindow(window(), state_);
}

}  // namespace kestrine::ui::model

namespace kestrine::ui::input {

void routeKeysToModel(model::RemoteImageView& view, model::InputModel& target) {
  view.setKeyHandler([model = QPointer<model::InputModel>(&target)](QKeyEvent* e) {
    if (!model) return;
    if (const auto k = toKeyEvent(*e)) model->handleKeyEvent(*k);
  });
  view.setFocus(Qt::OtherFocusReason);
}

}  // namespace kestrine::ui::input
