#include "models/model/canvas_math.h"

#include <QHash>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrine::ui::model {

QString realText(double value) {
  QString t = QString::number(value, 'g', 17);
  if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')) && !t.contains(QLatin1Char('n')))
    t += QStringLiteral(".0");
  return t;
}

double ViewStyle::scale() const {
  if (style == QLatin1String("adaptive")) {
    if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
    const double sw = width / displayWidth;
    const double sh = height / displayHeight;
    return sw < sh ? sw : sh;
  }
  if (style == QLatin1String("stretch")) {
    if (width == 0 || displayWidth == 0) return 1.0;
    return width / displayWidth;
  }
  return 1.0;
}

double ViewStyle::yRatio() const {
  if (style != QLatin1String("stretch") || width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0)
    return 1.0;
  return (height / displayHeight) / (width / displayWidth);
}

namespace {
qint64 hundredths(double v) { return static_cast<qint64>(std::round(v * 100)); }
}  // namespace

bool ViewStyle::operator==(const ViewStyle& o) const {
  return style == o.style && hundredths(width) == hundredths(o.width) && hundredths(height) == hundredths(o.height) &&
         displayWidth == o.displayWidth && displayHeight == o.displayHeight;
}

QString scrollStyleText(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar:
      return QStringLiteral("scrollbar");
    case ScrollStyle::scrolledge:
      return QStringLiteral("scrolledge");
    case ScrollStyle::scrollauto:
      break;
  }
  return QStringLiteral("scrollauto");
}

ScrollStyle scrollStyleFromString(const QString& text) {
  if (text == QLatin1String("scrollbar")) return ScrollStyle::scrollbar;
  if (text == QLatin1String("scrollauto")) return ScrollStyle::scrollauto;
  if (text == QLatin1String("scrolledge")) return ScrollStyle::scrolledge;
  throw std::invalid_argument(("Unknown ScrollStyle string value: '" + text + "'").toStdString());
}

QSizeF canvasSize(QSizeF window, const WindowEdges& edges) {
  const double w = window.width() - edges.left() - edges.right();
  const double h = window.height() - edges.top() - edges.bottom();
  return QSizeF(std::max(0.0, w), std::max(0.0, h));
}

QPointF centredOffset(QSizeF canvas, int displayWidth, int displayHeight, double scale, double yRatio) {
  // A picture that fills the canvas but for rounding (a stretched one: -5.7e-14) lies at 0; a negative
  // offset would count as overflow and bring scroll bars.
  const auto centred = [](double room, double drawn) {
    const double offset = (room - drawn) / 2;
    return std::abs(offset) < 1e-6 ? 0.0 : offset;
  };
  return QPointF(centred(canvas.width(), displayWidth * scale), centred(canvas.height(), displayHeight * scale * yRatio));
}

CanvasPlacement placeImage(const ViewStyle& view, double devicePixelRatio, double customScale) {
  CanvasPlacement p;
  p.scale = view.scale();
  p.yRatio = view.yRatio();
  const bool custom = view.style == QLatin1String("custom");
  if (custom) p.scale = customScale;
  // "original" and a custom 100 % show one remote pixel per physical pixel.
  if (view.style == QLatin1String("original")) {
    p.scale = 1.0 / devicePixelRatio;
  } else if (custom && p.scale != 0) {
    p.scale = p.scale / devicePixelRatio;
  }
  const QPointF at = centredOffset(QSizeF(view.width, view.height), view.displayWidth, view.displayHeight, p.scale,
                                   p.yRatio);
  p.x = at.x();
  p.y = at.y();
  return p;
}

