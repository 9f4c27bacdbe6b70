#include "main.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <exception>

#include <QLineEdit>  // the id formatter keeps a QPointer to its field

#include "utils/formatter/id_formatter.h"
#include "desktop/widgets/left_shift_listener.h"
#include "utils/text_helpers.h"
#include "utils/window_front.h"
#include "models/chat_model.h"
#include "models/model/object_registry.h"
#include "common/widgets/login/login_dialog.h"
#include "common/widgets/setting_widgets/server_settings_dialog.h"
#include "common/overlay_dialogs.h"
#include "models/model/ffi.h"
#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "desktop/pages/install_page/install_page.h"
#include "desktop/widgets/refresh_wrapper.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/global/global_values.h"
#include "utils/ui_clock.h"
#include "generated_bridge/bridge_errors.h"
#include "models/model/store_refusal.h"
#include "root_views.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcShell, "kestrine.ui.main")

namespace {
constexpr QSizeF kCmSize{300, 490};
constexpr QSizeF kInstallSize{800, 600};

// Tells another window something without waiting on the caller's side; a window that is gone is
// only logged.
QCoro::Task<void> tellWindow(IMultiWindowHost& host, int windowId, QString method, QVariant argument) {
  try {
    auto call = host.invokeMethod(windowId, method, argument);
    co_await std::move(call);
  } catch (const std::exception& e) {
    qCWarning(lcShell) << "calling window" << windowId << "failed:" << method << e.what();
  }
}

// A session window's tab bar over the window plug-in and the window manager.
class ShellTabHost final : public desktop::TabWindowHost {
 public:
  explicit ShellTabHost(UiShell& shell) : shell_(shell) {}
  int windowId() override { return shell_.plan().windowId.value_or(kMainWindowId); }
  bool isMaximized() override { return shell_.window() && shell_.window()->isMaximized(); }
  void maximize() override {
    if (shell_.window()) shell_.window()->maximize();
  }
  void unmaximize() override {
    if (QWidget* w = widget()) w->showNormal();
  }
  bool isFullscreen() override {
    QWidget* w = widget();
    return w && w->isFullScreen();
  }
  void setFullscreen(bool on) override {
    if (shell_.window()) shell_.window()->setFullscreen(on);
  }
  void hide() override {
    if (!shell_.window()) return;
    // Hidden for reuse only when a main window can take it back; else the window goes for good.
    if (shell_.hasMainWindow()) {
      shell_.window()->hide();
    } else {
      shell_.closeWithoutMainWindow();  // not waited for
    }
  }
  void startDragging() override {
    if (shell_.window()) shell_.window()->startDragging();
  }
  void setMovable(bool on) override {
    if (shell_.window()) shell_.window()->setMovable(on);
  }
  QCoro::Task<void> saveFrame(bool flush) override {
    auto save = shell_.savePosition(flush);
    co_await std::move(save);
  }
  bool isActiveWindow(int windowId) override {
    return shell_.winManager() && shell_.winManager()->activeWindows().contains(windowId);
  }
  void unregisterActiveWindow(int windowId) override {
    if (shell_.winManager()) shell_.winManager()->unregisterActiveWindow(windowId);  // not waited for
  }
  void callMainWindow(const QString& method, const QVariant& argument) override {
    if (!shell_.hasMainWindow()) {
      qCInfo(lcShell) << "no main window for" << method;
      return;
    }
    tellWindow(shell_.winManager()->host(), kMainWindowId, method, argument);
  }

 private:
  QWidget* widget() { return shell_.window() ? shell_.window()->window() : nullptr; }
  UiShell& shell_;
};

}  // namespace

// The connection-manager window as its pages and model see it.
class CmShellHost final : public desktop::CmPageHost {
 public:
  explicit CmShellHost(UiShell& shell) : shell_(shell) {}
  void showCmWindow() override { shell_.showCmWindow(); }  // not waited for
  void hideCmWindow() override { shell_.hideCmWindow(); }
  // Until the start has shown (or hidden) the window, a chat neither shows nor places it: a window
  // shown before the start sets its flags is made anew by them, and the window manager places that
  // one again where it likes. The start shows it at the size the side page asked for.
  void windowOnTop() override {
    if (shell_.cmShown_) shell_.windowOnTop();
  }
  void minimize() override {
    if (shell_.window()) shell_.window()->minimize();
  }
  void close() override { shell_.closeRequested(); }
  void placeTopRight(int width, int height) override {
    if (!shell_.window() || !shell_.cmShown_) return;
    WindowPlugin* w = shell_.window();
    w->restore();
    // The window is fixed in size for the user; the side page changes it on purpose.
    w->setResizable(true);
    WindowPlugin::Options o;
    o.size = QSizeF(width, height);
    w->applyOptions(o);
    w->setResizable(false);
    w->show();
    w->alignTopRight(QSizeF(width, height));
  }
  void setTitle(const QString& title) override {
    if (shell_.window()) shell_.window()->setTitle(title);
  }
  void startDragging() override {
    if (shell_.window()) shell_.window()->startDragging();
  }
  UiInstance& instance() override { return *shell_.instance(); }
  StateGlobal& windowState() override { return shell_.state(); }
  QString windowNameWithId(const QString& peerId) override { return shell_.getWindowNameWithId(peerId); }
  QCoro::Task<bool> confirmClose() override {
    auto ask = desktop::closeConfirmDialog(*shell_.instance(), shell_.window() ? shell_.window()->window() : nullptr);
    co_return co_await std::move(ask);
  }
  QCoro::Task<void> terminate() override {
    auto end = shell_.terminate();
    co_await std::move(end);
  }

 private:
  UiShell& shell_;
};

void WindowPlugin::startDragging() {
  QWidget* w = window();
  if (w && w->windowHandle()) w->windowHandle()->startSystemMove();
}

