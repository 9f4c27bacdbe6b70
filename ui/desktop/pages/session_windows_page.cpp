#include "desktop/pages/session_windows_page.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "common/widgets/toolbar/control_menu.h"
#include "common/widgets/toolbar/keyboard_menu.h"
#include "common/widgets/toolbar/toolbar_shortcuts.h"
#include "models/input_window_coords.h"
#include "desktop/pages/file_manager_tab_page.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/pages/view_camera_page.h"
#include "common/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/remote_image.h"
#include "desktop/widgets/remote_toolbar/monitor_menu.h"
#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/object_registry.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/model/shortcut_model.h"
#include "ui_instance.h"
#include "utils/session_windows.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcSessionPage, "kestrine.ui.session_page")

namespace {

desktop::DesktopTabType tabType(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return desktop::DesktopTabType::remoteScreen;
    case WindowType::ViewCamera: return desktop::DesktopTabType::viewCamera;
    case WindowType::FileTransfer: return desktop::DesktopTabType::fileTransfer;
    case WindowType::PortForward: return desktop::DesktopTabType::portForward;
    default: return desktop::DesktopTabType::terminal;
  }
}

bool hasSessionView(WindowType type) { return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera; }

// A session page's end, counted while it runs.
template <class Page>
QCoro::Task<void> disposePage(QPointer<Page> page, std::shared_ptr<int> closing) {
  if (!page) co_return;
  ++*closing;
  auto end = page->dispose();
  // The page's widget goes with its tab; its end runs on without it.
  page->deleteLater();
  co_await std::move(end);
  --*closing;
}

}  // namespace

