// The tab page of a session window: the tab bar over one page per session, and the window's handler
// of inter-window methods for adding and finding tabs. A remote-desktop or camera tab runs its own
// session bundle and shows its picture; a terminal tab shows one remote terminal of its peer's
// shared session; the other kinds show a page naming the session until their pages come.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "utils/window_state.h"
#include "common/widgets/remote_page_support.h"
#include "models/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"

namespace kestrine::ui {

class StateGlobal;
class UiInstance;

namespace model {
class FFI;
struct FfiEnv;
}
namespace desktop {
class RemotePage;
class SessionLayers;
struct SessionPageServices;
class RemoteTabPage;
class ViewCameraPage;
class TerminalConnectionManager;
class TerminalTabPage;
class PortForwardTabPage;
class PortForwardPage;
struct PortForwardPageArgs;
class FileManagerTabPage;
}

class KestrineMultiWindowManager;
class SessionWindowRequests;

class SessionWindowPage : public QWidget {
 public:
  // What the page needs of its window; all of it outlives the page.
  struct Context {
    UiInstance& instance;
    StateGlobal& state;
    desktop::TabWindowHost& host;
    utils::UiClock& clock;
  };
  struct Services {
    std::function<void()> windowOnTop;
    // The window title for the selected tab's peer.
    std::function<void(const QString& peerId)> selected;
    // An inter-window call for the session models; nothing when it gave no answer.
    std::function<QCoro::Task<std::optional<QString>>(int windowId, QString method, QString argument)> callWindow;
    // The instance's window manager, through which a drag reaches the other session windows.
    std::function<KestrineMultiWindowManager*()> windowManager;
    // Where the sessions' connect helper sends its requests (to the main window).
    std::function<SessionWindowRequests*()> sessionWindows;
    // Keeps the display awake while a session page holds the key (enable) or lets it go.
    std::function<void(const QString& key, bool enable)> wakelock;
    // The remote and camera pages' local platform for the keyboard layout check; the system's own
    // when unset.
    std::function<QString(const QString& peerPlatform)> kbLayoutLocalPlatform;
    // Remote windows: places the window for a new tab (tabsBefore tabs were there): on the screen
    // rectangle in full screen, else at the stored position for the first tab.
    std::function<void(const QString& peerId, int tabsBefore, std::optional<int> display, std::optional<Rect> screen)>
        newConnectionFrame;
    // Whether the window is hidden; without it the window counts as hidden once it was closed.
    std::function<bool()> isHidden;
    // The end-of-session note for a tab; true when the user cancelled the close. The session's
    // own audit dialog when unset.
    std::function<QCoro::Task<bool>(QString key)> noteDialog;
    // "Disconnect all devices?"; the tab bar's close confirmation when unset.
    std::function<QCoro::Task<bool>()> confirmCloseTabs;
    // "Are you sure you want to restart ..."; true goes on with the restart. A dialog when unset.
    std::function<QCoro::Task<bool>(QString text)> confirmRestart;
    // A short message over the window; the window's toast when unset.
    std::function<void(const QString& text)> toast;
  };
  SessionWindowPage(WindowType type, int windowId, Context context, Services services, QWidget* parent = nullptr);
  // Sessions still running are dropped without their close sequence (see clear and closeWindow).
  ~SessionWindowPage() override;

  // Adds the session of the window arguments as a tab (or selects its tab); false for arguments
  // without a peer id.
  bool addFromArguments(const QJsonObject& arguments);
  bool jumpToByKey(const QString& key);
  // The tabs of `other` (the page this one replaces in a rebuilt window), the same one selected;
  // their sessions move here and go on running.
  void takeTabsFrom(SessionWindowPage& other);
  QStringList keys() const;
  QString selectedKey() const;
  // Removes every tab and closes their sessions.
  void clear();
  // Sessions whose close sequence is still running.
  int closingSessions() const;
  // Sessions still closing, or a selection's delayed step still to come: the program ends only
  // after, so that none of their waits is left suspended when the loop quits.
  bool settling() const;
  // The window's close button: the tab bar's close sequence, then the sessions of the tabs it
  // dropped are closed.
  QCoro::Task<void> closeWindow(bool ask = true);

