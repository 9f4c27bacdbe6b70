// One tab of a remote-desktop window: the page that owns the session's bundle from start to end,
// stacks the session view under the overlays and decides at every moment whether the session holds
// the keyboard (across pointer, window focus, full screen, tab switches, the app's lifecycle and
// moves of the tab to another window).
#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "utils/state_global.h"
#include "common/widgets/remote_page_support.h"
#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "models/tab_controller.h"
#include "generated_bridge/session_id.h"
#include "utils/observable.h"

namespace kestrine::ui {
class SharedStateRegistry;
}
namespace kestrine::ui::model {
class FFI;
class RemoteImageView;
struct StartArgs;
}  // namespace kestrine::ui::model

namespace kestrine::ui::desktop {

class DesktopTabController;

enum class AppLifecycle { resumed, inactive, hidden, paused, detached };
AppLifecycle lifecycleOf(Qt::ApplicationState state);

// What the keyboard-grab logic needs of the page's surroundings. An unset function does nothing
// (or answers false; isSelectedTab unset: there is no tab controller, so the page counts as selected).
struct RemotePagePorts {
  // The session's input model.
  std::function<void(bool enter)> enterOrLeave;
  std::function<void(QPointF at)> tryMoveEdgeOnExit;
  std::function<bool()> relativeMouseMode;
  std::function<void()> inputWindowFocus;
  std::function<void()> inputWindowBlur;
  std::function<void()> updatePointerLockCenter;
  std::function<bool()> keyboardPermission;
  std::function<void()> rearmEdgeScroll;
  std::function<void()> disableEdgeScroll;
  // The node that takes the tab's keys.
  std::function<bool()> hasPrimaryFocus;
  std::function<void()> requestFocus;
  std::function<void()> unfocus;
  // The window and its tabs.
  std::function<bool()> isSelectedTab;
  std::function<bool()> middleBlocked;  // the blockable overlay's middle layer
  std::function<QString()> refreshInputSource;
  std::function<void(bool stopped)> hostStopSystemKeyPropagate;
  std::function<void(bool enable)> wakelock;
  std::function<void(const QString& line)> log;
  // The session behind the page, for the Wayland keyboard mode.
  std::function<bool()> isLinuxWayland;
  std::function<bool(const QString& mode)> isKeyboardModeSupported;
  std::function<QCoro::Task<std::optional<QString>>()> getKeyboardMode;
  std::function<QCoro::Task<void>(QString mode)> setKeyboardMode;
  std::function<QCoro::Task<void>()> updateKeyboardMode;
};

// The end of a page, in order; closeSession is false for a tab that moved to another window.
struct RemotePageDisposeSteps {
  std::function<void()> unsubscribe;  // tab state, lifecycle, window events, tickers
  std::function<void()> removePointerLockCancel;
  std::function<QCoro::Task<void>(bool closeSession)> disposeTextures;
  std::function<void()> hideMobileActions;
  std::function<void()> disposeImages;  // image, cursor images, focus node
  std::function<void()> clearWaylandPromptSuppressed;
  std::function<QCoro::Task<void>(bool closeSession)> closeBundle;
  std::function<void()> dismissDialogs;
  std::function<void()> resetSystemUi;
  std::function<void()> unregisterBundle;
  std::function<void()> removeSharedStates;
};

// The page's keyboard grab, window events, full-screen restore tickets, pointer-lock debounce,
// Wayland keyboard mode and end, without any widget: tests drive it with fakes.
class RemotePageController {
 public:
  static constexpr int kPointerLockDebounceMs = 100;

  RemotePageController(QString peerId, StateGlobal& state, FrameScheduler& frames, OneShotTimers& timers,
                       RemotePagePorts ports, std::optional<AppLifecycle> lifecycle = AppLifecycle::resumed);
  ~RemotePageController();

  const QString& peerId() const { return peerId_; }
  bool mounted() const { return liveness_.alive(); }
  Liveness& liveness() { return liveness_; }
  RemotePagePorts& ports() { return ports_; }

