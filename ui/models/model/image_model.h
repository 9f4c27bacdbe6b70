// Decoded frames of a session: the frame the core announced is copied out of the core's buffer
// into an image, acknowledged, and becomes the session's one current image; ImagePainter draws it.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "generated_bridge/session_id.h"

namespace kestrine::ui::model {

class FFI;

class ImageModel : public QObject {
  Q_OBJECT

 public:
  using FirstImageCallback = std::function<void(const QString& peerId)>;

  ImageModel(QPointer<FFI> parent, bridge::SessionId sessionId)
      : sessionId(std::move(sessionId)), parent_(std::move(parent)) {}

  const bridge::SessionId sessionId;
  const std::optional<QImage>& image() const { return image_; }
  bool useTextureRender() const { return useTextureRender_; }

  // Copies the frame out of the core's buffer, then makes it the current image unless the session
  // was closed or reused meanwhile. The copy is made before the first suspension: the frame pull
  // that calls this acknowledges the buffer once it returns.
  QCoro::Task<void> onRgba(int display, QByteArrayView buffer);
  // A frame of `size` bytes that does not cover its display: logged, never read, and the picture
  // is cleared, so that the next frame that fits is a first image again.
  QCoro::Task<void> onDroppedRgba(int display, uint64_t size);
  // The frame as an image of its display's size; nothing (with a log line) when the buffer does
  // not hold exactly width x height x 4 bytes. Copies: the buffer stays the core's.
  std::optional<QImage> decode(int display, QByteArrayView buffer);
  // The display's width and height as the peer last reported them; 0 x 0 when unknown.
  QSize displaySize(int display) const;
  // Makes the image current; nothing drops the current one.
  QCoro::Task<void> update(std::optional<QImage> image);

  void addCallbackOnFirstImage(FirstImageCallback callback) { callbacksOnFirstImage_.push_back(std::move(callback)); }
  const std::vector<FirstImageCallback>& callbacksOnFirstImage() const { return callbacksOnFirstImage_; }
  void clearCallbacksOnFirstImage() { callbacksOnFirstImage_.clear(); }

  void setUseTextureRender(bool value);
  // Reads the core's choice; tells observers only when it changed.
  void updateUserTextureRender();
  // Drops the image without telling anyone.
  void disposeImage() {
    image_.reset();
    spare_.reset();
    waiting_.reset();
  }

 signals:
  void changed();

 private:
  static void logDropped(int display, qint64 bytes, QSize shape);

  QPointer<FFI> parent_;
  std::optional<QImage> image_;
  // The image before the current one, whose memory the next frame of the same size reuses: a
  // fresh 4K buffer per frame costs more in page faults than its copy.
  std::optional<QImage> spare_;
  quint64 clears_ = 0;  // a first image still taking its styles is stale once the picture was cleared
  bool settingUp_ = false;            // a first image is taking its styles
  std::optional<QImage> waiting_;     // the newest frame that came meanwhile
  bool useTextureRender_ = false;
  std::vector<FirstImageCallback> callbacksOnFirstImage_;
};

// Draws one frame: at (x, y) in unscaled units, scaled by (scale, yScale or scale).
struct ImagePainter {
  enum class FilterQuality { none, medium, high };

  const QImage* image = nullptr;
  double x = 0;
  double y = 0;
  double scale = 1.0;
  std::optional<double> yScale;

  FilterQuality filterQuality() const;
  // Where paint() puts the image, in the painter's unscaled space: the origin truncated to whole
  // units of the scaled space, as paint() draws it. Empty when paint() draws nothing.
  QRectF placed() const;
  void paint(QPainter& painter) const;
  bool shouldRepaint(const ImagePainter* old) const { return old != this; }
};

}  // namespace kestrine::ui::model
