// Relative mouse mode of one session: the pointer is held over the image and only its motion goes
// to the peer as relative moves. The host may capture the pointer natively and report deltas;
// otherwise a software lock sums the pointer's moves, batches them and warps the cursor back to the
// image's centre near the edges.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "models/input_timers.h"
#include "utils/observable.h"

namespace kestrine::ui {
class HostChannel;
}

namespace kestrine::ui::input {

struct KeyEvent;
struct RawKeyEvent;

inline constexpr int kRelativeMouseMaxDelta = 10000;
inline constexpr qint64 kRelativeToggleMinMs = 150;
inline constexpr qint64 kRelativeFlushMs = 16;
inline constexpr uint64_t kLogicalKeyG = 103;

struct RelativeMouseDelta {
  int dx = 0;
  int dy = 0;
  bool operator==(const RelativeMouseDelta&) const = default;
};

// Fractions of a pixel carried from one move to the next, so slow motion is never lost.
class RelativeMouseAccumulator {
 public:
  // The whole pixels of the motion so far, each clamped to +-maxDelta and taken out; none when
  // both are zero.
  std::optional<RelativeMouseDelta> add(double dx, double dy, int maxDelta = kRelativeMouseMaxDelta);
  void reset() { accX_ = accY_ = 0; }
  double accX() const { return accX_; }
  double accY() const { return accY_; }

 private:
  double accX_ = 0;
  double accY_ = 0;
};

// How close to an edge of the image (10 % of its smaller side, 20..100 px) the pointer gets warped back.
double relativeEdgeThreshold(QSizeF imageSize);
bool nearImageEdge(QPointF position, QSizeF imageSize);

// The message texts of the mode; `modify` appends the held modifier keys.
QString relativeEnableMarker();
QString relativeDisableMarker();
QString relativeMove(int dx, int dy);
QString relativeButton(bool down, const QString& buttonName);

class RelativeMouseModel;

// The host's native pointer capture of one window: at most one model holds it.
class NativeRelativeMouse {
 public:
  // Without a channel the platform has no native capture and the software lock serves.
  explicit NativeRelativeMouse(HostChannel* channel);
  ~NativeRelativeMouse();
  enum class Answer { granted, refused, unavailable };
  QCoro::Task<Answer> request(RelativeMouseModel* model);
  QCoro::Task<void> release(RelativeMouseModel* model);
  RelativeMouseModel* owner() const { return owner_.data(); }
  // The host's "onMouseDelta".
  void onMethodCall(const QString& method, const QVariantMap& args);

 private:
  HostChannel* channel_;
  int handlerId_ = 0;
  QPointer<RelativeMouseModel> owner_;
};

// Where the lock centre lies on screen: the window's frame in screen coordinates and the height of
// its content view in device pixels with their ratio.
struct LockGeometry {
  QRectF frame;
  double viewHeight = 0;
  double devicePixelRatio = 0;
};

class RelativeMouseModel : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<bool()> getKeyboardPerm;
    std::function<bool()> getIsViewCamera;
    std::function<QString()> getPeerVersion;
    std::function<QString()> getPeerPlatform;
    std::function<QString(const QString&)> modifyMouseMessage;
    std::function<bool()> getPointerInImage;
    std::function<void(bool)> setPointerInImage;
    // session_send_mouse; throws when the call fails.
    std::function<QCoro::Task<void>(QString)> sendMouse;
    // versionCmp of the two version texts.
    std::function<int64_t(const QString&, const QString&)> versionCmp;
    // A translated toast; centred or at its usual place.
    std::function<void(const QString& key, bool centred)> showToast;
    // Warps the local cursor to the screen point, up to three tries; false when all failed.
    // Stops early (answering true) when `stillWanted` turns false.
    std::function<QCoro::Task<bool>(QPointF screen, std::function<bool()> stillWanted)> warpCursor;
    // None when the window, its frame or its view is not known.
    std::function<std::optional<LockGeometry>()> lockGeometry;
  };

  RelativeMouseModel(QString sessionId, utils::ObservableFlag& relativeMouseMode, Hooks hooks, InputTimers& timers,
                     NativeRelativeMouse* native = nullptr);
  ~RelativeMouseModel() override;

  bool isSupported() const;
  bool setRelativeMouseMode(bool enabled);
  void toggleRelativeMouseMode();
  // Whether the key was the exit shortcut (the key-down of G with Command held) and is consumed.
  bool handleKeyEvent(const KeyEvent& e, bool alt, bool meta, bool ctrl);
  bool handleRawKeyEvent(const RawKeyEvent& e);
  // Whether relative mode took the pointer move (no absolute move is sent then). Image coordinates.
  bool handleRelativeMouseMove(QPointF localPosition);
  void updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition);
  // "type" "mousedown" or "mouseup", integer "buttons".
  QCoro::Task<void> sendRelativeMouseButton(QVariantMap event);
  void sendRelativeMouseMove(double dx, double dy);
  void updateImageWidgetSize(QSizeF size);
  QCoro::Task<void> updatePointerLockCenter();
  void onEnterOrLeaveImage(bool enter);
  void onWindowBlur();
  void onWindowFocus();
  void dispose();

  std::function<void()> onDisabled;
  const QString sessionId;
  utils::ObservableFlag& relativeMouseMode;

  // Sends the host's delta unchanged, at once.
  void sendNativeDelta(int dx, int dy);

  // For the views and tests.
  std::optional<QPointF> pointerLockCenterLocal() const { return pointerLockCenterLocal_; }
  std::optional<QPointF> pointerLockCenterScreen() const { return pointerLockCenterScreen_; }
  RelativeMouseDelta pending() const { return {pendingDx_, pendingDy_}; }
  const RelativeMouseAccumulator& accumulator() const { return accumulator_; }
  bool holdsNativeCapture() const { return native_ && native_->owner() == this; }

 private:
  QCoro::Task<bool> sendMouseMessage(QString message, bool bypassKeyboardPerm = false,
                                     bool disableRelativeOnError = true);
  QCoro::Task<void> enable(int sequence);
  QCoro::Task<void> completeEnable();
  void disableWithCleanup();
  void performCleanupCore();
  void resetState();
  QCoro::Task<void> recenterMouse();
  void recenterIfNearEdge();
  QCoro::Task<void> ensurePointerLockEngaged();
  QCoro::Task<void> lockCenterThenRecenter();
  QCoro::Task<void> flushPendingDelta();
  void fireAndForget(QCoro::Task<bool> task);
  void fireAndForget(QCoro::Task<void> task);
  bool permitted() const;

  Hooks hooks_;
  InputTimers& timers_;
  NativeRelativeMouse* native_;
  RelativeMouseAccumulator accumulator_;
  std::optional<QPointF> pointerLockCenterLocal_;
  std::optional<QPointF> pointerLockCenterScreen_;
  std::optional<QPointF> pointerRegionTopLeftGlobal_;
  std::optional<QPointF> lastPointerPosition_;
  bool skipNextDelta_ = false;
  bool recentering_ = false;
  int enableSequence_ = 0;
  int pendingDx_ = 0;
  int pendingDy_ = 0;
  OneShot flushTimer_;
  std::optional<QSizeF> imageWidgetSize_;
  std::optional<qint64> lastToggleTime_;
  bool disposed_ = false;
};

}  // namespace kestrine::ui::input