SessionWindowPage::SessionWindowPage(WindowType type, int windowId, Context context, Services services, QWidget* parent)
    : QWidget(parent), type_(type), windowId_(windowId), context_(context), services_(std::move(services)),
      controller_(std::make_unique<desktop::DesktopTabController>(tabType(type), context.clock, context.instance.ffi())) {
  // The sessions' models find the window's tabs here (a chat selects its session's tab).
  context_.instance.objects().put(controller_.get());
  auto* layout = new QVBoxLayout(this);
  // The window's border lies around the tab bar and the pages, as wide as the state says (none in
  // full screen): the session canvas takes it off the window's size, so the view must too.
  const auto border = [layout, state = &context_.state] {
    const int b = static_cast<int>(std::lround(state->borderWidth()));
    layout->setContentsMargins(b, b, b, b);
  };
  border();
  connect(&context_.state, &StateGlobal::borderWidthChanged, this, border);
  layout->setSpacing(0);
  desktop::DesktopTabOptions options;
  options.useLabelGetter = true;
  options.tail = desktop::makeAddButton(context_.instance, context_.host);
  if (hasSessionView(type)) {
    remoteTabs_ = std::make_unique<desktop::RemoteTabPage>(*this);
    remoteTabs_->configureBar(options);
  }
  if (type == WindowType::Terminal) {
    terminalConnections_ = std::make_unique<desktop::TerminalConnectionManager>(
        [this] { return std::make_unique<model::FFI>(bundleEnv()); }, &context_.instance.objects());
    desktop::TerminalTabPage::Services t;
    t.tabs = controller_.get();
    t.connections = terminalConnections_.get();
    t.clock = &context_.clock;
    t.platform = &context_.instance.ffi();
    t.options = &context_.instance.options();
    t.windowId = windowId_;
    t.noticeHost = this;
    t.windowOnTop = services_.windowOnTop;
    t.selected = services_.selected;
    t.closeWindow = terminalCloseWindow();
    if (services_.noteDialog) t.auditCancelled = services_.noteDialog;
    t.confirmCloseTabs = terminalConfirmCloseTabs();
    terminalTabs_ = std::make_unique<desktop::TerminalTabPage>(std::move(t));
    // The bar's add button opens another terminal of the selected tab's peer.
    delete options.tail;
    options.tail = new desktop::ActionIcon(
        context_.instance.theme(), desktop::ActionIcon::Glyph::add, translate(context_.instance.ffi(), QStringLiteral("New tab")),
        [self = QPointer<SessionWindowPage>(this)] {
          if (self && self->terminalTabs_) self->terminalTabs_->addNewTerminalForCurrentPeer();
        },
        {}, false, 12, 27, nullptr);
    options.tabMenuBuilder = [self = QPointer<SessionWindowPage>(this)](const QString& key) -> QWidget* {
      if (!self || !self->terminalTabs_) return nullptr;
      const desktop::MenuEntries entries = self->terminalTabs_->tabMenuEntries(key);
      if (entries.isEmpty()) return nullptr;
      const desktop::MenuContext menu{desktop::MenuStyle::of(self->context_.instance.theme().toolkit()), &self->context_.clock};
      desktop::MenuConfig config;
      config.dividerHeight = 12;
      auto* card = new desktop::PopupMenu(menu.style, desktop::buildMenuItems(entries, menu, config));
      card->setObjectName(QStringLiteral("terminalTabMenu"));
      return card;
    };
    options.onWindowCloseButton = [self = QPointer<SessionWindowPage>(this)](bool ask) -> QCoro::Task<std::optional<bool>> {
      if (!self || !self->terminalTabs_) co_return std::optional<bool>(true);
      auto handle = self->terminalTabs_->handleWindowCloseButton(ask);
      const bool close = co_await std::move(handle);
      co_return std::optional<bool>(close);
    };
  }
  if (type == WindowType::PortForward) makePortForwardTabs(options);
  if (type == WindowType::FileTransfer) makeFileTabs(options);
  bar_ = new desktop::DesktopTab(*controller_, context_.instance, context_.state, context_.host, context_.clock,
                                 std::move(options), this);
  layout->addWidget(bar_);
  if (terminalTabs_ || portForwardTabs_ || fileTabs_) return;  // these tab pages keep their own callbacks
  controller_->onSelected = [this](const QString& key) {
    const auto it = tabs_.find(key);
    if (it != tabs_.end() && services_.selected) services_.selected(it->second.label);
    if (remoteTabs_) remoteTabs_->selected(key);
  };
  controller_->onRemoved = [this](int, const QString&) {
    dropRemovedTabs();
    if (remoteTabs_) {
      // Asked again until the window is hidden, unless a tab comes back meanwhile.
      if (controller_->length() == 0) remoteTabs_->closeWhenEmpty();  // not waited for
      return;
    }
    // The last tab gone: the window goes as by its close button (hidden for reuse).
    if (controller_->length() == 0) closeWindow();  // not waited for
  };
}

SessionWindowPage::~SessionWindowPage() {
  context_.instance.objects().remove<desktop::DesktopTabController>({}, controller_.get());
  // The bar holds the controller; it goes first.
  delete bar_;
  bar_ = nullptr;
  remoteTabs_.reset();
  fileTabs_.reset();
  terminalTabs_.reset();
  portForwardTabs_.reset();
  terminalConnections_.reset();
  // The page goes with the window's instance (the program ends): there is no event loop left to
  // run a close sequence on, so the bundles only stop their streams as they go.
  for (auto& [key, tab] : tabs_) {
    if (tab.remote || tab.camera) qCDebug(lcSessionPage).noquote() << QStringLiteral("dropping the running session of ") + key;
    delete tab.remote.data();
    delete tab.camera.data();
  }
}

model::FFI* SessionWindowPage::session(const QString& key) const {
  const auto it = tabs_.find(key);
  if (it == tabs_.end()) {
    if (const desktop::PortForwardPage* forward = portForwardTabs_ ? portForwardTabs_->page(key) : nullptr) {
      return forward->ffi();
    }
    if (const desktop::FileManagerPage* files = fileTabs_ ? fileTabs_->page(key) : nullptr) return files->ffi();
    const desktop::TerminalPage* terminal = terminalTabs_ ? terminalTabs_->page(key) : nullptr;
    return terminal ? terminal->ffi() : nullptr;
  }
  if (it->second.remote) return it->second.remote->ffi();
  return it->second.camera ? it->second.camera->ffi() : nullptr;
}

