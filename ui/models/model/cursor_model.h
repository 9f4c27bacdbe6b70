// The remote cursor: where it is on the peer's screen, who holds the pointer, canvas-to-remote
// mapping, and the pan steps that move it. Its shape (image, hot spot, caches) is kept by the cursor
// shape handling, which only logs here for now.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "generated_bridge/event_to_ui.h"
#include "models/model/canvas_math.h"
#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

// This window's frame and the other remote windows of the peer, all in logical pixels.
struct RemoteWindowsSnapshot {
  std::optional<QRectF> frame;
  std::vector<RemoteWindowCoords> others;
};

class CursorModel : public QObject {
  Q_OBJECT
 public:
  explicit CursorModel(QPointer<FFI> parent);

  QString peerId;
  double x = -10000;  // far outside any canvas until the first report
  double y = -10000;
  double displayOriginX = 0;
  double displayOriginY = 0;
  double hotx = 0;
  double hoty = 0;
  std::optional<QImage> image;  // the peer's cursor; none draws the default arrow
  std::optional<qint64> firstPositionTimeMs;
  bool hasLocalControl = true;
  qint64 lastPeerMoveTimeMs = 0;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  std::optional<QRectF> windowFrame;  // logical pixels
  bool blocked = false;
  bool blockAll = false;
  std::vector<QRectF> blockedRects;
  std::optional<QRectF> keyboardRect;
  bool keyboardRectActive = false;

  // Where the other windows' coordinates come from during a pan (the window manager's relay).
  std::function<QCoro::Task<RemoteWindowsSnapshot>()> remoteWindowsSource;

  double scale() const;
  double devicePixelRatio() const;
  QPointF offset() const { return QPointF(x, y); }
  CursorFrame frame() const;
  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF canvasPoint) const;
  bool isInRemoteRect(QPointF canvasPoint) const { return getRemotePosInRect(canvasPoint).has_value(); }
  QCoro::Task<bool> move(double x, double y);
  bool shouldBlock(double x, double y) const;
  void moveLocal();
  // Fails (throws) on a coordinate that is missing or not a decimal text, after the control part.
  QCoro::Task<void> updateCursorPosition(QJsonObject event, QString peerId);
  bool isConnIn2Secs();
  bool isPeerControlProtected() const;
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  void updateDisplayOriginWithCursor(double originX, double originY, double cursorX, double cursorY);
  QCoro::Task<void> updatePan(QPointF delta, QPointF localPosition, bool touchMode);
  void clearRemoteWindowCoords();
  QCoro::Task<void> trySetRemoteWindowCoords();
  void clear();

  void updateCursorId(const QJsonObject& e) { standinCall("CursorModel.updateCursorId", eventText(e)); }
  QCoro::Task<void> updateCursorData(bridge::EventToUI::Cursor cursor) {
    standinCall("CursorModel.updateCursorData", QStringLiteral("%1 %2x%3").arg(cursor.id).arg(cursor.width).arg(cursor.height));
    co_return;
  }

 signals:
  void changed();

 private:
  qint64 nowMs() const;
  QCoro::Task<void> touchPan(QPointF delta, QPointF localPosition);
  QCoro::Task<void> mousePan(QPointF delta);
  std::optional<QRectF> displayRect() const;
  void startMoveMouse(double x, double y);

  QPointer<FFI> parent_;
};

}  // namespace kestrine::ui::model
