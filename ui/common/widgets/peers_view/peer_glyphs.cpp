#include "common/widgets/peers_view/peer_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace kestrine::ui {

namespace {

// Draws on a 24 x 24 grid, scaled to the pixmap.
void draw(QPainter& p, PeerGlyph glyph, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case PeerGlyph::clock:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawPolyline(QPolygonF{QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)});
      break;
    case PeerGlyph::star: {
      QPolygonF star;
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 9.5 : 4.2;
        const double a = qDegreesToRadians(-90.0 + i * 36.0);
        star << QPointF(12 + r * qCos(a), 12.5 + r * qSin(a));
      }
      p.drawPolygon(star);
      break;
    }
    case PeerGlyph::compass:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.setBrush(color);
      p.drawPolygon(QPolygonF{QPointF(15.5, 8.5), QPointF(13.2, 13.2), QPointF(8.5, 15.5), QPointF(10.8, 10.8)});
      break;
    case PeerGlyph::addressBook:
      p.drawRoundedRect(QRectF(6, 3, 13, 18), 2, 2);
      p.drawLine(QPointF(4, 8), QPointF(7, 8));
      p.drawLine(QPointF(4, 16), QPointF(7, 16));
      p.drawEllipse(QPointF(12.5, 10), 2.3, 2.3);
      p.drawArc(QRectF(8.5, 13.5, 8, 6), 0, 180 * 16);
      break;
    case PeerGlyph::deviceGroup:
      p.drawRoundedRect(QRectF(3, 5, 12, 9), 1.5, 1.5);
      p.drawRoundedRect(QRectF(10, 10, 11, 9), 1.5, 1.5);
      break;
    case PeerGlyph::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20, 20));
      break;
    case PeerGlyph::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case PeerGlyph::checkbox:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      p.drawPolyline(QPolygonF{QPointF(8, 12), QPointF(11, 15), QPointF(16.5, 9)});
      break;
    case PeerGlyph::tag:
      p.drawPolygon(QPolygonF{QPointF(4, 4), QPointF(12, 4), QPointF(20, 12), QPointF(12, 20), QPointF(4, 12)});
      p.drawEllipse(QPointF(8.5, 8.5), 1.2, 1.2);
      break;
    case PeerGlyph::web:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QRectF(8, 3, 8, 18));
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      break;
    case PeerGlyph::refresh: {
      p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
      p.setBrush(color);
      p.drawPolygon(QPolygonF{QPointF(14, 2.5), QPointF(19.5, 5.5), QPointF(14.5, 9)});
      break;
    }
    case PeerGlyph::bigTiles:
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) p.drawRoundedRect(QRectF(4 + c * 9, 4 + r * 9, 7, 7), 1.5, 1.5);
      break;
    case PeerGlyph::smallTiles:
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) p.drawRoundedRect(QRectF(4 + c * 9, 4 + r * 6, 7, 4), 1, 1);
      break;
    case PeerGlyph::list:
      for (int r = 0; r < 3; ++r) p.drawLine(QPointF(5, 6 + r * 6), QPointF(19, 6 + r * 6));
      break;
    case PeerGlyph::sort:
      p.drawLine(QPointF(8, 4), QPointF(8, 20));
      p.drawPolyline(QPolygonF{QPointF(4, 16), QPointF(8, 20), QPointF(12, 16)});
      p.drawLine(QPointF(16, 20), QPointF(16, 4));
      p.drawPolyline(QPolygonF{QPointF(12, 8), QPointF(16, 4), QPointF(20, 8)});
      break;
    case PeerGlyph::trash:
      p.drawLine(QPointF(4, 6), QPointF(20, 6));
      p.drawPolyline(QPolygonF{QPointF(9, 6), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6)});
      p.drawPolyline(QPolygonF{QPointF(6, 6), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6)});
      break;
  }
}

}  // namespace

QIcon peerGlyph(PeerGlyph glyph, const QColor& color, int size) {
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pm(size * scale, size * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    draw(p, glyph, color);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace kestrine::ui