desktop::ViewCameraPage* SessionWindowPage::cameraPage(const QString& key) const {
  const auto it = tabs_.find(key);
  return it == tabs_.end() ? nullptr : it->second.camera.data();
}

desktop::RemotePage* SessionWindowPage::remotePage(const QString& key) const {
  const auto it = tabs_.find(key);
  return it == tabs_.end() ? nullptr : it->second.remote.data();
}

model::FfiEnv SessionWindowPage::bundleEnv() {
  model::FfiEnv env;
  env.platform = &context_.instance.ffi();
  env.states = &context_.instance.states();
  env.registry = &context_.instance.objects();
  env.globalBundle = context_.instance.globalBundle();
  env.role = type_ == WindowType::ViewCamera ? DesktopType::viewCamera
             : type_ == WindowType::Terminal ? DesktopType::terminal
             : type_ == WindowType::FileTransfer ? DesktopType::fileTransfer
                                             : DesktopType::remote;
  env.clock = &context_.clock;
  // A dialog or toast of a session whose page gave it no overlay of its own shows over the window,
  // read when it shows: the sessions go on in a rebuilt window.
  env.navigator = [owner = QPointer<UiInstance>(&context_.instance)]() -> QWidget* {
    return owner ? owner->globalKey.data() : nullptr;
  };
  QPointer<SessionWindowPage> self(this);
  if (terminalTabs_) {
    // A terminal window's connection is shared by its tabs: closing it closes the window. The tab
    // page, not this page, is asked, as it goes on in a rebuilt window with the sessions.
    env.closeConnection = [tabs = QPointer<desktop::TerminalTabPage>(terminalTabs_.get())](const QString&) {
      QTimer::singleShot(0, tabs, [tabs] {
        if (tabs) (void)tabs->closeWindowFromConnection();
      });
    };
    env.callWindow = services_.callWindow;
    env.sessionWindows = services_.sessionWindows ? services_.sessionWindows() : nullptr;
    return env;
  }
  // Later: the bundle asking is still running when its tab closes.
  env.closeConnection = [self](const QString& peerId) {
    QTimer::singleShot(0, self, [self, peerId] {
      if (!self) return;
      self->controller_->closeBy(peerId);
    });
  };
  env.callWindow = services_.callWindow;
  env.sessionWindows = services_.sessionWindows ? services_.sessionWindows() : nullptr;
  return env;
}

// Where the display handling places this window and the others of a multi-display peer.
void SessionWindowPage::setDisplayWindowHooks(model::FFI& bundle) {
  QPointer<SessionWindowPage> self(this);
  model::DisplayWindowHooks& displays = bundle.ffiModel().displayWindows;
  QPointer<StateGlobal> state(&context_.state);
  displays.resetLastResolutionGroupValues = [state](const QString& peerId) {
    if (state) state->resetLastResolutionGroupValues(peerId);
  };
  displays.moveToScreenAndSetFullscreen = [self, state](QRect screen) -> QCoro::Task<void> {
    if (self) self->window()->move(screen.topLeft());
    if (state) state->setFullscreen(true);
    co_return;
  };
  displays.openMonitorInNewTabOrWindow = [self](int display, QString peerId, QRect screen) {
    if (!self || !self->services_.callWindow) return;
    model::FFI* tab = self->session(peerId);
    const QJsonObject argument{
        {QStringLiteral("window_id"), self->windowId_},
        {QStringLiteral("peer_id"), peerId},
        {QStringLiteral("display"), display},
        {QStringLiteral("display_count"), tab ? tab->ffiModel().pi().displaysCount.value() : display + 1},
        {QStringLiteral("window_type"), windowTypeIndex(self->type_)},
        {QStringLiteral("screen_rect"),
         QJsonObject{{QStringLiteral("l"), double(screen.left())},
                     {QStringLiteral("t"), double(screen.top())},
                     {QStringLiteral("r"), double(screen.left() + screen.width())},
                     {QStringLiteral("b"), double(screen.top() + screen.height())}}}};
    auto sent = self->services_.callWindow(0, QStringLiteral("open_monitor_session"),
                                           QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact)));
    (void)sent;
  };
}

