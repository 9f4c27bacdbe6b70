// The main window's book of session windows and the method protocol between windows. Every window
// is a UI instance; windows reach each other only through an IMultiWindowHost (the host program's
// in-process hub, or a fake in tests), by window id.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "utils/session_requests.h"
#include "utils/window_state.h"

namespace kestrine::ui {

inline constexpr int kMainWindowId = 0;

// A call that the host could not deliver or that the target's handler failed.
class MultiWindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one handler of a window: method, argument, sender's window id; the answer travels back.
// Throwing fails the call back to the sender.
using MethodHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument, int fromWindowId)>;

// The multi-window plug-in as one window sees it. The sender of every call is the window this
// endpoint belongs to; window operations address any window by id and throw MultiWindowError for an
// id that does not exist (any more).
class IMultiWindowHost {
 public:
  virtual ~IMultiWindowHost() = default;
  virtual int windowId() const = 0;

  // Starts a new UI instance with the launch arguments "multi_window", its id and `arguments`.
  virtual QCoro::Task<int> createWindow(QString arguments) = 0;
  // Delivered on the event loop after the caller yields; the answer, or MultiWindowError when the
  // window does not exist, closes before answering or its handler fails.
  virtual QCoro::Task<QVariant> invokeMethod(int targetWindowId, QString method, QVariant argument) = 0;
  virtual void setMethodHandler(MethodHandler handler) = 0;
  // The ids of the session windows that exist.
  virtual QList<int> subWindowIds() = 0;
  // Whether the window exists (the main window too); a plug-in that cannot tell answers true.
  virtual bool hasWindow(int windowId) {
    Q_UNUSED(windowId);
    return true;
  }

  virtual void show(int windowId) = 0;
  virtual void hide(int windowId) = 0;
  virtual void close(int windowId) = 0;
  virtual void focus(int windowId) = 0;
  virtual void center(int windowId) = 0;
  virtual void setFrame(int windowId, const Rect& frame) = 0;
  virtual std::optional<Rect> frame(int windowId) = 0;
  virtual void setTitle(int windowId, const QString& title) = 0;
  virtual void setPreventClose(int windowId, bool on) = 0;
  virtual bool isMaximized(int windowId) = 0;
  virtual void maximize(int windowId) = 0;
  virtual bool isFullscreen(int windowId) = 0;
  virtual void setFullscreen(int windowId, bool on) = 0;
};

// Another window's operations as one window's own, for saving and restoring its position from the
// main window. The peers it shows are set by the caller (they come from "get_remote_list").
class HostWindowOps final : public WindowOps {
 public:
  HostWindowOps(IMultiWindowHost& host, int windowId) : host_(host), id_(windowId) {}
  std::optional<Rect> frame() override { return host_.frame(id_); }
  bool isMaximized() override { return host_.isMaximized(id_); }
  void center() override { host_.center(id_); }
  void setFrame(const Rect& frame) override { host_.setFrame(id_, frame); }
  void setPosition(const QPointF& topLeft) override;
  void setSize(const QSizeF& size) override;
  void maximize() override { host_.maximize(id_); }
  void setFullscreen(bool on) override { host_.setFullscreen(id_, on); }
  std::vector<Rect> screens() override;
  QStringList remotePeers() override { return peers; }

  QStringList peers;

 private:
  IMultiWindowHost& host_;
  int id_;
};

// The answer of one inter-window call; no value when nobody was called.
struct MultiWindowCallResult {
  std::optional<QVariant> value;
  bool isEmpty() const { return !value.has_value(); }
};

// Session options passed through to the window arguments; absent members stay out (or null). The
// manager's operations take the peer id and the RDP choice apart and read only the options.
using SessionOptions = SessionRequest;

// The window-arguments JSON texts, members in the order the receiving pages expect.
QString newSessionArguments(WindowType type, const QString& peerId, const SessionOptions& options,
                            std::optional<bool> isRDP);
QString newTerminalArguments(const QString& peerId, const SessionOptions& options);

// One log line of a handled call: prefix, method, " with args ", the argument with passwords, keys
// and tokens redacted, " from window ", the sender, and `suffix`.
QString methodCallLogLine(const QString& prefix, const QString& method, const QVariant& argument, int fromWindowId,
                          const QString& suffix = {});
void logMethodCall(const QString& prefix, const QString& method, const QVariant& argument, int fromWindowId,
                   const QString& suffix = {});

// The frame of a new session window with that id before it is centred: each later window a little
// larger, so that windows opened one after another do not hide each other.
Rect newSessionWindowFrame(int windowId);

class KestrineMultiWindowManager : public QObject {
 public:
  struct Services {
    // The local option "enable-open-new-connections-in-tabs" as a boolean.
    std::function<bool()> openInTabs;
    // The peer's tab label, " - " and the window name of the kind.
    std::function<QString(WindowType type, const QString& peerId)> windowTitle;
    // Places a reused hidden window at the saved position of the peer.
    std::function<QCoro::Task<void>(WindowType type, int windowId, QString peerId)> restorePosition;
    // Writes the window's position at once; throws when it cannot.
    std::function<QCoro::Task<void>(WindowType type, int windowId)> savePosition;
  };

