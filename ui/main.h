// The UI module's entry: one UI instance per window, its kind chosen from the launch arguments, and
// the window plug-ins the host program provides to it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "utils/host_channel.h"
#include "utils/keep_awake.h"
#include "utils/launch.h"
#include "utils/session_requests.h"
#include "utils/state_global.h"
#include "utils/uri_links.h"
#include "utils/window_state.h"
#include "desktop/pages/desktop_home_page/desktop_home_page.h"
#include "desktop/pages/server_page.h"
#include "models/flows/flow_clock.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "ui_instance.h"
#include "root_views.h"
#include "utils/session_windows.h"
#include "desktop/pages/session_windows_page.h"

namespace kestrine::ui::desktop {
class InstallPage;
}

namespace kestrine::ui {
class DialogManager;

// The window-management plug-in for one window (the multi-window plug-in gives session windows the
// same operations), in logical pixels.
class WindowPlugin : public WindowOps {
 public:
  struct Options {
    std::optional<QSizeF> size;
    bool center = false;
    bool isMainWindow = false;
    std::optional<bool> alwaysOnTop;
    // No title bar of the window system: the window's own strip is its title bar.
    bool hiddenTitleBar = false;
  };
  virtual void setContent(QWidget* content) = 0;  // the plug-in's window takes ownership
  virtual QWidget* window() = 0;
  virtual void applyOptions(const Options& options) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  virtual void setOpacity(double opacity) = 0;
  virtual double opacity() = 0;
  virtual void alignTopRight(const QSizeF& size) = 0;  // the size at the screen's top-right corner
  virtual void setTitle(const QString& title) = 0;
  virtual void setResizable(bool on) = 0;
  virtual void setMovable(bool on) = 0;
  // Lets the system move the window with the pointer (a drag on the window's own title bar).
  virtual void startDragging();
  virtual void setPreventClose(bool on) = 0;
  virtual void close() = 0;  // closes even when close is prevented

  // Moved, resized, maximised or un-maximised; and the close button while close is prevented.
  std::function<void()> onGeometryChanged;
  std::function<void()> onCloseRequested;
  // The close button the window draws itself where its hidden title bar had the system's: the
  // window's own close, which may ask first. Unset, it is a close request like the system's.
  std::function<void()> onCloseButton;
  // The peers the window shows, as its "get_remote_list" answers; set by the instance, whose pages
  // know them, so the position of each peer is saved with the window's.
  std::function<QStringList()> peersShown;
  QStringList remotePeers() override { return peersShown ? peersShown() : QStringList(); }
};

// What the host program gives a UI instance.
struct HostServices {
  std::function<std::unique_ptr<WindowPlugin>(int windowId)> createWindow;
  HostChannel* channel = nullptr;
  // The multi-window plug-in as the window of that id sees it (main and session windows); none
  // leaves the instance without other windows. The main window's manager over it is where links
  // and the connect helper open their sessions.
  std::function<IMultiWindowHost*(int windowId)> multiWindow;
  // The link that launched the program, when the platform hands it over apart from the arguments.
  std::function<std::optional<QString>()> initialLink;
  // How long after start the main window asks for a newer version.
  std::chrono::milliseconds updateCheckDelay = std::chrono::seconds(1);
  // Platform services of the core binding; the system's by default.
  PlatformServices platform = PlatformServices::system();
  // Where the keep-awake hold goes; the session bus by default.
  std::function<std::unique_ptr<DisplayKeepAwake>()> keepAwake;
  // The clock of the session windows' tab bars and sessions; the system clock when null.
  utils::UiClock* clock = nullptr;
};

class RefreshWrapper;

// One UI instance: a window of one kind. Never a static; the host keeps one per window.
class UiShell : public QObject, private PositionStore, private ShutdownHost {
 public:
  UiShell(LaunchPlan plan, QStringList bootArgs, HostServices& host, QObject* parent = nullptr);
  ~UiShell() override;

  // The runner of the instance's kind, started and not waited for by the entry point.
  QCoro::Task<void> run();

  const LaunchPlan& plan() const { return plan_; }
  const QStringList& bootArgs() const { return bootArgs_; }
  UiInstance* instance() { return instance_.get(); }
  WindowPlugin* window() { return window_.get(); }
  StateGlobal& state() { return state_; }
  // The main window's listener of the active-window set.
  QCoro::Task<void> onActiveWindowChanged(QSet<int> active) { return shutdown_->onActiveWindowChanged(active); }
  QString windowName() const;
  // Writes the window's position (at once with flush).
  QCoro::Task<void> savePosition(bool flush);

  // Closes the window as the system's close request does, but with no question (the host's answer
  // to SIGTERM: nobody is there to answer), and whether such a close is still saving the window's
  // frame and ending its sessions, or, with no main window to take it back, still waiting for its
  // sessions before the window goes for good.
  void requestClose() { closeRequested(false); }
  bool closeInProgress() const { return closing_ || endingForGood_; }