  // The grab: wanted when the lifecycle allows it, the keyboard context is active, input is not
  // released, the overlay does not block, the pointer is over the image and nothing suspended it.
  void syncKeyboardGrab(bool allowInactiveLifecycle = false, bool reassert = false);
  bool keyboardContextActive() const;
  bool grabWanted(bool allowInactiveLifecycle) const;

  void onFocusChange(bool gained);
  void onTabStateChanged();
  void didChangeAppLifecycleState(AppLifecycle state);

  // A press in a pointer region; imageRegion false for the quality monitor's region.
  void onPointerDown(bool imageRegion);
  void enterView();
  void leaveView(QPointF at);

  void onWindowFocus();
  void onWindowBlur();
  void onWindowMinimize();
  void onWindowMaximize();
  void onWindowRestore();
  void onWindowResize();
  void onWindowMove();
  void onWindowEnterFullScreen();
  void onWindowLeaveFullScreen();

  void queueKeyboardAfterFullScreen(bool allowHiddenLifecycle = false);
  void restoreKeyboardAfterFullScreen(bool allowHiddenLifecycle, int ticket);
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer();
  // For good: the tab moves away or the page closes.
  void releaseInput();

  QCoro::Task<void> normalizeWaylandKeyboardModeIfNeeded();
  // Ends the page. closeSession as read (and removed) from the window's map for this peer.
  QCoro::Task<void> dispose(bool closeSession, RemotePageDisposeSteps steps, QString sessionText);

  utils::ObservableFlag cursorOverImage{false};
  bool windowBlurred() const { return windowBlurred_; }
  bool keyboardSuspended() const { return keyboardSuspended_; }
  bool keyboardEntered() const { return keyboardEntered_; }
  bool remoteInputReleased() const { return remoteInputReleased_; }
  bool allowInactiveOnFocus() const { return allowInactiveOnFocus_; }
  bool waylandKeyboardNormalized() const { return waylandNormalized_; }
  bool waylandKeyboardNormalizing() const { return waylandNormalizing_; }
  std::optional<AppLifecycle> lastLifecycleState() const { return lastLifecycle_; }
  const FullScreenFocusRecovery& focusRecovery() const { return focusRecovery_; }
  bool pointerLockTimerPending() const { return pointerLockTimer_.has_value(); }

 private:
  void scheduleKeyboardAfterFullScreen(int ticket, bool allowHiddenLifecycle);
  void leaveKeyboard();
  bool relative() const { return ports_.relativeMouseMode && ports_.relativeMouseMode(); }
  bool hasFocus() const { return ports_.hasPrimaryFocus && ports_.hasPrimaryFocus(); }
  bool blocked() const { return ports_.middleBlocked && ports_.middleBlocked(); }
  void refreshInputSource();
  void log(const QString& line);

  QString peerId_;
  StateGlobal& state_;
  FrameScheduler& frames_;
  OneShotTimers& timers_;
  RemotePagePorts ports_;
  Liveness liveness_;
  bool windowBlurred_ = false;
  std::optional<AppLifecycle> lastLifecycle_;
  bool keyboardSuspended_ = false;
  bool keyboardEntered_ = false;
  bool remoteInputReleased_ = false;
  FullScreenFocusRecovery focusRecovery_;
  bool allowInactiveOnFocus_ = false;
  std::optional<int> pointerLockTimer_;
  bool waylandNormalized_ = false;
  bool waylandNormalizing_ = false;
};

// The connection arguments of a page.
struct RemotePageArgs {
  QString id;  // peer id; also the page's key in its tab
  QString password;
  bool isSharedPassword = false;
  QString loginMethod;
  std::optional<QString> connToken;
  std::optional<bridge::SessionId> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int32_t>> displays;
  bool forceRelay = false;
  QString switchUuid;
  // From the window arguments of "new_remote_desktop" (keys as the windows send them).
  static RemotePageArgs fromWindowArguments(const QJsonObject& arguments);
  // What the session's bundle starts with.
  model::StartArgs startArgs() const;
};

// After a privacy-mode toggle the session's dialogs stay this long through a redraw of the body.
inline constexpr qint64 kPrivacyToggleKeepsDialogsMs = 3000;


// What a session window gives every page it hosts, remote or camera.
struct SessionPageServices {
  // Makes the session's bundle (the window's environment); required.
  std::function<std::unique_ptr<model::FFI>(std::optional<bridge::SessionId>)> makeBundle;
  SharedStateRegistry* states = nullptr;  // required
  StateGlobal* state = nullptr;           // required
  QPointer<DesktopTabController> tabController;
  std::function<void(const QString& key, bool enable)> wakelock;
  // The window's map of tabs moving away (each kind of window has its own); none: every end
  // closes the session.
  CloseSessionOnDispose* closeSessionOnDispose = nullptr;
  // The local platform for which a peer's keyboard layout type matters, asked at the first
  // picture; getLocalPlatformForKBLayoutType when unset (tests name a platform to see the chooser).
  std::function<QString(const QString& peerPlatform)> kbLayoutLocalPlatform;
};

// The first picture's keyboard layout check of a remote or camera session (the chooser when the
// peer's layout matters here and no type is stored).
void askKbLayoutTypeIfNeeded(model::FFI& bundle, const std::function<QString(const QString&)>& localPlatformFor);

class RemotePage : public QWidget, public SessionDisplayPage, public dialog::SessionBundlePage {
  Q_OBJECT
 public:
  struct Services : SessionPageServices {
    // Run in the first-image work once the page is still there: the toolbar's action and shortcut
    // registrations, which the toolbar brings.
    std::function<void(RemotePage&)> registerSessionActions;
    // Tests: the frame scheduler, timers and window events; the window's own when null.
    FrameScheduler* frames = nullptr;
    OneShotTimers* timers = nullptr;
    WindowEventSource* windowEvents = nullptr;
  };

