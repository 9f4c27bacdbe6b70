// The remote cursor: where it is on the peer's screen, who holds the pointer, canvas-to-remote
// mapping, and the pan steps that move it; and its shape: the images and native-cursor rasters the
// peer sent, kept per cursor id (the peer's ids are only ever map keys).
#pragma once

#include <QCursor>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <vector>

#include "generated_bridge/event_to_ui.h"
#include "models/model/canvas_math.h"
#include "models/model/cursor_data.h"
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
  QCoro::Task<void> updatePan(QPointF delta, QPointF localPosition, bool touchMode);
  void clearRemoteWindowCoords();
  QCoro::Task<void> trySetRemoteWindowCoords();
  void clear();

  // --- Shape ---
  // The built-in cursors: the default arrow ("-1", hot spot in its middle) and the forbidden
  // sign ("-2", shown while remote input is not allowed).
  static CursorData& defaultCursor();
  static CursorData& forbiddenCursor();

  struct CachedImage {
    QString id;
    QImage image;
    double hotx = 0, hoty = 0;
  };
  using Shape = bridge::CursorShape;

  const QString& id() const { return id_; }
  void setId(const QString& id);
  // The current id changed ("cursor_id" carries it as "id").
  void updateCursorId(const QJsonObject& e);
  QCoro::Task<void> updateCursorData(bridge::EventToUI::Cursor cursor);
  void restorePixels(const QString& id);
  // Key of r's raster at scale s; a raster not registered yet drops r from the registered ids.
  QString nativeKey(CursorData& r, double s);
  // The system cursor over the remote image for r (none: the last shown one) at scale s.
  QCursor buildCursorOfCache(CursorData* r, double s);
  void disposeImages() { imageCache.clear(); }

  // Answers the shape the core keeps for an id, none when it keeps none; throws on failure.
  std::function<QCoro::Task<std::optional<Shape>>(QString id)> fetchCursorShape;

  std::shared_ptr<CursorData> cache;
  std::list<CachedImage> imageCache;  // least recently used first
  std::map<QString, std::shared_ptr<CursorData>> dataCache;
  std::map<QString, QCursor> cacheKeys;  // the registered native cursors
  std::set<QString> registeredIds;
  std::list<QString> pendingRelease;
  std::set<QString> fetching;
  std::optional<QString> unavailableId;
  std::optional<QString> lastShownKey;
  int generation = 0;
  const int serial;

  static constexpr int kMaxPendingRelease = 64;
  static constexpr int kMaxImagesShown = 64;

 signals:
  void changed();

 private:
  qint64 nowMs() const;
  QCoro::Task<void> touchPan(QPointF delta, QPointF localPosition);
  QCoro::Task<void> mousePan(QPointF delta);
  std::optional<QRectF> displayRect() const;
  void startMoveMouse(double x, double y);
  bool updateCurData();
  void markUnavailable(int g, const QString& id);
  void evictImages();
  int imageLimit() const;
  void switchedAway(const std::shared_ptr<CursorData>& r);
  void registered(CursorData& r);
  QCursor shownCursor() const;
  QCoro::Task<void> fetchAndUpdate(QString id);

  QString id_ = QStringLiteral("-1");

  QPointer<FFI> parent_;
};

}  // namespace kestrine::ui::model