// The toolbar, quality monitor and overlays over a session page; the toolbar's flags go with the
// page, so a tab moved to another window keeps them.
desktop::SessionLayers* SessionWindowPage::mountLayers(QWidget* page, const QString& peerId, model::FFI& bundle,
                                                      QWidget* image, bool toolbarHidesInRelativeMouseMode) {
  model::FFI* ffi = &bundle;
  auto* toolbarState = new desktop::ToolbarState(ffi->platform().bind(), page);
  desktop::SessionLayersContext layers{peerId, *ffi, *toolbarState, image};
  layers.toolbarHidesInRelativeMouseMode = toolbarHidesInRelativeMouseMode;
  StateGlobal* state = &context_.state;
  layers.isFullscreen = [state] { return state->fullscreen(); };
  layers.setFullscreen = [state](bool on) { state->setFullscreen(on); };
  layers.menus.control = [ffi, peerId](QWidget* parent) { return toolbar::makeControlMenu(*ffi, peerId, parent); };
  layers.menus.monitor = [ffi, peerId, state](QWidget* parent) -> QWidget* {
    return new desktop::MonitorMenu(*ffi, peerId, desktop::ToolbarEdge::top, state, parent);
  };
  layers.menus.mainMonitorSwitch = [ffi, peerId, state](QWidget* parent) -> QWidget* {
    return new desktop::MonitorSwitchButton(*ffi, peerId, false, state, parent);
  };
  layers.menus.minMonitorSwitch = [ffi, peerId, state](QWidget* parent) -> QWidget* {
    return new desktop::MonitorSwitchButton(*ffi, peerId, true, state, parent);
  };
  layers.menus.mobileActions = [ffi](QWidget* parent) { return toolbar::makeMobileActionMenu(*ffi, parent); };
  layers.menus.keyboard = [ffi, peerId, state](QWidget* parent) -> QWidget* {
    return new toolbar::KeyboardMenu(*ffi, peerId, toolbar::KeyboardMenuServices{state, {}}, parent);
  };
  // The toolbar's close button asks for the connection's note first, as closing the tab does.
  layers.endHooks.noteCancelled = [](model::FFI& f) { return dialog::showConnEndAuditDialogCloseCanceled(f); };
  return desktop::mountSessionLayers(page, std::move(layers));
}

// What a remote or camera page needs of this window.
void SessionWindowPage::fillPageServices(desktop::SessionPageServices& services) {
  services.makeBundle = [this](std::optional<bridge::SessionId> sessionId) {
    auto bundle = std::make_unique<model::FFI>(bundleEnv(), sessionId);
    bundle->cursorModel().remoteWindowsSource = model::remoteWindowsFrom(services_.windowManager);
    setDisplayWindowHooks(*bundle);
    return bundle;
  };
  services.states = &context_.instance.states();
  services.state = &context_.state;
  services.tabController = controller_.get();
  services.wakelock = services_.wakelock;
  services.kbLayoutLocalPlatform = services_.kbLayoutLocalPlatform;
  services.closeSessionOnDispose = &closeSessionOnDispose_;
}