namespace {
QString appName(UiInstance& ui) {
  try {
    return ui.ffi().bind().mainGetAppNameSync();
  } catch (const std::exception&) {
    return QStringLiteral("Kestrine");
  }
}
}  // namespace

namespace {
// A start that throws would leave the program idling without a window and without a word: it ends
// the program with its reason instead. A call abandoned because its window went is no failure.
QCoro::Task<void> guardedShellStart(QCoro::Task<void> start) {
  try {
    co_await std::move(start);
  } catch (const bridge::CallAbandonedError&) {
  } catch (const std::exception& e) {
    qCCritical(lcShell).noquote() << "the window could not start:" << e.what();
    QCoreApplication::exit(1);
  }
}
}  // namespace

std::unique_ptr<UiShell> startUiInstance(const QStringList& args, HostServices& host) {
  qCInfo(lcShell).noquote() << QStringLiteral("launch args: ") + redactLaunchArgs(args).join(QLatin1Char(' '));
  LaunchPlan plan = parseLaunch(args);
  if (plan.kind == LaunchKind::MultiWindow && !plan.startsRunner()) {
    qCWarning(lcShell).noquote() << "no window for window type" << windowTypeName(plan.windowType)
                                 << QStringLiteral("(index %1):").arg(windowTypeIndex(plan.windowType)) << plan.error;
    return nullptr;
  }
  if (plan.kind == LaunchKind::ConnectionManager) qCInfo(lcShell) << "--cm started";
  auto shell = std::make_unique<UiShell>(std::move(plan), args, host);
  guardedShellStart(shell->run());  // not waited for
  return shell;
}

UiShell::UiShell(LaunchPlan plan, QStringList bootArgs, HostServices& host, QObject* parent)
    : QObject(parent), plan_(std::move(plan)), bootArgs_(std::move(bootArgs)), host_(host) {
  if (host_.channel) channel_ = std::make_unique<ZqPlatformChannel>(*host_.channel);
  UiInstance::Config config;
  config.appType = plan_.appType;
  config.windowId = plan_.windowId.value_or(0);
  config.mainWindow = plan_.kind == LaunchKind::Main;
  config.services = host_.platform;
  config.hostChannel = host_.channel;
  config.role = plan_.role.value_or(DesktopType::main);
  ZqPlatformChannel* channel = channel_.get();
  config.themePlatform.setWindowTheme = [channel](QString theme) -> QCoro::Task<void> {
    if (!channel) co_return;
    auto call = channel->changeSystemWindowTheme(theme);
    co_await std::move(call);
  };
  instance_ = std::make_unique<UiInstance>(std::move(config));
  state_.windowId = plan_.windowId.value_or(-1);
  WakelockManager::Platform wake;
  wake.enabled = [this] {
    return instance_->ffi().isBound() &&
           instance_->options().mainGetLocalBoolOptionSync(QStringLiteral("keep-awake-during-outgoing-sessions"));
  };
  wake.hold = [this](bool on) {
    // The bus is reached only once a session wants the display awake.
    if (!keepAwake_) keepAwake_ = host_.keepAwake ? host_.keepAwake() : std::make_unique<DisplayKeepAwake>();
    keepAwake_->hold(on);
  };
  wakelock_ = std::make_unique<WakelockManager>(std::move(wake));
  saver_ = std::make_unique<PositionSaver>(static_cast<PositionStore&>(*this), std::chrono::seconds(1), this);
  shutdown_ = std::make_unique<ShutdownRule>(static_cast<ShutdownHost&>(*this), std::chrono::milliseconds(30), this);
  startWindowManager();
}

ServerModel& UiShell::serverModel() { return instance_->globalBundle()->serverModel(); }
AbModel& UiShell::abModel() { return instance_->globalBundle()->abModel(); }
GroupModel& UiShell::groupModel() { return instance_->globalBundle()->groupModel(); }
UserModel& UiShell::userModel() { return instance_->globalBundle()->userModel(); }

