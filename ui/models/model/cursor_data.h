// One cursor shape of the peer as a native cursor raster: the source pixels, the raster for the
// zoom the image is shown at (kept within fixed size limits), its PNG and hot spot, and its key.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace kestrine::ui::model {

inline constexpr int kMaxCursorSide = 512;
inline constexpr int kMinScaledCursorSide = 12;

struct CursorData {
  QString peerId;
  QString id;
  std::optional<QImage> image;  // RGBA8888 source for rescaling
  double scale = 1;
  std::optional<QByteArray> data;  // PNG of the current raster
  double hotxOrigin = 0, hotyOrigin = 0;
  double hotx = 0, hoty = 0;
  int widthOrigin = 0, heightOrigin = 0;
  int width = 0, height = 0;
  bool scaleRejected = false;

  // Adapts the raster to scale s and answers its key (without the model's serial).
  QString updateGetKey(double s);
  void releasePixels() {
    image.reset();
    data.reset();
  }
};

// Shrinks src to w x h weighting colours by alpha, so transparent pixels do not bleed in.
QImage resizeWithAlpha(const QImage& src, int w, int h);
std::optional<QByteArray> encodePng(const QImage& image);

}  // namespace kestrine::ui::model
