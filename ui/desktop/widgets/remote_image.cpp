#include "desktop/widgets/remote_image.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "models/shared_state.h"
#include "common/widgets/remote_page_support.h"
#include "models/desktop_render_texture.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/input_model.h"

namespace kestrine::ui::desktop {

using model::ScrollStyle;

CrossScrollbars crossScrollbars(QSizeF view, QSizeF image) {
  CrossScrollbars out;
  out.image = image;
  if (view.width() >= image.width()) {
    out.spacerX = static_cast<int>(std::trunc((view.width() - image.width()) / 2));
  } else {
    out.horizontalBar = true;
  }
  if (view.height() >= image.height()) {
    out.spacerY = static_cast<int>(std::trunc((view.height() - image.height()) / 2));
  } else {
    out.verticalBar = true;
  }
  out.horizontalDepth = out.horizontalBar && out.verticalBar ? 1 : 0;
  return out;
}

ImageLayout chooseImageLayout(const ImageLayoutInput& in) {
  ImageLayout out;
  if (!in.overflow || in.scrollStyle == ScrollStyle::scrollauto) {
    out.kind = in.view.width() > 0 && in.view.height() > 0 ? ImageLayoutKind::scrollAuto : ImageLayoutKind::empty;
    return out;
  }
  out.kind = ImageLayoutKind::scrollbar;
  out.bars = crossScrollbars(in.view, QSizeF(in.displayWidth * in.scale, in.displayHeight * in.scale));
  return out;
}

bool useTextureRenderer(bool textureFlag, int currentDisplay) { return textureFlag || currentDisplay == -1; }

double effectiveScale(const QString& platform, double scale, double displayScale) {
  if (platform != QLatin1String("Linux")) return scale;
  return scale / std::max(displayScale, 1.0);
}

TexturePlacement placeTexture(const DisplayGeometry& d, const QRectF& r, double s, double stretch, QPointF offset,
                              const QString& platform, bool originalView) {
  const double e = effectiveScale(platform, s, d.scale);
  TexturePlacement out;
  out.rect = QRectF((d.x - r.left()) * s + offset.x(), (d.y - r.top()) * s * stretch + offset.y(), d.width * e,
                    d.height * e * stretch);
  out.filtered = !originalView;
  return out;
}

ImageCursorKind chooseImageCursor(const ImageCursorInput& in) {
  if (!in.cursorOverImage) return ImageCursorKind::deferToBelow;
  if (in.cursorEmbedded || in.relativeMouseMode) return ImageCursorKind::none;
  if (in.keyboardEnabled) return in.remoteCursorMoved ? ImageCursorKind::none : ImageCursorKind::remote;
  return ImageCursorKind::forbidden;
}

double cursorScaleForDisplay(double v, const CursorScaleInput& in) {
  if (in.currentDisplay == -1 || !in.firstDisplayScale) return v;
  const double displayScale = std::max(*in.firstDisplayScale, 1.0);
  if (in.platform == QLatin1String("Mac OS")) return v * displayScale;
  if (in.platform == QLatin1String("Linux")) return v / displayScale;
  return v;
}

double desktopCursorScale(const CursorScaleInput& in) {
  const bool original = in.viewStyle == QLatin1String("original");
  if (!in.zoomCursor && in.platform == QLatin1String("Mac OS") && !original &&
      (in.viewStyle == QLatin1String("adaptive") || in.viewStyle == QLatin1String("stretch") ||
       in.viewStyle == QLatin1String("custom")))
    return 1;
  const double d = in.devicePixelRatio > 0 ? in.devicePixelRatio : 1;
  const double under = in.cursorDisplayScale > 0 ? in.cursorDisplayScale : 1;
  if (in.platform == QLatin1String("Linux") && in.currentDisplay == -1) {
    if (in.zoomCursor && !original) return in.scale / under;
    return 1 / under / d;
  }
  if (in.zoomCursor && !original) return cursorScaleForDisplay(in.scale, in);
  return cursorScaleForDisplay(1, in) / d;
}

namespace {

// A grey thumb the bar's full thickness on a clear track; the bar lies over the image's edge.
class ThumbBar : public QScrollBar {
 public:
  ThumbBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) { hide(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionSlider option;
    initStyleOption(&option);
    QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    if (orientation() == Qt::Horizontal) {
      thumb.setTop(0);
      thumb.setHeight(height());
    } else {
      thumb.setLeft(0);
      thumb.setWidth(width());
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128, 200));
    const double radius = RemoteImage::kScrollbarThickness / 2.0;
    painter.drawRoundedRect(QRectF(thumb).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  }
};

// The remote cursor over the image: at the cursor model's point, scaled with the canvas when zoom
// cursor is on or the style is "original".
void paintRemoteCursor(QPainter& painter, model::FFI& bundle, QPointF imageOrigin, double scale, bool zoomCursor) {
  const model::CursorModel& cursor = bundle.cursorModel();
  const model::CanvasModel& canvas = bundle.canvasModel();
  const QImage* image = cursor.image ? &*cursor.image : &model::defaultCursorImage();
  const QPointF hot = cursor.image ? QPointF(cursor.hotx, cursor.hoty)
                                   : QPointF(image->width() / 2.0, image->height() / 2.0);
  const bool zoomed = zoomCursor || canvas.viewStyle().style == QLatin1String("original");
  const model::OverlayPlacement at = model::placeCursorOverlay(model::OverlayInput{
      QPointF(cursor.x, cursor.y), QPointF(cursor.displayOriginX, cursor.displayOriginY), hot, imageOrigin, scale,
      canvas.yRatio(), zoomed});
  model::ImagePainter{image, at.at.x(), at.at.y(), at.scale, at.yScale}.paint(painter);
}

}  // namespace

RemoteImage::RemoteImage(model::FFI& bundle, QWidget* parent)
    : QWidget(parent), bundle_(&bundle), horizontal_(new ThumbBar(Qt::Horizontal, this)),
      vertical_(new ThumbBar(Qt::Vertical, this)) {
  // Every pixel is painted: no background fill by the toolkit first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  for (QScrollBar* bar : {horizontal_, vertical_}) {
    bar->installEventFilter(this);
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (bundle_) bundle_->canvasModel().updateScrollPercent();
      update();
    });
  }
  // The core's pixel buffers, where they live in memory (the platform's own facility otherwise).
  if (auto* memory = dynamic_cast<model::MemoryPixelbufferTextures*>(bundle.env().pixelbufferTextures)) {
    QPointer<model::FFI> owner(&bundle);
    textureImage_ = [owner, memory](int id) -> const QImage* { return owner ? memory->imageOf(id) : nullptr; };
  }
  horizontal_->setFixedHeight(kScrollbarThickness);
  vertical_->setFixedWidth(kScrollbarThickness);
  auto changed = [this] {
    refresh();
    update();
  };
  connect(&bundle.imageModel(), &model::ImageModel::changed, this, changed);
  connect(&bundle.canvasModel(), &model::CanvasModel::changed, this, changed);
  connect(&bundle.canvasModel().imageOverflow, &utils::ObservableFlag::changed, this, changed);
  connect(&bundle.cursorModel(), &model::CursorModel::changed, this, changed);
  connect(&bundle.ffiModel(), &model::FfiModel::changed, this, changed);
  refresh();
}