void UiShell::startWindowManager() {
  const bool hosted = plan_.kind == LaunchKind::Main || plan_.kind == LaunchKind::MultiWindow;
  IMultiWindowHost* host = hosted && host_.multiWindow ? host_.multiWindow(plan_.windowId.value_or(kMainWindowId)) : nullptr;
  if (!host) return;
  auto opsOf = [this, host](int windowId) -> HostWindowOps& {
    auto& ops = subWindows_[windowId];
    if (!ops) ops = std::make_unique<HostWindowOps>(*host, windowId);
    return *ops;
  };
  KestrineMultiWindowManager::Services s;
  s.openInTabs = [this] {
    const QString key = QStringLiteral("enable-open-new-connections-in-tabs");
    try {
      return instance_->options().mainGetLocalBoolOptionSync(key);
    } catch (const std::exception&) {
      return option2bool(key, QString());
    }
  };
  s.windowTitle = [this](WindowType type, const QString& peerId) { return getWindowNameWithId(peerId, type); };
  s.restorePosition = [this, opsOf](WindowType type, int windowId, QString peerId) -> QCoro::Task<void> {
    RestoreRequest r;
    r.type = type;
    r.windowId = windowId;
    r.peerId = peerId;
    r.incomingOnly = incomingOnly();
    r.outgoingOnly = outgoingOnly();
    restoreWindowPosition(r, *this, opsOf(windowId));
    co_return;
  };
  s.savePosition = [this, host, opsOf](WindowType type, int windowId) -> QCoro::Task<void> {
    HostWindowOps& ops = opsOf(windowId);
    ops.peers.clear();
    if (keepsPeerPosition(type)) {
      auto ask = host->invokeMethod(windowId, QStringLiteral("get_remote_list"), QVariant());
      const QVariant list = co_await std::move(ask);
      ops.peers = list.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    PositionSaver::Window w;
    w.type = type;
    w.windowId = windowId;
    w.fullscreen = host->isFullscreen(windowId);
    w.incomingOnly = incomingOnly();
    w.outgoingOnly = outgoingOnly();
    w.ops = &ops;
    auto save = subWindowSaver_->save(w, true);
    co_await std::move(save);
  };
  subWindowSaver_ = std::make_unique<PositionSaver>(static_cast<PositionStore&>(*this), std::chrono::seconds(1), this);
  winManager_ = std::make_unique<KestrineMultiWindowManager>(*host, std::move(s), this);
  sessionRequests_ = std::make_unique<ManagerSessionRequests>(*winManager_);
}

void UiShell::registerActive(int windowId) {
  if (!winManager_) return;
  if (plan_.kind == LaunchKind::Main) {
    winManager_->registerActiveWindow(windowId);  // not waited for
  } else {
    tellWindow(winManager_->host(), kMainWindowId, QStringLiteral("show"), QVariantMap{{QStringLiteral("id"), windowId}});
  }
}

UiShell::~UiShell() {
  // Calls still owed end first, while everything their callers reach lives: a page's end that
  // waits on the core runs to its end here (its keep-awake key, its registry entry) rather than
  // inside the instance's destructor, after this shell's members have gone.
  if (instance_) instance_->ffi().endOwedCalls();
  // The window goes with its instance: calls to it fail from now on instead of reaching this handler.
  if (!winManager_) return;
  try {
    winManager_->host().close(winManager_->host().windowId());
  } catch (const std::exception&) {
    // already closed
  }
}

QCoro::Task<void> UiShell::run() {
  switch (plan_.kind) {
    case LaunchKind::Main: return runMainApp();
    case LaunchKind::MultiWindow: return runMultiWindow();
    case LaunchKind::ConnectionManager: return runConnectionManagerScreen();
    case LaunchKind::Install: return runInstallPage();
  }
  return runMainApp();
}

QString UiShell::windowName() const { return ui::windowName(plan_.windowType, appName(*instance_)); }

bool UiShell::incomingOnly() {
  try {
    return instance_->ffi().isBound() && instance_->ffi().bind().isIncomingOnly();
  } catch (const std::exception&) {
    return false;
  }
}
bool UiShell::outgoingOnly() {
  try {
    return instance_->ffi().isBound() && instance_->ffi().bind().isOutgoingOnly();
  } catch (const std::exception&) {
    return false;
  }
}

QCoro::Task<void> UiShell::initEnv(QString appType) {
  // The instance's own start: the core's binding for its app type, then what its global bundle
  // reads of the bound core (the main window's peer tabs restore their stored layout there).
  Q_ASSERT(appType == instance_->appType());
  auto init = instance_->start();
  co_await std::move(init);
  // The shell's handlers: every window but the main one follows the main window's theme and language.
  if (plan_.role != DesktopType::main) {
    instance_->ffi().registerEventHandler(
        QStringLiteral("theme"), QStringLiteral("theme"), [this](const QJsonObject& e) -> QCoro::Task<void> {
          const QJsonValue dark = e.value(QStringLiteral("dark"));
          if (dark.isUndefined()) co_return;
          const QString v = dark.toString();
          auto change = instance_->theme().changeDarkMode(v == QLatin1String("light")  ? ThemeMode::light
                                                          : v == QLatin1String("dark") ? ThemeMode::dark
                                                                                       : ThemeMode::system);
          co_await std::move(change);
        });
    instance_->ffi().registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                                          [this](const QJsonObject&) -> QCoro::Task<void> {
                                            reloadAllWindows();
                                            co_return;
                                          });
  }
  auto theme = instance_->theme().updateSystemWindowTheme();
  co_await std::move(theme);
}

void UiShell::createWindow(std::function<QWidget*()> build) {
  window_ = host_.createWindow(plan_.windowId.value_or(kMainWindowId));
  root_ = new RefreshWrapper(std::move(build), plan_.windowId, [this] {
    instance_->theme().updateSystemWindowTheme();  // not waited for
  });
  window_->setContent(root_);
  // Full screen of the window's pages reaches the window itself.
  state_.fullscreenWindow = [this](int, bool on) {
    if (window_) window_->setFullscreen(on);
  };
  instance_->theme().attach(window_->window());
  instance_->globalKey = window_->window();
  window_->onGeometryChanged = [this] { savePosition(false); };
  window_->onCloseRequested = [this] { closeRequested(); };
  // The window's minimised state, which bringing it to the front reads, and the way the models of
  // its bundles bring it there (a chat that arrives while it is minimised).
  QWidget* shown = window_->window();
  auto* front = new WindowFront(
      shown, [shown] { return shown->windowState().testFlag(Qt::WindowMinimized); }, state_, [this] { windowOnTop(); },
      this);
  instance_->objects().put(front, QString(), true);
  window_->peersShown = [this] {
    return sessionPage_ && keepsPeerPosition(plan_.windowType) ? sessionPage_->keys() : QStringList();
  };
}

bool UiShell::restore(std::optional<int> windowId, const QString& peerId, std::optional<int> display) {
  RestoreRequest r;
  r.type = plan_.kind == LaunchKind::Main ? WindowType::Main : plan_.windowType;
  r.windowId = windowId;
  r.peerId = peerId;
  r.display = display;
  r.incomingOnly = incomingOnly();
  r.outgoingOnly = outgoingOnly();
  return restoreWindowPosition(r, *this, *window_);
}

QCoro::Task<void> UiShell::savePosition(bool flush) {
  if (!window_ || (plan_.kind != LaunchKind::Main && plan_.kind != LaunchKind::MultiWindow)) co_return;
  PositionSaver::Window w;
  w.type = plan_.kind == LaunchKind::Main ? WindowType::Main : plan_.windowType;
  w.windowId = plan_.windowId;
  w.fullscreen = state_.fullscreen();
  w.incomingOnly = incomingOnly();
  w.outgoingOnly = outgoingOnly();
  w.ops = window_.get();
  auto save = saver_->save(w, flush);
  co_await std::move(save);
}