  RemotePage(RemotePageArgs args, Services services, QWidget* parent = nullptr);
  // Without dispose (the program ends) the bundle goes without its close sequence.
  ~RemotePage() override;

  const QString& id() const { return args_.id; }
  model::FFI* ffi() const override { return ffi_.get(); }
  // The display the session shows now (-1: all of them); the tab controller finds tabs by it.
  bool isCameraPage() const override { return false; }
  int currentDisplay() const override;
  RemotePageController& controller() { return *controller_; }
  model::RemoteImageView* imageView() const { return image_; }
  // Before a tab moving to another window closes.
  void releaseMacOSInputForTabTransfer() { controller_->releaseInput(); }

  // The toolbar, quality monitor, mobile actions and overlays the window mounts over the page: the
  // grab asks their overlay whether it blocks, and pointer input over the monitor reaches the session.
  void setSessionLayers(SessionLayers* layers);
  SessionLayers* sessionLayers() const { return layers_; }
  // 8 px from the bottom left while privacy mode is on.
  QWidget* privacyBadge() const { return privacyBadge_; }
  // A page whose tab moved to a rebuilt window follows that window's tab controller and map.
  void rehost(DesktopTabController* controller, CloseSessionOnDispose* closeSessionOnDispose);
  DesktopTabController* tabController() const { return services_.tabController; }

  // Ends the page: closes the core session unless the window marked the tab as moving away.
  QCoro::Task<void> dispose();
  bool disposed() const { return disposed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Asked to leave, the page refuses and lets the close-connection dialog decide.
  void closeEvent(QCloseEvent* event) override;

 private:
  void initState();
  void onFirstImage();
  // Once the session runs, each redraw of the body closes the session's dialogs and starts the
  // overlay over, unless privacy mode was toggled in the last 3 s.
  void onBodyRebuilt();
  void placeLayers();
  void updatePrivacyBadge();
  void updateCursorLayer();
  void subscribeTabController();

  RemotePageArgs args_;
  Services services_;
  std::unique_ptr<model::FFI> ffi_;
  std::unique_ptr<QtOneShotTimers> ownTimers_;
  FrameScheduler* frames_ = nullptr;
  OneShotTimers* timers_ = nullptr;
  std::unique_ptr<RemotePageController> controller_;
  QString wakelockKey_;
  model::RemoteImageView* image_ = nullptr;
  QWidget* privacyBadge_ = nullptr;
  QPointer<SessionLayers> layers_;
  QMetaObject::Connection tabConnection_;
  QList<QMetaObject::Connection> windowConnections_;
  bool disposed_ = false;
};

}  // namespace kestrine::ui::desktop