  KestrineMultiWindowManager(IMultiWindowHost& host, Services services, QObject* parent = nullptr);

  QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString id, SessionOptions options);
  QCoro::Task<MultiWindowCallResult> newFileTransfer(QString id, SessionOptions options);
  QCoro::Task<MultiWindowCallResult> newViewCamera(QString id, SessionOptions options);
  QCoro::Task<MultiWindowCallResult> newPortForward(QString id, bool isRDP, SessionOptions options);
  QCoro::Task<MultiWindowCallResult> newTerminal(QString id, SessionOptions options);
  // Routes a session of a kind: a tab of a window of the kind, a hidden window, or a new window.
  QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString method, QString id, QString arguments);
  QCoro::Task<MultiWindowCallResult> placeSession(bool openInTabs, WindowType type, QString method, QString id,
                                                  QString arguments, std::optional<Rect> screenRect);
  QCoro::Task<int> newSessionWindow(WindowType type, QString id, QString arguments, bool withScreenRect);
  // To the first shown window of the kind (else its first window); empty when it has none.
  QCoro::Task<MultiWindowCallResult> call(WindowType type, QString method, QVariant argument);

  QCoro::Task<void> registerActiveWindow(int windowId);
  QCoro::Task<void> unregisterActiveWindow(int windowId);
  void registerActiveWindowListener(std::function<QCoro::Task<void>()> listener);

  QCoro::Task<void> moveTabToNewWindow(int windowId, QString peerId, QString sessionId, WindowType type);
  QCoro::Task<void> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                       std::optional<Rect> screenRect, int type);
  // Main window: the coordinate texts of the other shown remote windows.
  QCoro::Task<QStringList> getOtherRemoteWindowCoords(int askingWindowId);
  // Session window: the same, asked from the main window (the readers parse each text).
  QCoro::Task<QStringList> getOtherRemoteWindowCoordsFromMain();
  QCoro::Task<void> closeAllSubWindows();

  void clearWindowType(WindowType type);
  // Main: [0]; the session kinds: their windows in order of creation; Unknown: none.
  QList<int> findWindowsByType(WindowType type) const;

  const QSet<int>& activeWindows() const { return active_; }
  const QSet<int>& inactiveWindows() const { return inactive_; }
  IMultiWindowHost& host() { return host_; }

 private:
  QList<int>* windowsOf(WindowType type);
  QCoro::Task<bool> askInTurn(QList<int> windows, QString method, QString argument);
  QCoro::Task<void> runListeners();
  QCoro::Task<void> closeWindowsOf(WindowType type);

  IMultiWindowHost& host_;
  Services services_;
  QSet<int> active_, inactive_;
  std::vector<std::function<QCoro::Task<void>()>> listeners_;
  QList<int> remoteDesktop_, fileTransfer_, viewCamera_, portForward_, terminal_;
};

// The manager as the session windows that links and the connect helper ask for. A terminal that
// runs as administrator has had the core's flag set by the asker before the request arrives.
class ManagerSessionRequests final : public SessionWindowRequests {
 public:
  explicit ManagerSessionRequests(KestrineMultiWindowManager& manager) : manager_(manager) {}
  QCoro::Task<void> newRemoteDesktop(SessionRequest request) override;
  QCoro::Task<void> newFileTransfer(SessionRequest request) override;
  QCoro::Task<void> newViewCamera(SessionRequest request) override;
  QCoro::Task<void> newPortForward(SessionRequest request) override;
  QCoro::Task<void> newTerminal(SessionRequest request) override;
  // The answer as text (a string answer as it is, anything else as JSON); empty when nobody was called.
  QCoro::Task<QString> call(WindowType type, QString method, QString arguments) override;

 private:
  KestrineMultiWindowManager& manager_;
};

// The main window's handler of inter-window methods (installed by its home page).
class MainWindowMethodHandler {
 public:
  struct Services {
    std::function<void()> windowOnTop;
    std::function<void()> refreshCurrentUser;
    std::function<void()> rebuild;
    std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;
    // Each screen: {frame: {l,t,r,b}, visibleFrame: {l,t,r,b}, scaleFactor}.
    std::function<QJsonArray()> screenList;
  };
  MainWindowMethodHandler(KestrineMultiWindowManager& manager, Services services);

  QCoro::Task<QVariant> handle(QString method, QVariant argument, int fromWindowId);
  // Installs `handle` as the window's handler.
  void install();

 private:
  QCoro::Task<void> moveTab(QString text);
  QCoro::Task<void> openMonitor(QVariant argument);

  KestrineMultiWindowManager& manager_;
  ManagerSessionRequests requests_{manager_};
  Services services_;
};

// The screens of this machine in the `get_screen_list` form.
QJsonArray localScreenList();

class PlatformFFI;
// The local screens: the core's displays, or on a Wayland desktop, where the core cannot see them,
// the window system's screens. A list the core garbles is logged and kept up to the bad entry;
// none without a core.
QList<QRect> getScreenRectList(PlatformFFI& ffi);

}  // namespace kestrine::ui