void UiShell::checkUpdate() {
  if (instance_->options().isCustomClient()) return;
  instance_->ffi().registerEventHandler(QStringLiteral("check_software_update_finish"),
                                        QStringLiteral("check_software_update_finish"),
                                        [this](const QJsonObject& e) -> QCoro::Task<void> {
                                          const QJsonValue url = e.value(QStringLiteral("url"));
                                          if (url.isString()) state_.setUpdateUrl(url.toString());
                                          co_return;
                                        });
  QPointer<UiShell> self(this);
  QTimer::singleShot(host_.updateCheckDelay, this, [self] {
    if (self && self->instance_->ffi().isBound()) self->instance_->ffi().bind().mainGetSoftwareUpdateUrl();
  });
}

namespace {

// Keeps the window state's count of incoming video connections current.
QCoro::Task<void> pollVideoConnections(QPointer<UiShell> shell) {
  if (!shell || !shell->instance()->ffi().isBound()) co_return;
  try {
    auto read = shell->instance()->ffi().bind().mainGetConnectStatus();
    const QString text = co_await std::move(read);
    if (!shell) co_return;
    const auto status = ::kestrine::models::decodeConnectStatus(text, shell->state().videoConnCount());
    shell->state().setVideoConnCount(static_cast<int>(status.videoConnCount));
  } catch (const std::exception& e) {
    qCDebug(lcShell) << "main_get_connect_status:" << e.what();
  }
}

// The settings page's login: true only after a login; a dismissed dialog counts as no login. A free
// coroutine holding its own copy of what it needs, so it outlives the page's closure safely.
QCoro::Task<bool> loginAnswer(login::LoginDialogEnv env) {
  auto shown = login::loginDialog(std::move(env));
  const std::optional<bool> result = co_await std::move(shown);
  co_return result.value_or(false);
}

// The settings page's log-out: the confirmation, which logs out on OK without waiting for it.
QCoro::Task<void> logOutAnswer(login::LoginDialogEnv env) {
  login::logOutConfirmDialog(std::move(env));
  co_return;
}

}  // namespace

QCoro::Task<void> UiShell::runMainApp() {
  auto env = initEnv(QStringLiteral("main"));
  co_await std::move(env);
  checkUpdate();
  if (instance_->ffi().isBound()) {
    try {
      auto status = instance_->ffi().bind().mainCheckConnectStatus();
      co_await std::move(status);
    } catch (const std::exception& e) {
      qCWarning(lcShell) << "main_check_connect_status:" << e.what();
    }
    serverModel().startService();  // runs on while the window starts
    auto ab = abModel().loadCache();
    auto groups = groupModel().loadCache();
    co_await std::move(ab);
    co_await std::move(groups);
    abModel().startSyncTimer();  // the recent-session sync runs in the main window only
    userModel().refreshCurrentUser();  // runs on too
    serverModel().startPolling();      // the home page's id and one-time password follow it
    // The incoming video connections, which the settings page's cover watches.
    QPointer<UiShell> self(this);
    periodicImmediate(std::chrono::seconds(1), [self] { return pollVideoConnections(self); }, this);
  }
  MainTab home;
  home.key = QStringLiteral("Home");
  home.label = QStringLiteral("Home");
  home.icon = QStringLiteral("home");
  home.page = [this]() -> QWidget* { return buildHomePage(); };
  tabs_.add(home);
  if (incomingOnly()) {
    connect(&tabs_, &MainTabList::selectedChanged, this, [this](int index) {
      if (!window_) return;
      const bool isHome = index == 0;
      const QSize homeSize(incomingOnlyHomeSize_.width() + 2, incomingOnlyHomeSize_.height() + 38);
      window_->setSize(isHome ? QSizeF(homeSize) : QSizeF(getIncomingOnlySettingsSize()));
      window_->setResizable(!isHome);
    });
  }
  createWindow([this] { return buildMainPage(); });
  // Left Shift held anywhere in the window makes a click in the peer lists select a range.
  if (model::FFI* global = instance_->globalBundle()) new LeftShiftListener(window_->window(), &global->peerTabModel());
  if (winManager_) {
    // The home page's start: the shut-down rule listens to the active windows, and the main
    // window answers the other windows.
    winManager_->registerActiveWindowListener([this]() -> QCoro::Task<void> {
      auto check = shutdown_->onActiveWindowChanged(winManager_->activeWindows());
      co_await std::move(check);
    });
    MainWindowMethodHandler::Services hs;
    hs.windowOnTop = [this] { windowOnTop(); };
    hs.bumpMouse = [this](int dx, int dy) { return bumpMouse(dx, dy); };
    hs.rebuild = [this] { reloadCurrentWindow(); };
    hs.refreshCurrentUser = [this] {
      if (instance_->ffi().isBound()) userModel().refreshCurrentUser();  // not waited for
    };
    mainHandler_ = std::make_unique<MainWindowMethodHandler>(*winManager_, std::move(hs));
    mainHandler_->install();
  }
  WindowPlugin::Options options;
  options.isMainWindow = true;
  if (instance_->ffi().isBound() &&
      instance_->ffi().bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) == QLatin1String("Y")) {
    options.alwaysOnTop = true;
  }
  window_->applyOptions(options);
  window_->setPreventClose(true);
  window_->setMovable(false);
  restore(std::nullopt);
  links_ = std::make_unique<UriLinks>(instance_->ffi(), sessionRequests_.get(), [this] { windowOnTop(); });
  instance_->ffi().registerEventHandler(QStringLiteral("on_url_scheme_received"), QStringLiteral("url_scheme"),
                                        [this](const QJsonObject& e) { return onUrlSchemeReceived(e); });
  bool handled = links_->initUniLinks(host_.initialLink ? host_.initialLink() : std::nullopt);
  qCInfo(lcShell) << "initUniLinks handled:" << handled;
  if (!handled) handled = links_->handleCmdArgs(bootArgs_);
  if (handled) {
    // The session it opens has a window of its own.
    window_->hide();
  } else {
    window_->show();
    window_->focus();
    registerActive(kMainWindowId);
  }
  window_->setOpacity(1);
  window_->setTitle(windowName());
  window_->setResizable(!incomingOnly());
}

