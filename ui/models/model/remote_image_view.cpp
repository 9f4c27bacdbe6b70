#include "models/model/remote_image_view.h"

#include <QPainter>

#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/image_model.h"

namespace kestrine::ui::model {

RemoteImageView::RemoteImageView(FFI& bundle, QWidget* parent) : QWidget(parent), bundle_(&bundle) {
  // Every pixel is painted: no background fill by the toolkit first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&bundle.imageModel(), &ImageModel::changed, this, qOverload<>(&QWidget::update));
  connect(&bundle.canvasModel(), &CanvasModel::changed, this, qOverload<>(&QWidget::update));
}

void RemoteImageView::setKeyHandler(std::function<void(QKeyEvent*)> handler) {
  keyHandler_ = std::move(handler);
  setFocusPolicy(keyHandler_ ? Qt::StrongFocus : Qt::NoFocus);
}

bool RemoteImageView::event(QEvent* e) {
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

void RemoteImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto* image = bundle_ ? &bundle_->imageModel().image() : nullptr;
  if (image == nullptr || !*image) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  const CanvasModel& canvas = bundle_->canvasModel();
  const double scale = canvas.scale() > 0 ? canvas.scale() : 1.0;
  // Only the margins around the picture are filled; the picture covers the rest.
  const QRectF picture(canvas.x(), canvas.y(), (*image)->width() * scale, (*image)->height() * scale);
  if (!picture.contains(QRectF(rect()))) {
    QRegion margins(rect());
    margins -= picture.toAlignedRect();
    for (const QRect& r : margins) painter.fillRect(r, Qt::black);
  }
  ImagePainter{&**image, canvas.x() / scale, canvas.y() / scale, scale, std::nullopt}.paint(painter);
}

}  // namespace kestrine::ui::model
