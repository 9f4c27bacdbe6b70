#include "models/model/remote_image_view.h"

#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "common/shared_state.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/input_model.h"
#include "models/input_pointer_qt.h"

namespace kestrine::ui::model {

class RemoteImageView::Layer : public QWidget {
 public:
  explicit Layer(RemoteImageView& view) : QWidget(&view), view_(view) {
    // Every pixel is painted: no background fill by the toolkit first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  // The canvas position of the image's top-left corner in this layer's coordinates: on an axis
  // that scrolls the image starts at 0 and the scroll area moves it.
  QPointF imageOrigin(const CanvasModel& canvas) const {
    if (!view_.scrolls()) return QPointF(canvas.x(), canvas.y());
    return QPointF(std::max(0.0, canvas.x()), std::max(0.0, canvas.y()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FFI* bundle = view_.bundle_;
    const auto* image = bundle ? &bundle->imageModel().image() : nullptr;
    if (image == nullptr || !*image) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    const CanvasModel& canvas = bundle->canvasModel();
    const double scale = canvas.scale() > 0 ? canvas.scale() : 1.0;
    const double yScale = scale * canvas.yRatio();
    const QPointF origin = imageOrigin(canvas);
    // Only the margins around the picture are filled; the picture covers the rest. A row or
    // column the picture covers only in part counts as margin, or it would keep old pixels.
    const QRectF picture(origin, QSizeF((*image)->width() * scale, (*image)->height() * yScale));
    const QPoint inTopLeft(static_cast<int>(std::ceil(picture.left())), static_cast<int>(std::ceil(picture.top())));
    const QPoint inEnd(static_cast<int>(std::floor(picture.right())), static_cast<int>(std::floor(picture.bottom())));
    QRegion margins(rect());
    if (inEnd.x() > inTopLeft.x() && inEnd.y() > inTopLeft.y())
      margins -= QRect(inTopLeft, QSize(inEnd.x() - inTopLeft.x(), inEnd.y() - inTopLeft.y()));
    for (const QRect& r : margins) painter.fillRect(r, Qt::black);
    ImagePainter{&**image, origin.x() / scale, origin.y() / yScale, scale, yScale}.paint(painter);
    if (view_.cursorOverlay_) paintCursor(painter, *bundle, origin, scale);
  }

 private:
  static void paintCursor(QPainter& painter, FFI& bundle, QPointF imageOrigin, double scale) {
    const CursorModel& cursor = bundle.cursorModel();
    const CanvasModel& canvas = bundle.canvasModel();
    const QImage* image = cursor.image ? &*cursor.image : &defaultCursorImage();
    const QPointF hot = cursor.image ? QPointF(cursor.hotx, cursor.hoty)
                                     : QPointF(image->width() / 2.0, image->height() / 2.0);
    const auto* zoom = ZoomCursorState::find(bundle.states(), canvas.id);
    const bool zoomed = (zoom && zoom->value()) || canvas.viewStyle().style == QLatin1String("original");
    const OverlayPlacement at = placeCursorOverlay(OverlayInput{
        QPointF(cursor.x, cursor.y), QPointF(cursor.displayOriginX, cursor.displayOriginY), hot, imageOrigin, scale,
        canvas.yRatio(), zoomed});
    ImagePainter{image, at.at.x(), at.at.y(), at.scale, at.yScale}.paint(painter);
  }

  RemoteImageView& view_;
};

RemoteImageView::RemoteImageView(FFI& bundle, QWidget* parent, StateGlobal* state)
    : QScrollArea(parent), bundle_(&bundle), state_(state), layer_(new Layer(*this)) {
  setFrameShape(QFrame::NoFrame);
  setWidget(layer_);
  auto repaint = [this] {
    relayout();
    layer_->update();
  };
  connect(&bundle.imageModel(), &ImageModel::changed, this, repaint);
  connect(&bundle.canvasModel(), &CanvasModel::changed, this, repaint);
  connect(&bundle.cursorModel(), &CursorModel::changed, layer_, qOverload<>(&QWidget::update));
  connect(&bundle.cursorModel(), &CursorModel::changed, this, &RemoteImageView::updateNativeCursor);
  connect(&bundle.canvasModel(), &CanvasModel::changed, this, &RemoteImageView::updateNativeCursor);
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (bundle_) bundle_->canvasModel().updateScrollPercent();
    });
  }
  // Moves without a button reach the model as hovers.
  layer_->setMouseTracking(true);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  relayout();
  updateNativeCursor();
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

bool RemoteImageView::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (!bundle_) break;
      if (!touchRegion_) {
        // Made at the first touch, when the peer is known.
        touchActions_ = std::make_unique<input::BundleTouchActions>(*bundle_);
        touchRegion_ = std::make_unique<input::RawTouchGestureDetectorRegion>(
            *touchActions_, bundle_->inputModel().inputTimers(), bundle_->connType == ConnType::viewCamera);
      }
      input::dispatchTouchEvent(*touchRegion_, *static_cast<QTouchEvent*>(e),
                                QPointF(viewport()->mapTo(window(), QPoint(0, 0))));
      e->accept();
      return true;
    default: break;
  }
  return QScrollArea::viewportEvent(e);
}