QWidget* UiShell::buildHomePage() {
  // Without a core there is no id or password to show, and nothing to refresh them from.
  if (!instance_->ffi().isBound()) return makeFrame(QStringLiteral("Home"), instance_->ffi().bindingError());
  home::HomePageEnv env;
  env.instance = instance_.get();
  env.state = &state_;
  env.server = &serverModel();
  env.dialogs = &instance_->globalBundle()->dialogManager();
  env.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  env.onAddSetting = [this](const QString& page) { onAddSetting(page); };
  env.addSettingAt = [this](settings::SettingsTabKey key) { onAddSetting(settings::tabKeyName(key)); };
  env.setWindowSize = [this](const QSize& size) {
    if (!window_) return;
    // The incoming-only home is not resizable by the user: its fixed size is lifted to change it.
    window_->setResizable(true);
    window_->setSize(QSizeF(size));
    window_->setResizable(false);
  };
  env.isInHomePage = [this] { return tabs_.selected() == 0; };
  env.incomingOnlyHomeSize = &incomingOnlyHomeSize_;
  env.clock = host_.clock;
  env.sessionWindows = [this]() -> SessionWindowRequests* { return sessionWindows(); };
  env.quit = [this] { terminate(); };
  env.toast = [this](const QString& text) { showToast(instance_->globalKey, text, &instance_->theme()); };
  return new home::DesktopHomePage(std::move(env));
}

desktop::TabWindowHost& UiShell::tabHost() {
  if (!tabHost_) tabHost_ = std::make_unique<ShellTabHost>(*this);
  return *tabHost_;
}

utils::UiClock& UiShell::barClock() { return host_.clock ? *host_.clock : utils::UiClock::system(); }

QWidget* UiShell::buildMainPage() {
  DesktopTabPage::Options o;
  bool disableSettings = false;
  if (instance_->ffi().isBound()) {
    try {
      disableSettings = instance_->ffi().bind().isDisableSettings();
    } catch (const std::exception&) {
    }
  }
  o.showSettings = !incomingOnly() && !disableSettings;
  o.onSettings = [this] { onAddSetting(); };
  o.translate = [this](const QString& text) {
    return instance_->ffi().isBound() ? translate(instance_->ffi(), text) : text;
  };
  return new DesktopTabPage(tabs_, {*instance_, state_, tabHost(), barClock()}, std::move(o));
}

void UiShell::onAddSetting(const QString& initialPage) {
  try {
    if (plan_.kind != LaunchKind::Main) throw std::logic_error("no tab controller in this window");
    MainTab settings;
    settings.key = QStringLiteral("Settings");
    settings.label = QStringLiteral("Settings");
    settings.icon = QStringLiteral("build");
    settings.closable = true;
    const settings::SettingsTabKey first =
        settings::tabKeyFromName(initialPage).value_or(settings::SettingsTabKey::general);
    // The tab the page shows, followed while it lives: a rebuilt window opens the page on the tab
    // shown when the rebuild began, not on the one it was first opened with.
    auto shown = std::make_shared<settings::SettingsTabKey>(first);
    settings.page = [this, shown]() -> QWidget* {
      settings::SettingPageEnv env;
      env.instance = instance_.get();
      env.state = &state_;
      env.dialogs = &instance_->globalBundle()->dialogManager();
      env.user = &userModel();
      env.clock = host_.clock;
      env.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
      env.reloadAllWindows = [this] { reloadAllWindows(); };
      env.showWindow = [this] { windowOnTop(); };
      env.setPasswordDialog = [this](std::function<void()> notEmptyCallback) {
        return home::setPasswordDialog(instance_->globalBundle()->dialogManager(), instance_->ffi(),
                                       std::move(notEmptyCallback));
      };
      env.openServerSettings = [this](std::function<void()> onSaved) {
        settings::ServerSettingsEnv server;
        server.ffi = &instance_->ffi();
        server.dialogs = &instance_->globalBundle()->dialogManager();
        server.account = &userModel();
        settings::showServerSettings(std::move(server), std::move(onSaved));
      };
      env.account.loginDialog = [this]() {
        login::LoginDialogEnv login;
        login.dialogs = &instance_->globalBundle()->dialogManager();
        login.ffi = &instance_->ffi();
        login.user = &userModel();
        login.options = &instance_->options();
        return loginAnswer(std::move(login));
      };
      env.account.logOutConfirmDialog = [this]() {
        login::LoginDialogEnv logout;
        logout.dialogs = &instance_->globalBundle()->dialogManager();
        logout.ffi = &instance_->ffi();
        logout.user = &userModel();
        logout.options = &instance_->options();
        return logOutAnswer(std::move(logout));
      };
      auto* page = new settings::DesktopSettingPage(std::move(env), *shown);
      if (settings::ObservableTabKey* selected = page->state().selectedTab()) {
        *shown = selected->value();
        connect(selected, &settings::ObservableTabKey::changed, page, [shown, selected] { *shown = selected->value(); });
      }
      return page;
    };
    tabs_.add(settings);
  } catch (const std::exception& e) {
    qCWarning(lcShell) << "Failed to add the settings tab:" << e.what();
  }
}