void RemoteImage::setCursorOverImage(bool value) {
  cursorOverImage_ = value;
  updateCursor();
}
void RemoteImage::setKeyboardEnabled(bool value) {
  keyboardEnabled_ = value;
  updateCursor();
}
void RemoteImage::setRemoteCursorMoved(bool value) {
  remoteCursorMoved_ = value;
  updateCursor();
}
void RemoteImage::setZoomCursor(bool value) {
  zoomCursor_ = value;
  updateCursor();
  update();
}
void RemoteImage::setRelativeMouseMode(bool value) {
  relativeMouseMode_ = value;
  updateCursor();
}
void RemoteImage::setCursorOverlayVisible(bool visible) {
  cursorOverlay_ = visible;
  update();
}

ImageLayout RemoteImage::layout() const {
  if (!bundle_) return {};
  const model::CanvasModel& canvas = bundle_->canvasModel();
  ImageLayoutInput in;
  in.overflow = canvas.imageOverflow.value();
  in.scrollStyle = canvas.scrollStyle();
  in.view = QSizeF(size());
  in.displayWidth = canvas.getDisplayWidth();
  in.displayHeight = canvas.getDisplayHeight();
  in.scale = canvas.scale();
  return chooseImageLayout(in);
}

QPointF RemoteImage::imageOrigin() const {
  if (!bundle_) return {};
  const ImageLayout l = layout();
  if (l.kind != ImageLayoutKind::scrollbar) return QPointF(bundle_->canvasModel().x(), bundle_->canvasModel().y());
  return QPointF(l.bars.horizontalBar ? -horizontal_->value() : l.bars.spacerX,
                 l.bars.verticalBar ? -vertical_->value() : l.bars.spacerY);
}