desktop::RemotePage* SessionWindowPage::makeRemotePage(const QJsonObject& arguments) {
  desktop::RemotePage::Services services;
  fillPageServices(services);
  // The control menu once, the session's own actions, then the toolbar's groups with their menus.
  // The page may have moved to a rebuilt window by then: it knows its tab controller, and this
  // window's state only counts while this window is there.
  services.registerSessionActions = [self = QPointer<SessionWindowPage>(this)](desktop::RemotePage& page) {
    model::FFI* ffi = page.ffi();
    if (!ffi) return;
    (void)toolbar::toolbarControls(*ffi, page.id());
    StateGlobal* state = self ? &self->context_.state : nullptr;
    model::registerSessionShortcutActions(*ffi, {page.tabController(), nullptr, state, {}});
    toolbar::registerToolbarShortcuts(&page, *ffi, toolbar::toolbarShortcutBuilders(*ffi, page.id()));
  };
  auto* page = new desktop::RemotePage(desktop::RemotePageArgs::fromWindowArguments(arguments), std::move(services));
  if (model::FFI* ffi = page->ffi()) {
    page->setSessionLayers(mountLayers(page, page->id(), *ffi, page->imageView(), true));
    // The Wayland keyboard consent given in this session ends with its page.
    QObject::connect(page, &QObject::destroyed,
                     [states = &context_.instance.states(), sid = ffi->sessionId.text()] {
                       toolbar::clearWaylandKeyboardPromptSuppressedForConnection(*states, sid);
                     });
  }
  return page;
}

desktop::ViewCameraPage* SessionWindowPage::makeCameraPage(const QJsonObject& arguments) {
  desktop::ViewCameraPage::Services services;
  fillPageServices(services);
  auto* page = new desktop::ViewCameraPage(desktop::RemotePageArgs::fromWindowArguments(arguments), std::move(services));
  // The camera's toolbar stays in relative mouse mode.
  if (model::FFI* ffi = page->ffi()) mountLayers(page, page->id(), *ffi, page->imageView(), false);
  return page;
}

QWidget* SessionWindowPage::buildPage(const Tab& tab) {
  if (tab.remote) {
    tab.remote->rehost(controller_.get(), &closeSessionOnDispose_);
    return tab.remote;
  }
  if (tab.camera) {
    tab.camera->rehost(controller_.get(), &closeSessionOnDispose_);
    return tab.camera;
  }
  auto* page = new QLabel(tab.pageText);
  page->setTextFormat(Qt::PlainText);
  page->setAlignment(Qt::AlignCenter);
  return page;
}

void SessionWindowPage::addTab(const QString& key, Tab tab) {
  desktop::TabInfo info;
  info.key = key;
  info.label = tab.label;
  info.page = buildPage(tab);
  if (remoteTabs_) {
    info.selectedIcon = desktop::monitorIcon(true);
    info.unselectedIcon = desktop::monitorIcon(false);
    QPointer<SessionWindowPage> self(this);
    info.onClose = [self, key] {
      if (self && self->remoteTabs_) self->remoteTabs_->closeTab(key);  // not waited for
    };
    // The label reads the peer's connection type as soon as the bar builds it.
    remoteTabs_->tabAdded(key);
  }
  const QString label = tab.label;
  tabs_[key] = std::move(tab);
  controller_->add(std::move(info));
  // The controller reports only selections by the user or a jump; a new tab is selected too.
  if (services_.selected) services_.selected(label);
  if (remoteTabs_) remoteTabs_->tabShown(key);
}

bool SessionWindowPage::addFromArguments(const QJsonObject& arguments) {
  const QString id = arguments.value(QStringLiteral("id")).toString();
  if (id.isEmpty()) return false;
  if (terminalTabs_) return terminalTabs_->addFromArguments(arguments);
  if (portForwardTabs_) return portForwardTabs_->addFromArguments(arguments);
  if (fileTabs_) return fileTabs_->addFromArguments(arguments);
  const QString key = id;
  if (jumpToByKey(key)) return true;
  Tab tab;
  tab.label = id;
  if (type_ == WindowType::RemoteDesktop) {
    tab.remote = makeRemotePage(arguments);
  } else if (type_ == WindowType::ViewCamera) {
    tab.camera = makeCameraPage(arguments);
  } else {
    tab.pageText = tr("Session with %1").arg(id);
  }
  addTab(key, std::move(tab));
  return true;
}