QString UiShell::getWindowNameWithId(const QString& peerId, std::optional<WindowType> type) {
  QString alias, peerJson;
  if (instance_->ffi().isBound()) {
    try {
      alias = instance_->ffi().bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
      peerJson = instance_->ffi().bind().mainGetPeerSync(peerId);
    } catch (const std::exception& e) {
      qCWarning(lcShell).noquote() << QStringLiteral("Failed to get hostname:") + QString::fromUtf8(e.what());
    }
  }
  const QString label = peerJson.isEmpty() ? (alias.isEmpty() ? peerId : alias) : desktopTabLabel(peerId, alias, peerJson);
  return label + QStringLiteral(" - ") + ui::windowName(type.value_or(plan_.windowType), appName(*instance_));
}

void UiShell::reloadCurrentWindow() {
  if (!root_) {
    qCDebug(lcShell) << "reload current window failed, global BuildContext does not exist";
    return;
  }
  if (RefreshWrapper* wrapper = RefreshWrapper::of(root_)) wrapper->rebuild();
}

void UiShell::reloadAllWindows() {
  reloadCurrentWindow();
  // Without the plug-in in this window there is nothing else to rebuild.
  if (!winManager_) return;
  IMultiWindowHost& host = winManager_->host();
  QList<int> ids;
  try {
    ids = host.subWindowIds();
  } catch (const MultiWindowError& e) {
    qCDebug(lcShell) << "listing session windows:" << e.what();
    return;
  }
  for (int id : ids) tellWindow(host, id, QStringLiteral("rebuild"), QVariant());  // answers not waited for
}

QCoro::Task<bool> UiShell::bumpMouse(int dx, int dy) {
  if (!channel_) co_return false;
  auto call = channel_->bumpMouse(dx, dy);
  co_return co_await std::move(call);
}

QCoro::Task<void> UiShell::runMultiWindow() {
  auto env = initEnv(plan_.appType);
  co_await std::move(env);
  const QString peerId = plan_.windowArgs.value(QStringLiteral("id")).toString();
  const QString title = peerId.isEmpty() ? windowName() : getWindowNameWithId(peerId);
  createWindow([this] { return buildSessionPage(); });
  if (winManager_) {
    winManager_->host().setMethodHandler([this](QString method, QVariant argument, int from) -> QCoro::Task<QVariant> {
      QVariant answer;
      if (sessionPage_) {
        auto handle = sessionPage_->handle(method, argument, from);
        answer = co_await std::move(handle);
      }
      if (method == QLatin1String("rebuild")) reloadCurrentWindow();
      co_return answer;
    });
  }
  window_->setPreventClose(true);
  window_->setMovable(false);
  window_->setTitle(title);
  const bool placedByScreen = (plan_.windowType == WindowType::RemoteDesktop || plan_.windowType == WindowType::ViewCamera) &&
                              plan_.windowArgs.contains(QStringLiteral("screen_rect"));
  if (!placedByScreen) {
    const QJsonValue display = plan_.windowArgs.value(QStringLiteral("display"));
    const bool perPeer = plan_.windowType == WindowType::RemoteDesktop || plan_.windowType == WindowType::ViewCamera;
    restore(plan_.windowId, perPeer ? peerId : QString(),
            perPeer && display.isDouble() ? std::optional<int>(display.toInt()) : std::nullopt);
  }
  window_->show();
}

QWidget* UiShell::buildSessionPage() {
  SessionWindowPage::Services pageServices;
  pageServices.windowOnTop = [this] { windowOnTop(); };
  pageServices.selected = [this](const QString& peer) {
    // The first page's tabs come before the window's start, which sets the title itself.
    if (window_ && root_) window_->setTitle(getWindowNameWithId(peer));
  };
  pageServices.callWindow = [this](int windowId, QString method,
                                   QString argument) -> QCoro::Task<std::optional<QString>> {
    if (!winManager_) co_return std::nullopt;
    try {
      auto call = winManager_->host().invokeMethod(windowId, method, argument);
      const QVariant answer = co_await std::move(call);
      if (!answer.isValid()) co_return std::nullopt;
      co_return answer.toString();
    } catch (const std::exception& e) {
      qCWarning(lcShell) << "calling window" << windowId << "failed:" << method << e.what();
      co_return std::nullopt;
    }
  };
  pageServices.windowManager = [this] { return winManager_.get(); };
  pageServices.sessionWindows = [this]() -> SessionWindowRequests* { return sessionRequests_.get(); };
  pageServices.newConnectionFrame = [this](const QString& peerId, int tabsBefore, std::optional<int> display,
                                           std::optional<Rect> screen) {
    if (!window_) return;
    if (screen) {
      const Rect target = fullscreenTargetFrame(*screen);
      const std::optional<Rect> current = window_->frame();
      if (state_.fullscreen() && current && coversTargetFrame(*current, target)) return;
      window_->setFrame(target);
      QTimer::singleShot(300, this, [this] { state_.setFullscreen(true); });
    } else if (tabsBefore == 0) {
      restore(plan_.windowId, peerId, display);
    }
  };
  pageServices.wakelock = [this](const QString& key, bool enable) {
    if (enable) {
      wakelock().enable(key);
    } else {
      wakelock().disable(key);
    }
  };
  // The remote and camera screens set the input source up when built, then read it afresh.
  if ((plan_.windowType == WindowType::RemoteDesktop || plan_.windowType == WindowType::ViewCamera) &&
      instance_->ffi().isBound()) {
    try {
      instance_->ffi().bind().mainInitInputSource();
      state_.inputSource = instance_->ffi().bind().mainGetInputSource();
    } catch (const std::exception& e) {
      qCWarning(lcShell) << "main_init_input_source:" << e.what();
    }
  }
  SessionWindowPage::Context context{*instance_, state_, tabHost(), barClock()};
  auto* page = new SessionWindowPage(plan_.windowType, plan_.windowId.value_or(-1), context, std::move(pageServices));
  // A rebuilt window keeps the tabs it had, and their sessions.
  if (sessionPage_) {
    page->takeTabsFrom(*sessionPage_);
  } else {
    page->addFromArguments(plan_.windowArgs);
  }
  sessionPage_ = page;
  return page;
}