void RemoteImage::refresh() {
  if (!bundle_) return;
  model::CanvasModel& canvas = bundle_->canvasModel();
  const ImageLayout l = layout();
  const bool bars = l.kind == ImageLayoutKind::scrollbar;
  const QSize view = size();
  auto setBar = [](QScrollBar* bar, bool shown, double image, int viewLength, model::ScrollController& controller) {
    if (!shown) {
      bar->hide();
      controller.attach(nullptr);
      return;
    }
    const int range = std::max(0, static_cast<int>(std::ceil(image)) - viewLength);
    bar->setRange(0, range);
    bar->setPageStep(viewLength);
    bar->setSingleStep(20);
    controller.attach(bar);
    bar->show();
    bar->raise();
  };
  setBar(horizontal_, bars && l.bars.horizontalBar, l.bars.image.width(), view.width(), canvas.horizontal);
  setBar(vertical_, bars && l.bars.verticalBar, l.bars.image.height(), view.height(), canvas.vertical);
  horizontal_->setGeometry(0, view.height() - kScrollbarThickness,
                           view.width() - (vertical_->isVisible() ? kScrollbarThickness : 0), kScrollbarThickness);
  vertical_->setGeometry(view.width() - kScrollbarThickness, 0, kScrollbarThickness,
                         view.height() - (horizontal_->isVisible() ? kScrollbarThickness : 0));
  updateCursor();
}

void RemoteImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

