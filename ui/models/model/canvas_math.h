// The arithmetic of the canvas and the remote cursor, free of any window or core: how a view style
// scales and centres the image, how the image follows the pointer, how pressing against an edge
// scrolls, and the coordinate snapshots that windows hand each other.
//
// Units: every size, offset and window frame here is in logical pixels, as the host reports
// window frames.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrine::ui::model {

// A real as JSON text that always keeps a fraction part ("0.0", not "0"), so readers that insist
// on reals accept what was written.
QString realText(double value);

struct ViewStyle {
  QString style;
  double width = 1080.0;  // the canvas the style was computed for
  double height = 720.0;
  int displayWidth = 1080;  // the remote display
  int displayHeight = 720;

  // Logical pixels per remote pixel horizontally, before any device-pixel-ratio division.
  double scale() const;
  // The extra vertical factor; only "stretch" fills both axes independently.
  double yRatio() const;
  // Sizes compare to a hundredth of a pixel.
  bool operator==(const ViewStyle& other) const;
};
inline const ViewStyle kDefaultViewStyle{QString(), 1080.0, 720.0, 1080, 720};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
QString scrollStyleText(ScrollStyle style);
// Throws std::invalid_argument for anything but the three names.
ScrollStyle scrollStyleFromString(const QString& text);

enum class EdgeScrollState { inactive, armed, active };

// Window border and tab bar between the window's content and the canvas.
struct WindowEdges {
  double borderWidth = 0;
  double tabBarHeight = 0;
  double left() const { return borderWidth; }
  double right() const { return borderWidth; }
  double top() const { return tabBarHeight + borderWidth; }
  double bottom() const { return borderWidth; }
};
QSizeF canvasSize(QSizeF window, const WindowEdges& edges);

// Scale, vertical factor and centred offset of an image for a view style.
struct CanvasPlacement {
  double x = 0;
  double y = 0;
  double scale = 1;
  double yRatio = 1;
};
// customScale is the session's custom scale (already clamped), read only for "custom".
CanvasPlacement placeImage(const ViewStyle& view, double devicePixelRatio, double customScale);
QPointF centredOffset(QSizeF canvas, int displayWidth, int displayHeight, double scale, double yRatio);

// How far the image moves so the pointer shows the matching part of an image larger than the
// canvas: whole logical pixels; nothing when a value is not finite.
std::optional<QPoint> desktopMouseShift(QPointF pointer, QSizeF canvas, QPointF offset, double drawnWidth,
                                        double drawnHeight);

// Edge scrolling: the inner rectangle that arms it, the pointer's depth in the edge band, the
// vector clamped to the scroll range, the pointer bump and the frame-driven step.
bool insideEdgeScrollInner(QPointF pointer, QSizeF canvas, double thickness);
QPointF edgeScrollDepth(QPointF pointer, QSizeF canvas, double thickness);
QPointF clampEdgeScroll(QPointF vector, QPointF position, QPointF maximum);
QPoint edgeScrollBump(QPointF vector);
QPointF edgeScrollTarget(QPointF position, QPointF vector, QPointF maximum);
QPointF edgeScrollTickStep(QPointF velocity, qint64 elapsedMs);
// The fraction of the content before the visible part of one scroll axis.
double scrollFraction(double position, double maximum, double pageStep);

// Snapshots exchanged between the remote windows of one peer. Their readers take objects parsed by
// parseCoordsJson, which keeps integers apart from reals (QJsonDocument alone does not).
std::optional<QJsonObject> parseCoordsJson(const QString& text);
struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double yRatio = 1;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size;
  QString toJson() const;
  static std::optional<CanvasCoords> fromJson(const QJsonObject& json);
  bool operator==(const CanvasCoords&) const = default;
};
struct CursorCoords {
  QPointF offset;
  QString toJson() const;
  static std::optional<CursorCoords> fromJson(const QJsonObject& json);
  bool operator==(const CursorCoords&) const = default;
};
QString rectToJson(const QRectF& rect);
std::optional<QRectF> rectFromJson(const QJsonObject& json);
struct RemoteWindowCoords {
  QRectF windowRect;  // logical pixels
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;
  QPointF relativeOffset;  // set by the receiver; never written
  QString toJson() const;
  static std::optional<RemoteWindowCoords> fromJson(const QJsonObject& json);
  // Reads a whole text; integers where reals belong fail the read.
  static std::optional<RemoteWindowCoords> fromJsonText(const QString& text);
  bool operator==(const RemoteWindowCoords&) const = default;
};

// Whether a window-local point (logical) lies inside a window frame (logical), edges included.
bool isInWindow(QPointF point, const QRectF& frame);
// The first other window whose frame, placed at its offset from this window, holds the point.
const RemoteWindowCoords* findRemoteCoords(QPointF point, const std::vector<RemoteWindowCoords>& windows);
// The remote point under a window-local point of another window.
QPointF remotePointInOtherWindow(QPointF point, const RemoteWindowCoords& other);

// Canvas point to remote point and the visible part of the remote screen.
struct CursorFrame {
  double scale = 1;   // horizontal
  double vScale = 1;  // vertical: scale x yRatio
  QPointF canvas;     // canvas offset (x, y)
  QPointF origin;     // display origin
  QSizeF size;        // canvas size
  QPointF toRemote(QPointF canvasPoint, double adjustY = 0) const;
  QRectF visibleRect() const;
};
bool containsInclusive(const QRectF& rect, QPointF point);
// Clamps both coordinates into the rectangle when at least one already lies within its range.
std::optional<QPointF> slideInto(QPointF point, const QRectF& rect);

// Where the cursor overlay draws its image, in canvas coordinates, and at which scales.
struct OverlayPlacement {
  QPointF at;  // in the painter's space, scaled by (scale, yScale)
  double scale = 1;
  double yScale = 1;
};
struct OverlayInput {
  QPointF cursor;
  QPointF origin;
  QPointF hot;
  QPointF imageOrigin;  // canvas position of the image's top-left corner
  double scale = 1;
  double yRatio = 1;
  bool zoom = false;  // the image grows and shrinks with the canvas
};
OverlayPlacement placeCursorOverlay(const OverlayInput& in);
// The arrow drawn for a peer whose own cursor image has not arrived.
const QImage& defaultCursorImage();

}  // namespace kestrine::ui::model