QCoro::Task<void> UiShell::runConnectionManagerScreen() {
  auto env = initEnv(QStringLiteral("cm"));
  co_await std::move(env);
  cmHost_ = std::make_unique<CmShellHost>(*this);
  createWindow([this]() -> QWidget* {
    auto* page = new desktop::DesktopServerPage(*instance_->globalBundle(), *cmHost_, cmClock_);
    cmPage_ = page;
    return page;
  });
  window_->setTitle(QString());
  // Every close (the system's too) runs the page's close: all connections end, then the instance.
  window_->setPreventClose(true);
  // The close button the window draws beside the tabs is the tab bar's: with several clients it
  // asks before ending them all.
  window_->onCloseButton = [this] {
    if (cmPage_ && cmPage_->body()) {
      cmPage_->body()->handleWindowCloseButton();  // not waited for: it closes on a yes
    } else {
      closeRequested();
    }
  };
  QString hide;
  if (instance_->ffi().isBound()) {
    try {
      auto config = instance_->ffi().bind().cmGetConfig();
      hide = co_await std::move(config);
    } catch (const std::exception& e) {
      qCWarning(lcShell) << "hide_cm:" << e.what();
    }
  }
  serverModel().hideCm = hide == QLatin1String("true");
  if (hide == QLatin1String("true")) {
    auto hide = hideCmWindow(true);
    co_await std::move(hide);
  } else {
    auto show = showCmWindow(true);
    co_await std::move(show);
  }
  window_->setResizable(false);
  // No link reaches this window: the program's link socket brings every one to the main window.
  links_ = std::make_unique<UriLinks>(instance_->ffi(), nullptr, [this] { windowOnTop(); });
  if (instance_->ffi().isBound()) serverModel().startPolling();
}

void UiShell::windowOnTop() {
  const QString id = plan_.windowId ? QString::number(*plan_.windowId) : QStringLiteral("null");
  qCInfo(lcShell).noquote() << QStringLiteral("Bring window '%1' on top").arg(id);
  if (!window_) return;
  if (state_.minimized) window_->restore();
  window_->show();
  window_->focus();
  registerActive(plan_.windowId.value_or(kMainWindowId));
}

QCoro::Task<void> UiShell::onUrlSchemeReceived(QJsonObject event) {
  const QString url = event.value(QStringLiteral("url")).toString();
  if (links_ && links_->onUrlSchemeReceived(url)) co_return;
  if (url.trimmed() == QLatin1String("close")) {
    auto close = closeAllSubWindows();
    co_await std::move(close);
    closeMainWindow();
  } else {
    windowOnTop();
  }
}

QCoro::Task<void> UiShell::showCmWindow(bool isStartup) {
  if (!window_) co_return;
  // A message can open the side page while the window is still starting; showing it again keeps
  // the wide window in the corner instead of placing it as the narrow one (half off the screen).
  model::FFI* global = instance_->globalBundle();
  const QSizeF size = global && global->chatModel().isShowCMSidePage()
                          ? QSizeF(model::ChatModel::kCmWideWidth, model::ChatModel::kCmHeight)
                          : kCmSize;
  if (isStartup) {
    WindowPlugin::Options o;
    o.size = size;
    o.alwaysOnTop = true;
    o.hiddenTitleBar = true;  // the tab strip is the title bar, always
    window_->applyOptions(o);
    if (instance_->ffi().isBound()) instance_->ffi().bind().mainHideDock();
    window_->show();
    window_->focus();
    window_->setOpacity(1);
    window_->alignTopRight(size);
    cmShown_ = true;
  } else if (cmShown_ && window_->opacity() != 1) {
    window_->setOpacity(1);
    window_->focus();
    window_->minimize();
    window_->alignTopRight(size);
    window_->restore();
    window_->show();
    window_->focus();
  }
}

QCoro::Task<void> UiShell::hideCmWindow(bool isStartup) {
  if (!window_) co_return;
  if (isStartup) {
    WindowPlugin::Options o;
    o.size = kCmSize;
    o.hiddenTitleBar = true;
    window_->setOpacity(0);
    window_->applyOptions(o);
    if (instance_->ffi().isBound()) instance_->ffi().bind().mainHideDock();
    window_->minimize();
    window_->hide();
    cmShown_ = true;
  } else if (cmShown_ && window_->opacity() != 0) {
    window_->setOpacity(0);
    if (instance_->ffi().isBound()) instance_->ffi().bind().mainHideDock();
    window_->minimize();
    window_->hide();
  }
}

QCoro::Task<void> UiShell::runInstallPage() {
  auto env = initEnv(QStringLiteral("main"));
  co_await std::move(env);
  createWindow([this]() -> QWidget* {
    if (!instance_->ffi().isBound()) return makeFrame(QStringLiteral("Installation"), instance_->ffi().bindingError());
    desktop::InstallPageEnv env;
    env.instance = instance_.get();
    env.clock = host_.clock;
    env.state = &state_;
    env.tabHost = &tabHost();
    env.allowClose = [this] {
      if (window_) window_->setPreventClose(false);
    };
    env.closeWindow = [this] {
      if (window_) window_->close();
    };
    auto* page = new desktop::InstallPage(std::move(env));
    installPage_ = page;
    return page;
  });
  window_->setTitle(QString());
  // Every close runs the page's close sequence, which ends the global bundle first.
  window_->setPreventClose(true);
  WindowPlugin::Options o;
  o.size = kInstallSize;
  o.center = true;
  o.hiddenTitleBar = true;  // the page's tab bar is the title bar
  window_->applyOptions(o);
  window_->show();
  window_->focus();
  window_->setOpacity(1);
  window_->center();
}

