#include "models/model/image_model.h"

#include <cmath>
#include <cstring>

#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/frame_copy.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

QCoro::Task<void> ImageModel::onRgba(int display, QByteArrayView buffer) {
  QPointer<FFI> bundle = parent_;
  const std::optional<QString> noted = bundle ? std::optional<QString>(bundle->id) : std::nullopt;
  std::optional<QImage> decoded;
  try {
    decoded = decode(display, buffer);
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(error.what());
  }
  // The copy is made: from here the frame pull may hand the buffer back to the core.
  // A frame finished after the session closed or was reused is not shown.
  const std::optional<QString> now = bundle ? std::optional<QString>(bundle->id) : std::nullopt;
  if (now != noted) co_return;
  auto updated = update(std::move(decoded));
  co_await updated;
}

QCoro::Task<void> ImageModel::onDroppedRgba(int display, uint64_t size) {
  const QSize shape = displaySize(display);
  logDropped(display, static_cast<qint64>(size), shape);
  auto updated = update(std::nullopt);
  co_await updated;
}

QSize ImageModel::displaySize(int display) const {
  if (parent_) {
    if (const auto rect = parent_->ffiModel().pi().getDisplayRect(display))
      return {static_cast<int>(rect->width()), static_cast<int>(rect->height())};
  }
  return {0, 0};
}

void ImageModel::logDropped(int display, qint64 bytes, QSize shape) {
  qCDebug(lcSession).noquote() << QStringLiteral("frame of display %1 dropped: %2 bytes for %3x%4")
                                      .arg(display)
                                      .arg(bytes)
                                      .arg(shape.width())
                                      .arg(shape.height());
}

std::optional<QImage> ImageModel::decode(int display, QByteArrayView buffer) {
  const QSize shape = displaySize(display);
  const int width = shape.width();
  const int height = shape.height();
  const qint64 expected = static_cast<qint64>(width) * height * 4;
  if (width <= 0 || height <= 0 || buffer.size() != expected || buffer.data() == nullptr) {
    logDropped(display, buffer.size(), shape);
    return std::nullopt;
  }
  // Blue, green, red, alpha in memory is the little-endian 0xAARRGGBB of RGB32; the alpha of a
  // screen is opaque, and RGB32 paints without blending.
  QImage image;
  // Reused only when nothing else (a view, a painter) still holds the spare.
  if (spare_ && spare_->size() == QSize(width, height) && spare_->isDetached()) {
    image = std::move(*spare_);
    spare_.reset();
  } else {
    image = QImage(width, height, QImage::Format_RGB32);
  }
  if (image.isNull()) return std::nullopt;
  const qsizetype row = static_cast<qsizetype>(width) * 4;
  if (image.bytesPerLine() == row) {
    copyFrameBytes(image.bits(), buffer.data(), static_cast<size_t>(expected));
  } else {
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), buffer.data() + y * row, static_cast<size_t>(row));
  }
  return image;
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> next) {
  QPointer<ImageModel> self(this);
  if (!next) {
    ++clears_;
    waiting_.reset();
  }
  quint64 clears = clears_;
  if (!image_ && next) {
    // Frames keep coming while the first one takes its styles: the set-up runs once, and the
    // newest of them is shown when it ends. A second set-up would put the cursor back at the
    // display's origin after the peer had placed it.
    if (settingUp_) {
      waiting_ = std::move(next);
      co_return;
    }
    settingUp_ = true;
    while (true) {
      // The first image after a (re)connection: the canvas takes its styles, the cursor its origin.
      QPointer<FFI> bundle = parent_;
      if (bundle) {
        auto viewStyle = bundle->canvasModel().updateViewStyle();
        co_await viewStyle;
      }
      if (bundle) {
        auto scrollStyle = bundle->canvasModel().updateScrollStyle();
        co_await scrollStyle;
      }
      if (bundle) {
        auto edge = bundle->canvasModel().initializeEdgeScrollEdgeThickness();
        co_await edge;
      }
      if (bundle) {
        auto origin = initializeCursorAndCanvas(bundle);
        co_await origin;
      }
      if (!self) co_return;
      if (clears == clears_ || !waiting_) break;
      // Cleared while the styles were taken, and a frame came after the clear: it takes a set-up
      // of its own.
      next = std::exchange(waiting_, std::nullopt);
      clears = clears_;
    }
    settingUp_ = false;
    // Cleared (a close, a dropped frame) while the styles were taken: this picture is not shown.
    if (clears != clears_) co_return;
    if (waiting_) next = std::exchange(waiting_, std::nullopt);
  }
  const bool notify = next.has_value();
  if (next) {
    spare_ = std::move(image_);
  } else {
    spare_.reset();
  }
  image_ = std::move(next);
  if (notify) emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  emit changed();
}

void ImageModel::updateUserTextureRender() {
  if (!parent_) return;
  const bool value = parent_->platform().bind().mainGetUseTextureRender();
  if (value == useTextureRender_) return;
  useTextureRender_ = value;
  emit changed();
}

ImagePainter::FilterQuality ImagePainter::filterQuality() const {
  if (std::abs(scale - 1.0) <= 0.001) return FilterQuality::none;
  return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

QRectF ImagePainter::placed() const {
  if (image == nullptr || image->isNull() || std::isnan(x) || std::isnan(y)) return {};
  const double sy = yScale.value_or(scale);
  return QRectF(std::trunc(x) * scale, std::trunc(y) * sy, image->width() * scale, image->height() * sy);
}

void ImagePainter::paint(QPainter& painter) const {
  if (image == nullptr || image->isNull() || std::isnan(x) || std::isnan(y)) return;
  painter.save();
  painter.scale(scale, yScale.value_or(scale));
  // Qt's smooth transform is its one filtering level above none.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filterQuality() != FilterQuality::none);
  painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), *image);
  painter.restore();
}

}  // namespace kestrine::ui::model
