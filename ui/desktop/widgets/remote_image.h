// The remote screen inside a session page: which way it is painted (the core's per-display
// textures or the last decoded frame), where and how large it sits for the canvas's view and
// scroll styles, the crossed scroll bars when it overflows, and the cursor shown over it.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QRectF>
#include <QScrollBar>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

#include "models/model/canvas_math.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

class FrameScheduler;

// The image of one frame: painted at the canvas's offset in the view, or inside scroll bars.
enum class ImageLayoutKind { empty, scrollAuto, scrollbar };

// How an image of size I sits in a view of size V in the scroll-bar layout: centred by a spacer on
// an axis where it fits, in a scrolling view (with its bar) where it does not.
struct CrossScrollbars {
  QSizeF image;
  int spacerX = 0;
  int spacerY = 0;
  bool horizontalBar = false;
  bool verticalBar = false;
  // The horizontal bar follows scrolling one level down when it sits inside the vertical view.
  int horizontalDepth = 0;
};
CrossScrollbars crossScrollbars(QSizeF view, QSizeF image);

struct ImageLayoutInput {
  bool overflow = false;  // the canvas offset is negative on an axis
  model::ScrollStyle scrollStyle = model::ScrollStyle::scrollauto;
  QSizeF view;
  int displayWidth = 0;
  int displayHeight = 0;
  double scale = 1;
};
struct ImageLayout {
  ImageLayoutKind kind = ImageLayoutKind::empty;
  CrossScrollbars bars;  // the scroll-bar layout's
};
ImageLayout chooseImageLayout(const ImageLayoutInput& in);

// Textures when the core renders into them, or when all displays share one view.
bool useTextureRenderer(bool textureFlag, int currentDisplay);
// A Linux peer reports its scaled displays in physical pixels: they are drawn smaller by their scale.
double effectiveScale(const QString& platform, double scale, double displayScale);

struct DisplayGeometry {
  double x = 0, y = 0;
  int width = 0, height = 0;
  double scale = 1;
};
struct TexturePlacement {
  QRectF rect;
  bool filtered = true;  // none in the "original" style
};
TexturePlacement placeTexture(const DisplayGeometry& display, const QRectF& displaysRect, double scale,
                              double stretch, QPointF offset, const QString& platform, bool originalView);

enum class ImageCursorKind { deferToBelow, none, remote, forbidden };
struct ImageCursorInput {
  bool cursorOverImage = false;
  bool cursorEmbedded = false;
  bool relativeMouseMode = false;
  bool keyboardEnabled = true;
  bool remoteCursorMoved = false;
};
ImageCursorKind chooseImageCursor(const ImageCursorInput& in);

struct CursorScaleInput {
  bool zoomCursor = false;
  QString platform;
  QString viewStyle;
  int currentDisplay = 0;
  std::optional<double> firstDisplayScale;  // none when no display is shown
  double scale = 1;                          // the canvas's
  double cursorDisplayScale = 1;             // the display under the pointer (Linux, all displays)
  double devicePixelRatio = 1;
};
double cursorScaleForDisplay(double value, const CursorScaleInput& in);
double desktopCursorScale(const CursorScaleInput& in);

// The painted remote screen of a session, with its crossed scroll bars and cursor.
class RemoteImage : public QWidget {
 public:
  static constexpr int kScrollbarThickness = 12;

  explicit RemoteImage(model::FFI& bundle, QWidget* parent = nullptr);

  // The page's flags; the view repaints and picks its cursor again when they change.
  void setCursorOverImage(bool value);
  void setKeyboardEnabled(bool value);
  void setRemoteCursorMoved(bool value);
  void setZoomCursor(bool value);
  void setRelativeMouseMode(bool value);
  // Paint the remote cursor over the image (the page's cursor layer: the peer's cursor shown and
  // moved by the peer).
  void setCursorOverlayVisible(bool visible);
  bool cursorOverlayVisible() const { return cursorOverlay_; }
  // The image of a texture id (the bundle's in-memory pixel buffers by default); textures without
  // one paint nothing.
  void setTextureImages(std::function<const QImage*(int textureId)> lookup) { textureImage_ = std::move(lookup); }

  ImageLayout layout() const;
  // Where the image's top-left corner lies in this view.
  QPointF imageOrigin() const;
  QScrollBar* horizontalBar() const { return horizontal_; }
  QScrollBar* verticalBar() const { return vertical_; }
  QCursor imageCursor() const { return cursor(); }
  ImageCursorKind cursorKind() const;
  double cursorScale() const;
  // Whether the user may scroll the bars (not while the pointer is over the image: the canvas
  // drives them then).
  bool userScrollEnabled() const { return !cursorOverImage_; }

  // Lays the bars out for the current canvas and picks the cursor; the models' changes call it.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CursorScaleInput cursorScaleInput() const;
  void updateCursor();
  void paintTextures(QPainter& painter, QPointF offset, QSizeF box);

  QPointer<model::FFI> bundle_;
  QScrollBar* horizontal_;
  QScrollBar* vertical_;
  bool cursorOverImage_ = false;
  bool keyboardEnabled_ = true;
  bool remoteCursorMoved_ = false;
  bool zoomCursor_ = false;
  bool relativeMouseMode_ = false;
  bool cursorOverlay_ = false;
  double cursorDisplayScale_ = 1.0;
  std::function<const QImage*(int)> textureImage_;
};

// Re-applies the canvas's view style when the space for the image or the pixel ratio changes:
// any number of changes within one frame make one update after that frame.
class ViewStyleUpdater : public QObject {
 public:
  ViewStyleUpdater(model::FFI& bundle, QWidget* watched, FrameScheduler& frames);
  // One layout pass with the space offered; infinite or NaN sizes change nothing.
  void layoutPass(QSizeF size, double devicePixelRatio);
  bool updatePending() const { return pending_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<model::FFI> bundle_;
  QPointer<QWidget> watched_;
  FrameScheduler& frames_;
  std::optional<QSizeF> lastSize_;
  std::optional<double> lastRatio_;
  bool pending_ = false;
};

}  // namespace kestrine::ui::desktop