QCoro::Task<void> UiShell::closeRequested(bool ask) {
  if (closing_ || !window_) co_return;
  closing_ = true;
  if (plan_.kind == LaunchKind::Main) emit state_.windowCloseRequested();
  // However the close ends, a later click on the close button is heard again.
  struct EndOfClose {
    QPointer<UiShell> shell;
    ~EndOfClose() {
      if (shell) shell->closing_ = false;
    }
  } endOfClose{this};
  if (plan_.kind == LaunchKind::MultiWindow && winManager_ && sessionPage_) {
    // The tab bar's close sequence saves the frame, drops the tabs, hides the window for reuse by a
    // later session of its kind and tells the main window.
    auto close = sessionPage_->closeWindow(ask);
    co_await std::move(close);
    co_return;
  }
  auto save = savePosition(true);
  co_await std::move(save);
  switch (plan_.kind) {
    case LaunchKind::Main:
      if (winManager_) {
        auto unregister = winManager_->unregisterActiveWindow(kMainWindowId);
        co_await std::move(unregister);
      }
      // Hidden, not closed: the session windows go on, and a link or a new connection brings it
      // back. With no window left the shut-down check has already begun ending the program.
      if (window_ && !shutdown_->terminating()) window_->hide();
      break;
    case LaunchKind::MultiWindow:
      if (!winManager_) {
        window_->close();
        break;
      }
      if (!hasMainWindow()) {
        if (sessionPage_) sessionPage_->clear();
        auto end = closeWithoutMainWindow();
        co_await std::move(end);
        break;
      }
      // Hidden, not closed: the main window reuses it for a later session of its kind.
      if (sessionPage_) sessionPage_->clear();
      window_->hide();
      if (plan_.windowId) {
        auto hide = tellWindow(winManager_->host(), kMainWindowId, QStringLiteral("hide"),
                               QVariantMap{{QStringLiteral("id"), *plan_.windowId}});
        co_await std::move(hide);
      }
      break;
    case LaunchKind::ConnectionManager:
      window_->hide();
      if (cmPage_) {
        auto close = cmPage_->onWindowClose();
        co_await std::move(close);
      } else if (channel_) {
        auto call = channel_->terminate();
        co_await std::move(call);
      }
      if (window_) window_->close();
      break;
    case LaunchKind::Install:
      if (installPage_) {
        auto close = installPage_->onWindowClose();
        co_await std::move(close);
      } else if (window_) {
        window_->setPreventClose(false);
        window_->close();
      }
      break;
  }
}

bool UiShell::hasMainWindow() { return winManager_ && winManager_->host().hasWindow(kMainWindowId); }

QCoro::Task<void> UiShell::closeWithoutMainWindow() {
  if (closedForGood_) co_return;
  closedForGood_ = true;
  const int id = plan_.windowId.value_or(kMainWindowId);
  qCInfo(lcShell) << "no main window takes window" << id << "back: it closes";
  QPointer<UiShell> self(this);
  // The program ends only after this: a wait left suspended when the loop quits is never freed.
  endingForGood_ = true;
  struct EndOfEnding {
    QPointer<UiShell> shell;
    ~EndOfEnding() {
      if (shell) shell->endingForGood_ = false;
    }
  } endOfEnding{this};
  // Its sessions end first, so that the core hears of their end before the program goes.
  if (window_) window_->hide();
  utils::UiClock& clock = host_.clock ? *host_.clock : utils::UiClock::system();
  for (int poll = 0; poll < 100 && self && self->sessionPage_ && self->sessionPage_->closingSessions() > 0; ++poll) {
    auto wait = clock.sleep(std::chrono::milliseconds(30));
    co_await std::move(wait);
  }
  if (!self) co_return;
  if (window_) window_->close();
  if (winManager_) {
    try {
      winManager_->host().close(id);
    } catch (const std::exception&) {
      // already closed
    }
  }
  if (winManager_ && !winManager_->host().subWindowIds().isEmpty()) co_return;
  qCInfo(lcShell) << "the last window closed: ending the program";
  auto end = terminate();
  co_await std::move(end);
}

QString UiShell::restoreSwitch() {
  try {
    return instance_->ffi().bind().mainGetEnv();
  } catch (const std::exception&) {
    return {};
  }
}
QString UiShell::local(const QString& key) {
  try {
    return instance_->ffi().bind().getLocalOvrinOption(key);
  } catch (const std::exception&) {
    return {};
  }
}
QCoro::Task<void> UiShell::setLocal(QString key, QString text) {
  try {
    auto store = instance_->ffi().bind().setLocalOvrinOption(key, text);
    co_await std::move(store);
  } catch (const std::exception& e) {
    if (!reportStoreRefusal(storeRefusalDialogs(), e)) qCWarning(lcShell) << "saving the window position failed:" << e.what();
  }
}
DialogManager* UiShell::storeRefusalDialogs() {
  return instance_ && instance_->globalBundle() ? &instance_->globalBundle()->dialogs() : nullptr;
}
QString UiShell::peer(const QString& peerId, const QString& key) {
  try {
    return instance_->ffi().bind().mainGetPeerOvrinOptionSync(peerId, key);
  } catch (const std::exception&) {
    return {};
  }
}
void UiShell::setPeer(const QString& peerId, const QString& key, const QString& text) {
  try {
    instance_->ffi().bind().mainSetPeerOvrinOptionSync(peerId, key, text);
  } catch (const std::exception& e) {
    if (!reportStoreRefusal(storeRefusalDialogs(), e))
      qCWarning(lcShell) << "saving the peer's window position failed:" << e.what();
  }
}

QCoro::Task<void> UiShell::closeAllSubWindows() {
  if (!winManager_) co_return;
  auto close = winManager_->closeAllSubWindows();
  co_await std::move(close);
}
void UiShell::allowMainWindowClose() {
  if (window_) window_->setPreventClose(false);
}
void UiShell::closeMainWindow() {
  if (window_) window_->close();
}
QCoro::Task<void> UiShell::terminate() {
  if (!channel_) co_return;
  auto call = channel_->terminate();
  co_await std::move(call);
}

}  // namespace kestrine::ui