  // Brings this window to the front (restored when minimised, shown, focused, active).
  void windowOnTop();
  // The instance's window manager (kestrineWinManager); none without a multi-window plug-in.
  KestrineMultiWindowManager* winManager() { return winManager_.get(); }
  // The manager as links and the connect helper ask for session windows; none without a manager.
  SessionWindowRequests* sessionWindows() { return sessionRequests_.get(); }
  // A session window's tab page (the current one: a rebuild makes a new page with the same tabs).
  SessionWindowPage* sessionPage() { return sessionPage_; }
  // Builds this window's views again (language or theme changed; the inter-window "rebuild").
  void reloadCurrentWindow();
  // This window and every session window.
  void reloadAllWindows();
  RefreshWrapper* root() const { return root_; }
  // The main window's tabs and its "Settings" tab.
  MainTabList& tabs() { return tabs_; }
  void onAddSetting(const QString& initialPage = QStringLiteral("general"));
  // The tab bars' way to this window, and their clock.
  desktop::TabWindowHost& tabHost();
  utils::UiClock& barClock();
  // The peer's tab label, " - " and the window title of the kind (this window's by default).
  QString getWindowNameWithId(const QString& peerId, std::optional<WindowType> type = std::nullopt);
  // Moves the system pointer through the host; false when it could not.
  QCoro::Task<bool> bumpMouse(int dx, int dy);
  WakelockManager& wakelock() { return *wakelock_; }
  // The models of the instance's process-wide bundle.
  ServerModel& serverModel();
  AbModel& abModel();
  GroupModel& groupModel();
  UserModel& userModel();
  UriLinks* links() { return links_.get(); }

  // Whether a main window runs in this program to take a closed session window back for reuse.
  bool hasMainWindow();
  // A session window closed with no main window to hide it for: it closes for good, and the program
  // ends once its last window has gone.
  QCoro::Task<void> closeWithoutMainWindow();

  QCoro::Task<void> showCmWindow(bool isStartup = false);
  QCoro::Task<void> hideCmWindow(bool isStartup = false);

 private:
  QCoro::Task<void> initEnv(QString appType);
  QCoro::Task<void> runMainApp();
  QCoro::Task<void> runMultiWindow();
  QCoro::Task<void> runConnectionManagerScreen();
  QCoro::Task<void> runInstallPage();
  void checkUpdate();
  // The window with its root view: a RefreshWrapper around what `build` makes.
  void createWindow(std::function<QWidget*()> build);
  QWidget* buildMainPage();
  QWidget* buildHomePage();
  QCoro::Task<void> closeRequested(bool ask = true);
  QCoro::Task<void> onUrlSchemeReceived(QJsonObject event);
  bool restore(std::optional<int> windowId, const QString& peerId = {}, std::optional<int> display = {});
  bool incomingOnly();
  bool outgoingOnly();

  // PositionStore over the core.
  QString restoreSwitch() override;
  QString local(const QString& key) override;
  QCoro::Task<void> setLocal(QString key, QString text) override;
  // The window's dialogs, where a refused store of its frame is told; none before the instance is up.
  DialogManager* storeRefusalDialogs();
  QString peer(const QString& peerId, const QString& key) override;
  void setPeer(const QString& peerId, const QString& key, const QString& text) override;
  // ShutdownHost over the host.
  QCoro::Task<void> closeAllSubWindows() override;
  void allowMainWindowClose() override;
  void closeMainWindow() override;
  QCoro::Task<void> terminate() override;

  LaunchPlan plan_;
  QStringList bootArgs_;
  HostServices& host_;
  std::unique_ptr<UiInstance> instance_;
  std::unique_ptr<ZqPlatformChannel> channel_;
  // Before the window, whose tab page uses them until it goes (a file manager page lets its
  // keep-awake key go as it ends).
  std::unique_ptr<DisplayKeepAwake> keepAwake_;
  std::unique_ptr<WakelockManager> wakelock_;
  std::unique_ptr<desktop::TabWindowHost> tabHost_;  // the window's tab bar over its window
  std::unique_ptr<WindowPlugin> window_;
  StateGlobal state_;
  std::unique_ptr<PositionSaver> saver_;
  std::unique_ptr<ShutdownRule> shutdown_;
  std::unique_ptr<KestrineMultiWindowManager> winManager_;
  std::unique_ptr<ManagerSessionRequests> sessionRequests_;
  std::unique_ptr<MainWindowMethodHandler> mainHandler_;
  std::unique_ptr<PositionSaver> subWindowSaver_;  // positions of session windows, from the main window
  std::map<int, std::unique_ptr<HostWindowOps>> subWindows_;
  QPointer<SessionWindowPage> sessionPage_;
  void startWindowManager();
  void registerActive(int windowId);
  QWidget* buildSessionPage();
  RefreshWrapper* root_ = nullptr;
  MainTabList tabs_;
  // The last measured size of the incoming-only home content.
  QSize incomingOnlyHomeSize_{280, 300};
  std::unique_ptr<UriLinks> links_;
  bool cmShown_ = false;  // set once the connection-manager window was first shown or hidden
  friend class CmShellHost;
  std::unique_ptr<desktop::CmPageHost> cmHost_;
  models::SystemFlowClock cmClock_;
  QPointer<desktop::DesktopServerPage> cmPage_;
  QPointer<desktop::InstallPage> installPage_;
  bool closing_ = false;
  bool closedForGood_ = false;
  bool endingForGood_ = false;  // closeWithoutMainWindow still runs
};

// The entry point: logs the (redacted) arguments, chooses the kind and starts its runner without
// waiting. Nothing (null) when the arguments ask for no window (a session window of type Main or
// Unknown).
std::unique_ptr<UiShell> startUiInstance(const QStringList& args, HostServices& host);

}  // namespace kestrine::ui