// The port-forward window's tabs, pages and close button.
void SessionWindowPage::makePortForwardTabs(desktop::DesktopTabOptions& options) {
  QPointer<SessionWindowPage> self(this);
  desktop::PortForwardTabPage::Services s;
  s.tabs = controller_.get();
  s.windowId = windowId_;
  s.windowOnTop = services_.windowOnTop;
  s.selected = services_.selected;
  s.closeWindow = terminalCloseWindow();
  s.makePage = portForwardPages();
  portForwardTabs_ = std::make_unique<desktop::PortForwardTabPage>(std::move(s));
  options.onWindowCloseButton = [self](bool) -> QCoro::Task<std::optional<bool>> {
    co_return std::optional<bool>(!self || !self->portForwardTabs_ || self->portForwardTabs_->handleWindowCloseButton());
  };
}

// New port-forward pages of this window; a rebuilt window gives its own.
std::function<desktop::PortForwardPage*(const desktop::PortForwardPageArgs&)> SessionWindowPage::portForwardPages() {
  return [this](const desktop::PortForwardPageArgs& args) {
    desktop::PortForwardPage::Services page;
    page.tabs = controller_.get();
    page.makeBundle = [this] {
      model::FfiEnv env = bundleEnv();
      env.role = DesktopType::portForward;
      return std::make_unique<model::FFI>(std::move(env));
    };
    return new desktop::PortForwardPage(args, std::move(page));
  };
}

std::function<void()> SessionWindowPage::terminalCloseWindow() {
  return [self = QPointer<SessionWindowPage>(this)] {
    if (self) self->closeWindow();  // not waited for
  };
}

std::function<QCoro::Task<bool>()> SessionWindowPage::terminalConfirmCloseTabs() {
  if (services_.confirmCloseTabs) return services_.confirmCloseTabs;
  return [self = QPointer<SessionWindowPage>(this)]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    auto confirm = desktop::closeConfirmDialog(self->context_.instance, self);
    co_return co_await std::move(confirm);
  };
}

void SessionWindowPage::makeFileTabs(desktop::DesktopTabOptions& options) {
  QPointer<SessionWindowPage> self(this);
  desktop::FileManagerTabPage::Services f;
  f.tabs = controller_.get();
  f.windowId = windowId_;
  f.windowOnTop = services_.windowOnTop;
  f.closeWindow = terminalCloseWindow();
  f.selected = services_.selected;
  f.auditCancelled = services_.noteDialog ? services_.noteDialog : [self](QString key) -> QCoro::Task<bool> {
    if (!self) co_return false;
    auto note = dialog::desktopTryShowTabAuditDialogCloseCancelled(key, *self->controller_);
    co_return co_await std::move(note);
  };
  f.confirmCloseTabs = terminalConfirmCloseTabs();
  f.confirmClosingTabs = [platform = &context_.instance.ffi()] {
    return platform->bind().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")) != QLatin1String("N");
  };
  f.makePage = [self](const desktop::FileManagerPageArgs& args) {
    desktop::FileManagerPage::Services s;
    s.makeBundle = [self] { return std::make_unique<model::FFI>(self->bundleEnv()); };
    s.tabController = self->controller_.get();
    s.wakelock = self->services_.wakelock;
    return new desktop::FileManagerPage(args, std::move(s));
  };
  f.closing = closing_;
  fileTabs_ = std::make_unique<desktop::FileManagerTabPage>(std::move(f));
  options.onWindowCloseButton = [self](bool ask) -> QCoro::Task<std::optional<bool>> {
    if (!self || !self->fileTabs_) co_return std::optional<bool>(true);
    auto handle = self->fileTabs_->handleWindowCloseButton(ask);
    const bool close = co_await std::move(handle);
    co_return std::optional<bool>(close);
  };
}

