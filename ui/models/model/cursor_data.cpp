#include "models/model/cursor_data.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

std::optional<QByteArray> encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return png;
}

QImage resizeWithAlpha(const QImage& source, int w, int h) {
  const QImage src = source.convertToFormat(QImage::Format_RGBA8888);
  QImage out(w, h, QImage::Format_RGBA8888);
  const int sw = src.width(), sh = src.height();
  for (int j = 0; j < h; ++j) {
    const int y0 = static_cast<int>(double(sh) / h * j), y1 = static_cast<int>(double(sh) / h * (j + 1));
    uchar* line = out.scanLine(j);
    for (int i = 0; i < w; ++i) {
      const int x0 = static_cast<int>(double(sw) / w * i), x1 = static_cast<int>(double(sw) / w * (i + 1));
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        const uchar* s = src.constScanLine(y);
        for (int x = x0; x < x1; ++x, ++n) {
          const uchar* p = s + 4 * x;
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
        }
      }
      uchar* t = line + 4 * i;
      if (a == 0) {
        t[0] = t[1] = t[2] = t[3] = 0;
      } else {
        t[0] = static_cast<uchar>(r / a);
        t[1] = static_cast<uchar>(g / a);
        t[2] = static_cast<uchar>(b / a);
        t[3] = static_cast<uchar>(a / n);
      }
    }
  }
  return out;
}

QString CursorData::updateGetKey(double s) {
  const int side = std::max(widthOrigin, heightOrigin);
  double r = scale;
  bool rejected = true;
  if (std::isfinite(s) && s > 0) {
    r = std::min(s, double(kMaxCursorSide) / side);
    rejected = r != s;
  }
  if (rejected && !scaleRejected)
    qCInfo(lcSession).noquote() << QStringLiteral("Cursor %1: rejected scale %2 for %3x%4; using %5 (maximum raster side %6).")
                                       .arg(id)
                                       .arg(s)
                                       .arg(widthOrigin)
                                       .arg(heightOrigin)
                                       .arg(r)
                                       .arg(kMaxCursorSide);
  scaleRejected = rejected;
  if (r != 1) r = std::max(r, double(kMinScaledCursorSide) / side);
  const int w = static_cast<int>(std::ceil(widthOrigin * r));
  const int h = static_cast<int>(std::ceil(heightOrigin * r));
  bool refetch = false;
  if (w != width || h != height) {
    if (!image) {
      data.reset();  // the next native cursor fetches the pixels again
      refetch = true;
    } else {
      const bool paletted = image->colorCount() > 0;
      const QImage raster = (r >= 1 || paletted)
                                ? image->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : resizeWithAlpha(*image, w, h);
      data = encodePng(raster);
      width = w;
      height = h;
    }
  }
  if (!refetch) {
    scale = r;
    hotx = hotxOrigin * width / widthOrigin;
    hoty = hotyOrigin * height / heightOrigin;
  }
  auto fixed = [](double v) { return QString::number(static_cast<qint64>(std::llround(v * 1e7))); };
  return peerId + QLatin1Char('_') + id + QLatin1Char('_') + fixed(widthOrigin * r) + QLatin1Char('_') +
         fixed(heightOrigin * r) + QLatin1Char('_') + QString::number(w) + QLatin1Char('_') + QString::number(h);
}

}  // namespace kestrine::ui::model