bool RemoteImage::eventFilter(QObject* watched, QEvent* event) {
  // Over the image the canvas drives the bars: the user's wheel does not scroll them then.
  if ((watched == horizontal_ || watched == vertical_) && event->type() == QEvent::Wheel && !userScrollEnabled()) {
    event->ignore();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

CursorScaleInput RemoteImage::cursorScaleInput() const {
  CursorScaleInput in;
  if (!bundle_) return in;
  const model::PeerInfo& pi = bundle_->ffiModel().pi();
  const model::CanvasModel& canvas = bundle_->canvasModel();
  in.zoomCursor = zoomCursor_;
  in.platform = pi.platform;
  in.viewStyle = canvas.viewStyle().style;
  in.currentDisplay = pi.currentDisplay;
  const QList<model::Display> shown = pi.getCurDisplays();
  if (!shown.isEmpty()) in.firstDisplayScale = shown.first().scale;
  in.scale = canvas.scale();
  in.cursorDisplayScale = cursorDisplayScale_;
  in.devicePixelRatio = devicePixelRatioF();
  return in;
}

double RemoteImage::cursorScale() const { return desktopCursorScale(cursorScaleInput()); }

ImageCursorKind RemoteImage::cursorKind() const {
  if (!bundle_) return ImageCursorKind::deferToBelow;
  ImageCursorInput in;
  in.cursorOverImage = cursorOverImage_;
  in.cursorEmbedded = bundle_->canvasModel().cursorEmbedded();
  in.relativeMouseMode = relativeMouseMode_;
  in.keyboardEnabled = keyboardEnabled_;
  in.remoteCursorMoved = remoteCursorMoved_;
  return chooseImageCursor(in);
}

void RemoteImage::updateCursor() {
  if (!bundle_) return;
  model::CursorModel& cursor = bundle_->cursorModel();
  switch (cursorKind()) {
    case ImageCursorKind::deferToBelow: unsetCursor(); break;
    case ImageCursorKind::none: setCursor(Qt::BlankCursor); break;
    case ImageCursorKind::remote: {
      model::CursorData* record = cursor.cache ? cursor.cache.get() : &model::CursorModel::defaultCursor();
      setCursor(cursor.buildCursorOfCache(record, cursorScale()));
      break;
    }
    case ImageCursorKind::forbidden:
      setCursor(cursor.buildCursorOfCache(&model::CursorModel::forbiddenCursor(), cursorScale()));
      break;
  }
}

void RemoteImage::paintTextures(QPainter& painter, QPointF offset, QSizeF box) {
  model::FfiModel& session = bundle_->ffiModel();
  const model::PeerInfo& pi = session.pi();
  const model::CanvasModel& canvas = bundle_->canvasModel();
  if (!session.rect || !textureImage_) return;
  painter.save();
  painter.setClipRect(QRectF(QPointF(0, 0), box));
  const QList<model::Display> shown = pi.getCurDisplays();
  for (int i = 0; i < shown.size(); ++i) {
    const model::Display& d = shown[i];
    const int index = pi.currentDisplay == -1 ? i : pi.currentDisplay;
    const int id = bundle_->textureModel().ensureControl(index).textureId.value();
    const QImage* image = textureImage_(id);
    if (!image) continue;
    const TexturePlacement at =
        placeTexture(DisplayGeometry{d.x, d.y, d.width, d.height, d.scale}, *session.rect, canvas.scale(),
                     canvas.yRatio(), offset, pi.platform, canvas.viewStyle().style == QLatin1String("original"));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, at.filtered);
    painter.drawImage(at.rect, *image);
  }
  painter.restore();
}

// Black around the picture only: filling under it too costs a second pass over every pixel. A row
// or column the picture covers only in part counts as margin, or it would keep old pixels.
static void fillAround(QPainter& painter, const QRect& all, const QRectF& picture) {
  const QPoint inTopLeft(static_cast<int>(std::ceil(picture.left())), static_cast<int>(std::ceil(picture.top())));
  const QPoint inEnd(static_cast<int>(std::floor(picture.right())), static_cast<int>(std::floor(picture.bottom())));
  QRegion margins(all);
  if (inEnd.x() > inTopLeft.x() && inEnd.y() > inTopLeft.y())
    margins -= QRect(inTopLeft, QSize(inEnd.x() - inTopLeft.x(), inEnd.y() - inTopLeft.y()));
  for (const QRect& r : margins) painter.fillRect(r, Qt::black);
}

void RemoteImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const ImageLayout l = bundle_ ? layout() : ImageLayout{};
  if (!bundle_ || l.kind == ImageLayoutKind::empty) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  const model::CanvasModel& canvas = bundle_->canvasModel();
  const model::PeerInfo& pi = bundle_->ffiModel().pi();
  const QPointF origin = imageOrigin();
  const double s = canvas.scale() > 0 ? canvas.scale() : 1.0;
  if (useTextureRenderer(bundle_->imageModel().useTextureRender(), pi.currentDisplay)) {
    painter.fillRect(rect(), Qt::black);
    paintTextures(painter, origin, l.kind == ImageLayoutKind::scrollbar ? l.bars.image : QSizeF(size()));
  } else if (const auto& frame = bundle_->imageModel().image()) {
    const QList<model::Display> shown = pi.getCurDisplays();
    const double e = effectiveScale(pi.platform, s, shown.isEmpty() ? 1.0 : shown.first().scale);
    const double ey = e * canvas.yRatio();
    const model::ImagePainter picture{&*frame, origin.x() / e, origin.y() / ey, e, ey};
    // The margin ends where the painter really puts the picture, whose origin it truncates: a
    // margin from the exact origin would leave a column or row that neither paints.
    fillAround(painter, rect(), picture.placed());
    picture.paint(painter);
  } else {
    painter.fillRect(rect(), Qt::black);
  }
  if (cursorOverlay_) paintRemoteCursor(painter, *bundle_, origin, s, zoomCursor_);
}

ViewStyleUpdater::ViewStyleUpdater(model::FFI& bundle, QWidget* watched, FrameScheduler& frames)
    : QObject(watched), bundle_(&bundle), watched_(watched), frames_(frames) {
  watched->installEventFilter(this);
}

void ViewStyleUpdater::layoutPass(QSizeF size, double ratio) {
  if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || !std::isfinite(ratio)) return;
  if (lastSize_ == size && lastRatio_ == ratio) return;
  lastSize_ = size;
  lastRatio_ = ratio;
  if (pending_) return;
  pending_ = true;
  QPointer<ViewStyleUpdater> self(this);
  frames_.afterFrame([self] {
    if (!self) return;
    self->pending_ = false;
    if (!self->bundle_ || self->bundle_->closed || !self->lastSize_) return;
    self->bundle_->canvasModel().updateViewStyle();  // not waited for
  });
}

bool ViewStyleUpdater::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize) &&
      watched_->isVisible())
    layoutPass(QSizeF(watched_->size()), watched_->devicePixelRatioF());
  return false;
}

}  // namespace kestrine::ui::desktop