void SessionWindowPage::takeTabsFrom(SessionWindowPage& other) {
  if (fileTabs_ && other.fileTabs_) {
    // The pages and their sessions go on here; the empty tab page this window started with gives way.
    fileTabs_ = std::move(other.fileTabs_);
    fileTabs_->moveTo(controller_.get(), terminalCloseWindow(), closing_);
    return;
  }
  if (terminalTabs_ && other.terminalTabs_) {
    // The terminals, their shared sessions and the pending clipboard notice go on here; the empty
    // tab page this window started with gives way.
    terminalTabs_.reset();
    terminalConnections_ = std::move(other.terminalConnections_);
    terminalTabs_ = std::move(other.terminalTabs_);
    terminalConnections_->setFactory([this] { return std::make_unique<model::FFI>(bundleEnv()); });
    terminalTabs_->moveTo(controller_.get(), this, terminalCloseWindow(), terminalConfirmCloseTabs());
    return;
  }
  if (portForwardTabs_ && other.portForwardTabs_) {
    portForwardTabs_ = std::move(other.portForwardTabs_);
    portForwardTabs_->moveTo(controller_.get(), terminalCloseWindow(), portForwardPages());
    return;
  }
  const int selected = other.controller_->selected();
  for (const desktop::TabInfo& info : other.controller_->tabs()) {
    const auto it = other.tabs_.find(info.key);
    if (it == other.tabs_.end()) continue;
    Tab tab = std::move(it->second);
    other.tabs_.erase(it);
    addTab(info.key, std::move(tab));
  }
  if (selected >= 0 && selected < controller_->length()) controller_->jumpTo(selected);
}

bool SessionWindowPage::jumpToByKey(const QString& key) { return controller_->jumpToByKey(key); }

QStringList SessionWindowPage::keys() const {
  QStringList out;
  for (const desktop::TabInfo& t : controller_->tabs()) out << t.key;
  return out;
}

QString SessionWindowPage::selectedKey() const {
  const int s = controller_->selected();
  return s < 0 || s >= controller_->length() ? QString() : controller_->tabs()[s].key;
}

void SessionWindowPage::clear() {
  if (fileTabs_) {
    fileTabs_->clear();
    return;
  }
  if (terminalTabs_) {
    (void)terminalTabs_->closeAllTabs();
    return;
  }
  if (portForwardTabs_) {
    portForwardTabs_->clear();
    return;
  }
  controller_->clear();
  dropRemovedTabs();
}

int SessionWindowPage::closingSessions() const {
  // The port-forward pages count their ends themselves.
  return *closing_ + (portForwardTabs_ ? portForwardTabs_->closing() : 0);
}

bool SessionWindowPage::settling() const { return closingSessions() > 0 || controller_->syncsRunning() > 0; }

void SessionWindowPage::dropRemovedTabs() {
  const QStringList shown = keys();
  QStringList removed;
  for (auto it = tabs_.begin(); it != tabs_.end();) {
    if (shown.contains(it->first)) {
      ++it;
      continue;
    }
    removed << it->first;
    if (it->second.remote) disposePage(it->second.remote, closing_);
    if (it->second.camera) disposePage(it->second.camera, closing_);
    it = tabs_.erase(it);
  }
  if (remoteTabs_) remoteTabs_->tabsRemoved(removed);
}

QCoro::Task<void> SessionWindowPage::closeWindow(bool ask) {
  QPointer<SessionWindowPage> self(this);
  auto close = bar_->onWindowClose(ask);
  co_await std::move(close);
  if (self) dropRemovedTabs();
}

QString SessionWindowPage::logPrefix() const {
  switch (type_) {
    case WindowType::RemoteDesktop: return QStringLiteral("[Remote Page] call ");
    case WindowType::ViewCamera: return QStringLiteral("[View Camera Page] call ");
    case WindowType::FileTransfer: return QStringLiteral("[FileTransfer] call ");
    case WindowType::PortForward: return QStringLiteral("[Port Forward] call ");
    default: return QStringLiteral("[Remote Terminal] call ");
  }
}