void RemoteImageView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (bundle_) bundle_->inputModel().relativeMouse().updateImageWidgetSize(QSizeF(viewport()->size()));
}

void RemoteImageView::updateNativeCursor() {
  if (!bundle_) return;
  CursorModel& cursor = bundle_->cursorModel();
  const FfiModel& session = bundle_->ffiModel();
  const bool inputAllowed = session.keyboard() && !session.viewOnly;
  CursorData* record = !inputAllowed ? &CursorModel::forbiddenCursor()
                       : cursor.cache ? cursor.cache.get()
                                      : &CursorModel::defaultCursor();
  const double scale = bundle_->canvasModel().scale() > 0 ? bundle_->canvasModel().scale() : 1.0;
  layer_->setCursor(cursor.buildCursorOfCache(record, scale));
}

QCursor RemoteImageView::imageCursor() const { return layer_->cursor(); }

void RemoteImageView::mousePressEvent(QMouseEvent* e) { forwardMouse(e); }
void RemoteImageView::mouseReleaseEvent(QMouseEvent* e) { forwardMouse(e); }
void RemoteImageView::mouseDoubleClickEvent(QMouseEvent* e) { forwardMouse(e); }
void RemoteImageView::mouseMoveEvent(QMouseEvent* e) { forwardMouse(e); }

// The wheel scrolls the peer, not the scroll bars.
void RemoteImageView::wheelEvent(QWheelEvent* e) {
  if (bundle_) dispatchWheelEvent(bundle_->inputModel(), *e, wheelNotches_);
  e->accept();
}

void RemoteImageView::forwardMouse(QMouseEvent* e) {
  if (bundle_) {
    InputModel& input = bundle_->inputModel();
    input.imageOrigin = e->scenePosition() - e->position();
    input.relativeMouse().updatePointerRegionTopLeftGlobal(e->scenePosition(), e->position());
  }
  if (bundle_ && dispatchMouseEvent(bundle_->inputModel(), *e)) {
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
  return QScrollArea::event(e);
}

void RemoteImageView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  if (bundle_) bundle_->canvasModel().attachWindow(window(), state_);
}

void RemoteImageView::setCursorOverlayVisible(bool visible) {
  cursorOverlay_ = visible;
  layer_->update();
}

bool RemoteImageView::scrolls() const {
  if (!bundle_) return false;
  const CanvasModel& canvas = bundle_->canvasModel();
  const QString& style = canvas.viewStyle().style;
  return canvas.scrollStyle() != ScrollStyle::scrollauto &&
         (style == QLatin1String("original") || style == QLatin1String("custom"));
}

void RemoteImageView::relayout() {
  if (!bundle_) return;
  CanvasModel& canvas = bundle_->canvasModel();
  if (!scrolls()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    canvas.horizontal.attach(nullptr);
    canvas.vertical.attach(nullptr);
    return;
  }
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(false);
  const QSizeF drawn(canvas.getDisplayWidth() * canvas.scale(),
                     canvas.getDisplayHeight() * canvas.scale() * canvas.yRatio());
  const QSize content(std::max(viewport()->width(), static_cast<int>(std::ceil(drawn.width()))),
                      std::max(viewport()->height(), static_cast<int>(std::ceil(drawn.height()))));
  if (layer_->size() != content) layer_->resize(content);
  canvas.horizontal.attach(horizontalScrollBar());
  canvas.vertical.attach(verticalScrollBar());
}

}  // namespace kestrine::ui::model