std::optional<QPoint> desktopMouseShift(QPointF pointer, QSizeF canvas, QPointF offset, double drawnWidth,
                                        double drawnHeight) {
  double dx = 0;
  double dy = 0;
  // A pointer past the canvas (leaving it over a corner) positions the image as at that edge: the
  // view never moves beyond the picture.
  if (std::isfinite(pointer.x()) && std::isfinite(pointer.y())) {
    pointer = QPointF(std::clamp(pointer.x(), 0.0, std::max(0.0, canvas.width())),
                      std::clamp(pointer.y(), 0.0, std::max(0.0, canvas.height())));
  }
  if (drawnWidth > canvas.width())
    dx = std::trunc(pointer.x() - drawnWidth * (pointer.x() / canvas.width()) - offset.x());
  if (drawnHeight > canvas.height())
    dy = std::trunc(pointer.y() - drawnHeight * (pointer.y() / canvas.height()) - offset.y());
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) > 1e9 || std::abs(dy) > 1e9) return std::nullopt;
  return QPoint(static_cast<int>(dx), static_cast<int>(dy));
}

bool insideEdgeScrollInner(QPointF p, QSizeF canvas, double t) {
  return p.x() >= t && p.x() < canvas.width() - t && p.y() >= t && p.y() < canvas.height() - t;
}

namespace {
double depth(double v, double extent, double t) {
  if (v < t) return v - t;
  if (v >= extent - t) return v - (extent - t);
  return 0;
}
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }
}  // namespace

QPointF edgeScrollDepth(QPointF p, QSizeF canvas, double t) {
  return QPointF(depth(p.x(), canvas.width(), t), depth(p.y(), canvas.height(), t));
}

QPointF clampEdgeScroll(QPointF v, QPointF position, QPointF maximum) {
  return QPointF(std::clamp(v.x(), -position.x(), std::max(-position.x(), maximum.x() - position.x())),
                 std::clamp(v.y(), -position.y(), std::max(-position.y(), maximum.y() - position.y())));
}

QPoint edgeScrollBump(QPointF v) {
  auto one = [](double c) {
    const double n = -c;
    const double sign = n > 0 ? 1.0 : (n < 0 ? -1.0 : 0.0);
    return static_cast<int>(roundHalfAway(n + sign * 0.5));
  };
  return QPoint(one(v.x()), one(v.y()));
}

QPointF edgeScrollTarget(QPointF position, QPointF v, QPointF maximum) {
  return QPointF(std::clamp(position.x() + v.x(), 0.0, std::max(0.0, maximum.x())),
                 std::clamp(position.y() + v.y(), 0.0, std::max(0.0, maximum.y())));
}

QPointF edgeScrollTickStep(QPointF velocity, qint64 elapsedMs) {
  // A tenth of the edge depth per frame at 60 frames per second, the same speed at other rates.
  const float factor = static_cast<float>(elapsedMs * 0.1 / 16.666666666666668);
  return QPointF(static_cast<float>(velocity.x()) * factor, static_cast<float>(velocity.y()) * factor);
}

double scrollFraction(double position, double maximum, double pageStep) {
  const double total = maximum + pageStep;
  if (total <= 0) return 0;
  return position / total;
}

// ---- snapshots --------------------------------------------------------------------------------