QString SessionWindowPage::newMethod() const {
  switch (type_) {
    case WindowType::RemoteDesktop: return QStringLiteral("new_remote_desktop");
    case WindowType::ViewCamera: return QStringLiteral("new_view_camera");
    case WindowType::FileTransfer: return QStringLiteral("new_file_transfer");
    case WindowType::PortForward: return QStringLiteral("new_port_forward");
    default: return QStringLiteral("new_terminal");
  }
}

QCoro::Task<QVariant> SessionWindowPage::handle(QString method, QVariant argument, int from) {
  if (terminalTabs_) {
    // Its own log line, without the connection's secrets.
    QPointer<SessionWindowPage> self(this);
    auto answered = terminalTabs_->handle(method, argument, from);
    const std::optional<QVariant> answer = co_await std::move(answered);
    co_return answer.value_or(QVariant());
  }
  if (portForwardTabs_) {
    auto answered = portForwardTabs_->handle(method, argument, from);
    co_return co_await std::move(answered);
  }
  if (fileTabs_) {
    auto answered = fileTabs_->handle(method, argument, from);
    const std::optional<QVariant> answer = co_await std::move(answered);
    co_return answer.value_or(QVariant());
  }
  logMethodCall(logPrefix(), method, argument, from,
                type_ == WindowType::FileTransfer ? QStringLiteral(" to ") + QString::number(windowId_) : QString());
  const bool tabsByPeer = hasSessionView(type_);
  if (remoteTabs_) {
    auto remote = remoteTabs_->handle(method, argument);
    std::optional<QVariant> answer = co_await std::move(remote);
    if (answer) co_return *answer;
    if (method != QLatin1String("active_session") && method != QLatin1String("get_remote_list")) {
      QVariant other;
      if (method == QLatin1String("remote_window_coords")) {
        other = remoteWindowCoords();
      } else if (method == QLatin1String("onDestroy")) {
        clear();
      }
      if (remoteTabs_) remoteTabs_->updateRemoteCount();
      co_return other;
    }
  }
  if (method == newMethod()) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      throw MultiWindowError(method.toStdString() + ": the window arguments are not a JSON object");
    }
    if (!addFromArguments(doc.object())) {
      throw MultiWindowError(method.toStdString() + ": the window arguments have no peer id");
    }
    if (services_.windowOnTop) services_.windowOnTop();
  } else if (method == QLatin1String("active_session")) {
    const QString id = argument.toString();
    bool found = false;
    if (tabsByPeer) {
      found = jumpToByKey(id);
    } else if (type_ == WindowType::Terminal) {
      const QString key = selectedKey();
      found = !key.isEmpty() && key.left(key.lastIndexOf(QLatin1Char('_'))) == id;
    } else {
      co_return QVariant();
    }
    if (found && services_.windowOnTop) services_.windowOnTop();
    co_return QVariant(found);
  } else if (method == QLatin1String("get_remote_list") && tabsByPeer) {
    co_return keys().join(QLatin1Char(','));
  } else if (method == QLatin1String("remote_window_coords") && tabsByPeer) {
    co_return remoteWindowCoords();
  } else if (method == QLatin1String("onDestroy")) {
    clear();
  }
  co_return QVariant();
}

// The selected tab's coordinates for another window that a drag is leaving; null while the
// window is hidden (no frame) or the session shows no display yet.
QVariant SessionWindowPage::remoteWindowCoords() {
  KestrineMultiWindowManager* manager = services_.windowManager ? services_.windowManager() : nullptr;
  model::FFI* bundle = session(selectedKey());
  if (manager == nullptr || bundle == nullptr) return QVariant();
  const std::optional<Rect> frame = manager->host().frame(windowId_);
  if (!frame) {
    qCInfo(lcSessionPage).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(windowId_);
    return QVariant();
  }
  const std::optional<QString> coords = model::remoteWindowCoordsOf(*bundle, frame);
  return coords ? QVariant(*coords) : QVariant();
}

}  // namespace kestrine::ui