  QCoro::Task<QVariant> handle(QString method, QVariant argument, int fromWindowId);

  desktop::DesktopTab* tabBar() const { return bar_; }
  desktop::DesktopTabController& controller() { return *controller_; }
  // The session bundle of a tab; none for a tab without a session.
  model::FFI* session(const QString& key) const;
  // The remote-desktop page of a tab; none in other windows.
  desktop::RemotePage* remotePage(const QString& key) const;
  // The camera page of a tab; none in other windows.
  desktop::ViewCameraPage* cameraPage(const QString& key) const;
  // Tabs about to move to another window: their pages end without closing the core session. Each
  // window has its own, so a camera window's never touches a remote window's.
  desktop::CloseSessionOnDispose& closeSessionOnDispose() { return closeSessionOnDispose_; }
  // The remote or camera window's own part; none in other windows.
  desktop::RemoteTabPage* remoteTabs() const { return remoteTabs_.get(); }
  // The terminal window's own part; none in other windows.
  desktop::TerminalTabPage* terminalTabs() const { return terminalTabs_.get(); }
  // The port-forward window's own part; none in other windows.
  desktop::PortForwardTabPage* portForwardTabs() const { return portForwardTabs_.get(); }
  // The file-transfer window's own part; none in other windows.
  desktop::FileManagerTabPage* fileTabs() const { return fileTabs_.get(); }

 private:
  friend class desktop::RemoteTabPage;
  struct Tab {
    QString label;
    QString pageText;  // the page of a tab without a session
    QPointer<desktop::RemotePage> remote;  // a remote-desktop tab's page, which owns its session
    QPointer<desktop::ViewCameraPage> camera;  // a camera tab's page, which owns its session
  };

  void addTab(const QString& key, Tab tab);
  QWidget* buildPage(const Tab& tab);
  desktop::ViewCameraPage* makeCameraPage(const QJsonObject& arguments);
  desktop::SessionLayers* mountLayers(QWidget* page, const QString& peerId, model::FFI& bundle, QWidget* image,
                                      bool toolbarHidesInRelativeMouseMode);
  model::FfiEnv bundleEnv();
  void fillPageServices(desktop::SessionPageServices& services);
  void setDisplayWindowHooks(model::FFI& bundle);
  desktop::RemotePage* makeRemotePage(const QJsonObject& arguments);
  // Closes the sessions whose tabs are gone.
  void dropRemovedTabs();
  // A terminal window's own close steps, handed to its tab page.
  std::function<void()> terminalCloseWindow();
  std::function<QCoro::Task<bool>()> terminalConfirmCloseTabs();
  // A file-transfer window's tab page over this window's controller and close steps.
  void makeFileTabs(desktop::DesktopTabOptions& options);
  QString logPrefix() const;
  QString newMethod() const;  // the method that adds a tab to this kind of window
  QVariant remoteWindowCoords();

  WindowType type_;
  int windowId_;
  Context context_;
  Services services_;
  std::unique_ptr<desktop::DesktopTabController> controller_;
  desktop::DesktopTab* bar_;
  std::map<QString, Tab> tabs_;
  std::shared_ptr<int> closing_ = std::make_shared<int>(0);  // shared with the close tasks
  desktop::CloseSessionOnDispose closeSessionOnDispose_;
  std::unique_ptr<desktop::RemoteTabPage> remoteTabs_;
  // A terminal window's shared sessions, then its tabs (which use them).
  std::unique_ptr<desktop::TerminalConnectionManager> terminalConnections_;
  std::unique_ptr<desktop::TerminalTabPage> terminalTabs_;
  std::unique_ptr<desktop::PortForwardTabPage> portForwardTabs_;
  void makePortForwardTabs(desktop::DesktopTabOptions& options);
  std::function<desktop::PortForwardPage*(const desktop::PortForwardPageArgs&)> portForwardPages();
  std::unique_ptr<desktop::FileManagerTabPage> fileTabs_;
};

}  // namespace kestrine::ui