namespace {

// Integers are rewritten as strings with this prefix before parsing, so readers can tell them
// from reals: QJsonDocument keeps 0.0 and 0 alike.
const QString kIntegerMark = QStringLiteral(u"\u0000int:");

QString markIntegers(const QString& text) {
  QString out;
  out.reserve(text.size() + 16);
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('"')) {
      const qsizetype start = i++;
      while (i < n && text.at(i) != QLatin1Char('"')) i += text.at(i) == QLatin1Char('\\') ? 2 : 1;
      out += text.mid(start, std::min(i + 1, n) - start);
      ++i;
    } else if (c == QLatin1Char('-') || c.isDigit()) {
      const qsizetype start = i;
      bool real = false;
      while (i < n) {
        const QChar d = text.at(i);
        if (d == QLatin1Char('.') || d == QLatin1Char('e') || d == QLatin1Char('E')) real = true;
        else if (!d.isDigit() && d != QLatin1Char('-') && d != QLatin1Char('+')) break;
        ++i;
      }
      const QString token = text.mid(start, i - start);
      out += real ? token : QStringLiteral("\"\\u0000int:") + token + QLatin1Char('"');
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<double> readReal(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble()) return std::nullopt;
  return v.toDouble();
}

std::optional<double> readAnyNumber(const QJsonValue& v) {
  if (v.isDouble()) return v.toDouble();
  if (v.isString() && v.toString().startsWith(kIntegerMark)) {
    bool ok = false;
    const double d = v.toString().mid(kIntegerMark.size()).toDouble(&ok);
    if (ok) return d;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QJsonObject> parseCoordsJson(const QString& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(markIntegers(text).toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

QString CanvasCoords::toJson() const {
  return QStringLiteral(
             "{\"x\":%1,\"y\":%2,\"scale\":%3,\"yRatio\":%4,\"scrollX\":%5,\"scrollY\":%6,\"scrollStyle\":\"%7\","
             "\"size\":{\"w\":%8,\"h\":%9}}")
      .arg(realText(x), realText(y), realText(scale), realText(yRatio), realText(scrollX), realText(scrollY),
           scrollStyleText(scrollStyle), realText(size.width()), realText(size.height()));
}

std::optional<CanvasCoords> CanvasCoords::fromJson(const QJsonObject& o) {
  CanvasCoords c;
  const auto x = readReal(o, "x");
  const auto y = readReal(o, "y");
  const auto scale = readReal(o, "scale");
  const auto scrollX = readReal(o, "scrollX");
  const auto scrollY = readReal(o, "scrollY");
  if (!x || !y || !scale || !scrollX || !scrollY) return std::nullopt;
  if (o.contains(QLatin1String("yRatio"))) {
    const auto yRatio = readAnyNumber(o.value(QLatin1String("yRatio")));
    if (!yRatio) return std::nullopt;
    c.yRatio = *yRatio;
  }
  const QJsonValue style = o.value(QLatin1String("scrollStyle"));
  if (!style.isString() || style.toString().startsWith(kIntegerMark)) return std::nullopt;
  try {
    c.scrollStyle = scrollStyleFromString(style.toString());
  } catch (const std::invalid_argument&) {
    c.scrollStyle = ScrollStyle::scrollauto;
  }
  const QJsonValue size = o.value(QLatin1String("size"));
  if (!size.isObject()) return std::nullopt;
  const auto w = readReal(size.toObject(), "w");
  const auto h = readReal(size.toObject(), "h");
  if (!w || !h) return std::nullopt;
  c.x = *x;
  c.y = *y;
  c.scale = *scale;
  c.scrollX = *scrollX;
  c.scrollY = *scrollY;
  c.size = QSizeF(*w, *h);
  return c;
}

QString CursorCoords::toJson() const {
  return QStringLiteral("{\"offset_x\":%1,\"offset_y\":%2}").arg(realText(offset.x()), realText(offset.y()));
}

std::optional<CursorCoords> CursorCoords::fromJson(const QJsonObject& o) {
  const auto x = readReal(o, "offset_x");
  const auto y = readReal(o, "offset_y");
  if (!x || !y) return std::nullopt;
  return CursorCoords{QPointF(*x, *y)};
}

QString rectToJson(const QRectF& r) {
  return QStringLiteral("{\"l\":%1,\"t\":%2,\"w\":%3,\"h\":%4}")
      .arg(realText(r.left()), realText(r.top()), realText(r.width()), realText(r.height()));
}

std::optional<QRectF> rectFromJson(const QJsonObject& o) {
  const auto l = readReal(o, "l");
  const auto t = readReal(o, "t");
  const auto w = readReal(o, "w");
  const auto h = readReal(o, "h");
  if (!l || !t || !w || !h) return std::nullopt;
  return QRectF(QPointF(*l, *t), QPointF(*l + *w, *t + *h));
}

QString RemoteWindowCoords::toJson() const {
  return QStringLiteral("{\"canvas\":%1,\"cursor\":%2,\"windowRect\":%3,\"remoteRect\":%4}")
      .arg(canvas.toJson(), cursor.toJson(), rectToJson(windowRect), rectToJson(remoteRect));
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::fromJson(const QJsonObject& o) {
  for (const char* key : {"canvas", "cursor", "windowRect", "remoteRect"})
    if (!o.value(QLatin1String(key)).isObject()) return std::nullopt;
  const auto canvas = CanvasCoords::fromJson(o.value(QLatin1String("canvas")).toObject());
  const auto cursor = CursorCoords::fromJson(o.value(QLatin1String("cursor")).toObject());
  const auto window = rectFromJson(o.value(QLatin1String("windowRect")).toObject());
  const auto remote = rectFromJson(o.value(QLatin1String("remoteRect")).toObject());
  if (!canvas || !cursor || !window || !remote) return std::nullopt;
  return RemoteWindowCoords{*window, *canvas, *cursor, *remote, QPointF()};
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::fromJsonText(const QString& text) {
  const auto object = parseCoordsJson(text);
  if (!object) return std::nullopt;
  return fromJson(*object);
}

// ---- windows and the cursor -------------------------------------------------------------------

bool isInWindow(QPointF p, const QRectF& frame) {
  return 0 <= p.x() && p.x() <= frame.width() && 0 <= p.y() && p.y() <= frame.height();
}

const RemoteWindowCoords* findRemoteCoords(QPointF p, const std::vector<RemoteWindowCoords>& windows) {
  for (const RemoteWindowCoords& w : windows) {
    const QRectF placed(w.relativeOffset, w.windowRect.size());
    if (containsInclusive(placed, p)) return &w;
  }
  return nullptr;
}

QPointF remotePointInOtherWindow(QPointF p, const RemoteWindowCoords& k) {
  return QPointF((p.x() - k.relativeOffset.x()) / k.canvas.scale + k.cursor.offset.x(),
                 (p.y() - k.relativeOffset.y()) / k.canvas.scale + k.cursor.offset.y());
}

QPointF CursorFrame::toRemote(QPointF p, double adjustY) const {
  return QPointF((p.x() - canvas.x()) / scale + origin.x(), (p.y() - canvas.y() - adjustY) / vScale + origin.y());
}

QRectF CursorFrame::visibleRect() const {
  return QRectF(origin.x() - canvas.x() / scale, origin.y() - canvas.y() / vScale, size.width() / scale,
                size.height() / vScale);
}

bool containsInclusive(const QRectF& r, QPointF p) {
  return r.left() <= p.x() && p.x() <= r.right() && r.top() <= p.y() && p.y() <= r.bottom();
}

std::optional<QPointF> slideInto(QPointF p, const QRectF& r) {
  const bool inX = r.left() <= p.x() && p.x() <= r.right();
  const bool inY = r.top() <= p.y() && p.y() <= r.bottom();
  if (!inX && !inY) return std::nullopt;
  return QPointF(std::clamp(p.x(), r.left(), std::max(r.left(), r.right())),
                 std::clamp(p.y(), r.top(), std::max(r.top(), r.bottom())));
}

OverlayPlacement placeCursorOverlay(const OverlayInput& in) {
  const double s = in.scale;
  const double sy = in.scale * in.yRatio;
  if (in.zoom) {
    return OverlayPlacement{QPointF(in.cursor.x() - in.origin.x() - in.hot.x() + in.imageOrigin.x() / s,
                                    in.cursor.y() - in.origin.y() - in.hot.y() + in.imageOrigin.y() / sy),
                            s, sy};
  }
  return OverlayPlacement{QPointF((in.cursor.x() - in.origin.x() - in.hot.x()) * s + in.imageOrigin.x(),
                                  (in.cursor.y() - in.origin.y() - in.hot.y()) * sy + in.imageOrigin.y()),
                          1.0, 1.0};
}

const QImage& defaultCursorImage() {
  static const QImage image = [] {
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The arrow's tip sits at the image centre, where the hot spot of this cursor lies.
    QPainterPath arrow;
    arrow.moveTo(16, 16);
    arrow.lineTo(16, 30);
    arrow.lineTo(19.5, 26.5);
    arrow.lineTo(22, 31);
    arrow.lineTo(24, 30);
    arrow.lineTo(21.5, 25.5);
    arrow.lineTo(26, 25.5);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
    return img;
  }();
  return image;
}

}  // namespace kestrine::ui::model
