#include "desktop/pages/remote_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QUuid>

#include "models/shared_state.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "common/widgets/toolbar/kb_layout_type_chooser.h"
#include "common/widgets/toolbar/privacy_menu.h"
#include "common/overlay_dialogs.h"
#include "desktop/widgets/remote_image.h"
#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "models/tab_controller.h"
#include "models/desktop_render_texture.h"
#include "models/input_model.h"
#include "models/input_pointer_qt.h"
#include "models/model/canvas_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/object_registry.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "utils/native_model.h"
#include "models/qt_key_adapter.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcRemotePage, "kestrine.ui.remote_page")

AppLifecycle lifecycleOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive: return AppLifecycle::resumed;
    case Qt::ApplicationInactive: return AppLifecycle::inactive;
    case Qt::ApplicationHidden: return AppLifecycle::hidden;
    case Qt::ApplicationSuspended: return AppLifecycle::paused;
  }
  return AppLifecycle::resumed;
}

namespace {
constexpr char kInputSource2[] = "Input source 2";
}  // namespace

RemotePageController::RemotePageController(QString peerId, StateGlobal& state, FrameScheduler& frames,
                                           OneShotTimers& timers, RemotePagePorts ports,
                                           std::optional<AppLifecycle> lifecycle)
    : peerId_(std::move(peerId)), state_(state), frames_(frames), timers_(timers), ports_(std::move(ports)),
      lastLifecycle_(lifecycle) {}

RemotePageController::~RemotePageController() {
  liveness_.end();
  cancelPointerLockCenterDebounceTimer();
}

void RemotePageController::log(const QString& line) {
  if (ports_.log) {
    ports_.log(line);
  } else {
    qCInfo(lcRemotePage).noquote() << line;
  }
}

void RemotePageController::refreshInputSource() {
  if (ports_.refreshInputSource) state_.inputSource = ports_.refreshInputSource();
}

bool RemotePageController::keyboardContextActive() const {
  const bool selected = !ports_.isSelectedTab || ports_.isSelectedTab();
  return state_.focused() && !windowBlurred_ && selected;
}

bool RemotePageController::grabWanted(bool allowInactiveLifecycle) const {
  const bool lifecycleOk =
      allowInactiveLifecycle || !lastLifecycle_ || *lastLifecycle_ == AppLifecycle::resumed;
  return lifecycleOk && keyboardContextActive() && !remoteInputReleased_ && !blocked() && cursorOverImage.value() &&
         !keyboardSuspended_;
}

void RemotePageController::syncKeyboardGrab(bool allowInactiveLifecycle, bool reassert) {
  const bool wanted = grabWanted(allowInactiveLifecycle);
  const bool focused = hasFocus();
  const bool entered = wanted && focused;
  if (entered != keyboardEntered_ || (entered && reassert)) {
    if (ports_.enterOrLeave) ports_.enterOrLeave(entered);
  }
  keyboardEntered_ = entered;
  if (!wanted) {
    allowInactiveOnFocus_ = false;
    if (focused && ports_.unfocus) ports_.unfocus();
  } else if (focused) {
    allowInactiveOnFocus_ = false;
  } else {
    // The grab completes when the focus arrives.
    allowInactiveOnFocus_ = allowInactiveLifecycle;
    if (ports_.requestFocus) ports_.requestFocus();
  }
}

void RemotePageController::leaveKeyboard() {
  if (!keyboardEntered_) return;
  if (ports_.enterOrLeave) ports_.enterOrLeave(false);
  keyboardEntered_ = false;
}

void RemotePageController::onFocusChange(bool gained) {
  log(QStringLiteral("onFocusChange(window active:%1) %2")
          .arg(windowBlurred_ ? QStringLiteral("false") : QStringLiteral("true"),
               gained ? QStringLiteral("true") : QStringLiteral("false")));
  if (gained) {
    const bool allow = allowInactiveOnFocus_;
    allowInactiveOnFocus_ = false;
    if (allow && keyboardContextActive()) keyboardSuspended_ = false;
    syncKeyboardGrab(allow);
  } else {
    leaveKeyboard();
    if (keyboardContextActive()) keyboardSuspended_ = true;
  }
}

void RemotePageController::onTabStateChanged() {
  const bool selected = !ports_.isSelectedTab || ports_.isSelectedTab();
  if (selected) {
    frames_.queue(liveness_.wrap([this] { syncKeyboardGrab(false, true); }));
  } else {
    focusRecovery_.cancel();
    syncKeyboardGrab();
  }
}

void RemotePageController::didChangeAppLifecycleState(AppLifecycle state) {
  if (lastLifecycle_ == state) return;
  lastLifecycle_ = state;
  if (state == AppLifecycle::resumed) {
    syncKeyboardGrab(false, true);
  } else {
    leaveKeyboard();
  }
  if (const auto ticket = focusRecovery_.pending()) {
    if (state == AppLifecycle::inactive || state == AppLifecycle::resumed) {
      scheduleKeyboardAfterFullScreen(*ticket, false);
    } else if (state == AppLifecycle::paused || state == AppLifecycle::detached) {
      focusRecovery_.cancel();
    }
  }
}

void RemotePageController::onPointerDown(bool imageRegion) {
  if (windowBlurred_) {
    log(QStringLiteral("Unexpected status: onPointerDown is triggered while the remote window is in blur status"));
    windowBlurred_ = false;
  }
  if (!imageRegion) return;
  if (!state_.focused()) state_.setFocused(true);
  cursorOverImage.set(true);
  keyboardSuspended_ = false;
  refreshInputSource();
  syncKeyboardGrab(true, state_.inputSource != QLatin1String(kInputSource2));
}

void RemotePageController::enterView() {
  if (ports_.rearmEdgeScroll) ports_.rearmEdgeScroll();
  cursorOverImage.set(true);
  keyboardSuspended_ = false;
  refreshInputSource();
  syncKeyboardGrab(true, true);
}

void RemotePageController::leaveView(QPointF at) {
  if (ports_.disableEdgeScroll) ports_.disableEdgeScroll();
  if (ports_.keyboardPermission && ports_.keyboardPermission() && ports_.tryMoveEdgeOnExit)
    ports_.tryMoveEdgeOnExit(at);
  cursorOverImage.set(false);
  syncKeyboardGrab();
}

void RemotePageController::onWindowFocus() {
  windowBlurred_ = false;
  refreshInputSource();
  state_.setFocused(true);
  if (state_.fullscreen() && !relative()) queueKeyboardAfterFullScreen(true);
  if (relative()) {
    if (!blocked()) {
      cursorOverImage.set(true);
      keyboardSuspended_ = false;
    }
    if (ports_.inputWindowFocus) ports_.inputWindowFocus();
  }
  syncKeyboardGrab(true, true);
}

void RemotePageController::onWindowBlur() {
  windowBlurred_ = true;
  focusRecovery_.cancel();
  keyboardSuspended_ = true;
  state_.setFocused(false);
  syncKeyboardGrab();
  if (relative() && ports_.inputWindowBlur) ports_.inputWindowBlur();
}

void RemotePageController::onWindowMinimize() {
  if (ports_.wakelock) ports_.wakelock(false);
  focusRecovery_.cancel();
  windowBlurred_ = true;
  cursorOverImage.set(false);
  state_.setFocused(false);
  syncKeyboardGrab();
  if (relative() && ports_.inputWindowBlur) ports_.inputWindowBlur();
}

void RemotePageController::onWindowMaximize() {
  if (ports_.wakelock) ports_.wakelock(true);
  updatePointerLockCenterIfNeeded();
}

void RemotePageController::onWindowRestore() {
  if (ports_.wakelock) ports_.wakelock(true);
  updatePointerLockCenterIfNeeded();
}

void RemotePageController::onWindowResize() { updatePointerLockCenterIfNeeded(); }
void RemotePageController::onWindowMove() { updatePointerLockCenterIfNeeded(); }

void RemotePageController::onWindowEnterFullScreen() {
  state_.setFullscreen(true, false);  // the window is already there
  queueKeyboardAfterFullScreen();
}

void RemotePageController::onWindowLeaveFullScreen() {
  state_.setFullscreen(false, false);
  queueKeyboardAfterFullScreen();
}

void RemotePageController::queueKeyboardAfterFullScreen(bool allowHiddenLifecycle) {
  const int ticket = focusRecovery_.queue();
  if (lastLifecycle_ == AppLifecycle::paused || lastLifecycle_ == AppLifecycle::detached) {
    focusRecovery_.cancel();
    return;
  }
  scheduleKeyboardAfterFullScreen(ticket, allowHiddenLifecycle);
}

void RemotePageController::scheduleKeyboardAfterFullScreen(int ticket, bool allowHiddenLifecycle) {
  frames_.afterFrame(liveness_.wrap([this, ticket, allowHiddenLifecycle] {
    timers_.start(0, liveness_.wrap([this, ticket, allowHiddenLifecycle] {
      restoreKeyboardAfterFullScreen(allowHiddenLifecycle, ticket);
    }));
  }));
}

void RemotePageController::restoreKeyboardAfterFullScreen(bool allowHiddenLifecycle, int ticket) {
  if (focusRecovery_.pending() != ticket) return;
  if (!allowHiddenLifecycle && lastLifecycle_ == AppLifecycle::hidden) return;
  const bool active = keyboardContextActive();
  const bool assumeOverImage = !cursorOverImage.value() && allowHiddenLifecycle && state_.fullscreen() && active;
  const bool proceed = active && !blocked() && (cursorOverImage.value() || assumeOverImage);
  if (!focusRecovery_.consume(ticket) || !proceed) return;
  if (assumeOverImage) cursorOverImage.set(true);
  keyboardSuspended_ = false;
  refreshInputSource();
  syncKeyboardGrab(true, true);
}

void RemotePageController::updatePointerLockCenterIfNeeded() {
  if (!relative()) return;
  cancelPointerLockCenterDebounceTimer();
  pointerLockTimer_ = timers_.start(kPointerLockDebounceMs, liveness_.wrap([this] {
    pointerLockTimer_.reset();
    if (relative() && ports_.updatePointerLockCenter) ports_.updatePointerLockCenter();
  }));
}

void RemotePageController::cancelPointerLockCenterDebounceTimer() {
  if (!pointerLockTimer_) return;
  timers_.cancel(*pointerLockTimer_);
  pointerLockTimer_.reset();
}

void RemotePageController::releaseInput() {
  focusRecovery_.cancel();
  allowInactiveOnFocus_ = false;
  remoteInputReleased_ = true;
  keyboardSuspended_ = true;
  if (ports_.enterOrLeave) ports_.enterOrLeave(false);
  keyboardEntered_ = false;
  if (ports_.unfocus) ports_.unfocus();
}

QCoro::Task<void> RemotePageController::normalizeWaylandKeyboardModeIfNeeded() {
  if (!mounted() || waylandNormalized_ || waylandNormalizing_) co_return;
  const Liveness::Guard alive = liveness_.guard();
  waylandNormalizing_ = true;
  try {
    if (ports_.isLinuxWayland && ports_.isLinuxWayland() && ports_.isKeyboardModeSupported &&
        ports_.isKeyboardModeSupported(QStringLiteral("map")) && ports_.getKeyboardMode) {
      auto read = ports_.getKeyboardMode();
      const std::optional<QString> mode = co_await std::move(read);
      if (!alive.alive()) co_return;
      if (mode == QLatin1String("map")) {
        waylandNormalized_ = true;
      } else {
        if (ports_.setKeyboardMode) {
          auto write = ports_.setKeyboardMode(QStringLiteral("map"));
          co_await std::move(write);
        }
        if (alive.alive()) {
          if (ports_.updateKeyboardMode) {
            auto reload = ports_.updateKeyboardMode();
            co_await std::move(reload);
          }
          if (alive.alive()) waylandNormalized_ = true;
        }
      }
    }
  } catch (const std::exception& e) {
    if (alive.alive()) log(QStringLiteral("Failed to normalize Wayland keyboard mode: ") + QString::fromUtf8(e.what()));
  }
  if (alive.alive()) waylandNormalizing_ = false;
}

QCoro::Task<void> RemotePageController::dispose(bool closeSession, RemotePageDisposeSteps steps, QString sessionText) {
  if (closeSession) releaseInput();
  if (steps.unsubscribe) steps.unsubscribe();
  // From here on no continuation of the page runs.
  liveness_.end();
  log(QStringLiteral("REMOTE PAGE dispose session ") + sessionText + QLatin1Char(' ') + peerId_);
  if (ports_.hostStopSystemKeyPropagate) ports_.hostStopSystemKeyPropagate(true);
  cancelPointerLockCenterDebounceTimer();
  if (steps.removePointerLockCancel) steps.removePointerLockCancel();
  // The textures go alongside the rest of the end, which is over only once they are: their
  // withdraw's wait would otherwise be left suspended when the program's loop quits.
  std::optional<QCoro::Task<void>> textures;
  if (steps.disposeTextures) textures.emplace(steps.disposeTextures(closeSession));
  if (steps.hideMobileActions) steps.hideMobileActions();
  if (steps.disposeImages) steps.disposeImages();
  if (closeSession && steps.clearWaylandPromptSuppressed) steps.clearWaylandPromptSuppressed();
  if (steps.closeBundle) {
    auto close = steps.closeBundle(closeSession);
    co_await std::move(close);
  }
  if (steps.dismissDialogs) steps.dismissDialogs();
  if (closeSession && steps.resetSystemUi) steps.resetSystemUi();
  if (ports_.wakelock) ports_.wakelock(false);
  if (steps.unregisterBundle) steps.unregisterBundle();
  if (steps.removeSharedStates) steps.removeSharedStates();
  if (textures) {
    QCoro::Task<void> pending = std::move(*textures);
    try {
      co_await std::move(pending);
    } catch (const std::exception& e) {
      qCWarning(lcRemotePage).noquote() << "closing the textures failed:" << e.what();
    }
  }
}

}  // namespace kestrine::ui::desktop

// ---------------------------------------------------------------------------------------------
// The page

namespace kestrine::ui::desktop {

namespace {

std::optional<QString> optionalText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<int> optionalInt(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isDouble() ? std::optional<int>(v.toInt()) : std::nullopt;
}

// A core call whose failure only goes to the log.
QCoro::Task<void> logFailure(QCoro::Task<void> call, QString what) {
  try {
    co_await std::move(call);
  } catch (const std::exception& e) {
    qCWarning(lcRemotePage).noquote() << what << e.what();
  }
}

// The badge shown while privacy mode is on: a lock and "Privacy mode" on a dark rounded patch.
class PrivacyBadge : public QWidget {
 public:
  explicit PrivacyBadge(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    setFont(f);
    resize(sizeHint());
  }
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return QSize(8 + 12 + 6 + m.horizontalAdvance(text_) + 10, std::max(22, m.height() + 8));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 180));
    p.drawRoundedRect(rect(), 6, 6);
    const QColor light(235, 235, 235);
    // The lock: a shackle over a body.
    const int top = height() / 2 - 6;
    p.setPen(QPen(light, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(10.5, top, 7, 8), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawRoundedRect(QRectF(8, top + 4.5, 12, 8), 1.5, 1.5);
    p.setPen(light);
    p.drawText(rect().adjusted(26, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  QString text_;
};

}  // namespace

model::StartArgs RemotePageArgs::startArgs() const {
  model::StartArgs start;
  start.id = id;
  start.password = password;
  start.isSharedPassword = isSharedPassword;
  start.forceRelay = forceRelay;
  start.loginMethod = loginMethod;
  start.connToken = connToken;
  start.switchUuid = switchUuid;
  start.tabWindowId = tabWindowId;
  start.display = display;
  start.displays = displays;
  return start;
}

RemotePageArgs RemotePageArgs::fromWindowArguments(const QJsonObject& arguments) {
  RemotePageArgs args;
  args.id = arguments.value(QStringLiteral("id")).toString();
  args.password = arguments.value(QStringLiteral("password")).toString();
  args.isSharedPassword = arguments.value(QStringLiteral("isSharedPassword")).toBool();
  args.forceRelay = arguments.value(QStringLiteral("forceRelay")).toBool();
  args.loginMethod = arguments.value(QStringLiteral("loginMethod")).toString();
  args.connToken = optionalText(arguments, "connToken");
  args.switchUuid = arguments.value(QStringLiteral("switch_uuid")).toString();
  args.tabWindowId = optionalInt(arguments, "tab_window_id");
  args.display = optionalInt(arguments, "display");
  if (const auto text = optionalText(arguments, "session_id")) args.sessionId = bridge::SessionId::fromText(*text);
  if (arguments.value(QStringLiteral("displays")).isArray()) {
    QList<int32_t> displays;
    for (const QJsonValue& d : arguments.value(QStringLiteral("displays")).toArray()) {
      if (d.isDouble()) displays << d.toInt();
    }
    args.displays = displays;
  }
  return args;
}

int RemotePage::currentDisplay() const { return ffi_ ? ffi_->ffiModel().pi().currentDisplay : 0; }

RemotePage::RemotePage(RemotePageArgs args, Services services, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), services_(std::move(services)),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName(QStringLiteral("remotePage:") + args_.id);
  // The session view lies on black.
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  initSharedStates(*services_.states, args_.id);

  frames_ = services_.frames ? services_.frames : new FrameScheduler(this, FrameScheduler::Mode::automatic, this);
  if (services_.timers) {
    timers_ = services_.timers;
  } else {
    ownTimers_ = std::make_unique<QtOneShotTimers>();
    timers_ = ownTimers_.get();
  }
  ffi_ = services_.makeBundle(args_.sessionId);
  model::FFI& bundle = *ffi_;
  if (model::ObjectRegistry* objects = bundle.env().registry) objects->put(&bundle, args_.id);

  image_ = new model::RemoteImageView(bundle, this, services_.state);
  image_->setObjectName(QStringLiteral("remoteImage:") + args_.id);
  input::routeKeysToModel(*image_, bundle.inputModel());
  image_->viewport()->setCursorOverImage(false);
  image_->installEventFilter(this);
  image_->viewport()->installEventFilter(this);
  new ViewStyleUpdater(bundle, image_, *frames_);

  privacyBadge_ = new PrivacyBadge(bundle.dialogManager().translate(QStringLiteral("Privacy mode")), this);
  // The session's dialogs show over this page.
  bundle.dialogManager().setOverlayState(this);

  RemotePagePorts ports;
  QPointer<model::FFI> b(&bundle);
  ports.enterOrLeave = [b](bool enter) {
    if (b) b->inputModel().enterOrLeave(enter);
  };
  ports.tryMoveEdgeOnExit = [b](QPointF at) {
    if (b) b->inputModel().tryMoveEdgeOnExit(at);
  };
  ports.relativeMouseMode = [b] { return b && b->inputModel().relativeMouseMode.value(); };
  ports.keyboardPermission = [b] { return b && b->ffiModel().keyboard(); };
  ports.rearmEdgeScroll = [b] {
    if (b) b->canvasModel().rearmEdgeScroll();
  };
  ports.disableEdgeScroll = [b] {
    if (b) b->canvasModel().disableEdgeScroll();
  };
  QPointer<model::RemoteImageView> node(image_);
  ports.hasPrimaryFocus = [node] { return node && node->hasFocus(); };
  ports.requestFocus = [node] {
    if (node) node->setFocus(Qt::OtherFocusReason);
  };
  ports.unfocus = [node] {
    if (node) node->clearFocus();
  };
  if (services_.tabController) {
    ports.isSelectedTab = [this] {
      const DesktopTabController* c = services_.tabController;
      if (!c) return true;
      const int i = c->selected();
      return i >= 0 && i < c->length() && c->tabs()[i].key == args_.id;
    };
  }
  ports.middleBlocked = [this] { return layers_ && layers_->overlayState().middleBlocked(); };
  ports.refreshInputSource = [b]() -> QString {
    if (!b || !b->platform().isBound()) return {};
    try {
      return b->platform().bind().mainGetInputSource();
    } catch (const std::exception& e) {
      qCWarning(lcRemotePage) << "main_get_input_source:" << e.what();
      return {};
    }
  };
  ports.hostStopSystemKeyPropagate = [b](bool stopped) {
    if (!b || !b->platform().isBound()) return;
    logFailure(b->platform().bind().hostStopSystemKeyPropagate(stopped),
               QStringLiteral("host_stop_system_key_propagate:"));
  };
  // Not through the page: it runs once more at the end of dispose, after the page may be gone.
  ports.wakelock = [wakelock = services_.wakelock, key = wakelockKey_](bool enable) {
    if (wakelock) wakelock(key, enable);
  };
  ports.isLinuxWayland = [b] { return b && b->ffiModel().isPeerLinux() && b->ffiModel().pi().isWayland(); };
  ports.isKeyboardModeSupported = [b](const QString& mode) {
    return b && b->platform().isBound() && b->platform().bind().sessionIsKeyboardModeSupported(b->sessionId, mode);
  };
  ports.getKeyboardMode = [b]() -> QCoro::Task<std::optional<QString>> {
    if (!b) co_return std::nullopt;
    auto read = b->platform().bind().sessionGetKeyboardMode(b->sessionId);
    co_return co_await std::move(read);
  };
  ports.setKeyboardMode = [b](QString mode) -> QCoro::Task<void> {
    if (!b) co_return;
    auto write = b->platform().bind().sessionSetKeyboardMode(b->sessionId, mode);
    co_await std::move(write);
  };
  ports.updateKeyboardMode = [b]() -> QCoro::Task<void> {
    if (!b) co_return;
    auto reload = b->inputModel().updateKeyboardMode();
    co_await std::move(reload);
  };
  controller_ = std::make_unique<RemotePageController>(args_.id, *services_.state, *frames_, *timers_,
                                                       std::move(ports), lifecycleOf(QGuiApplication::applicationState()));
  initState();
}

RemotePage::~RemotePage() {
  if (disposed_) return;
  // The program ends: no event loop is left for a close sequence; the stream stops as the bundle goes.
  controller_.reset();
  const QString peerId = args_.id;
  delete image_;
  image_ = nullptr;
  ffi_.reset();
  if (services_.states && !peerId.isEmpty()) removeSharedStates(*services_.states, peerId);
}

void RemotePage::subscribeTabController() {
  disconnect(tabConnection_);
  if (!services_.tabController) return;
  tabConnection_ = connect(services_.tabController, &DesktopTabController::changed, this,
                           [this] { controller_->onTabStateChanged(); });
}

void RemotePage::rehost(DesktopTabController* controller, CloseSessionOnDispose* closeSessionOnDispose) {
  services_.tabController = controller;
  services_.closeSessionOnDispose = closeSessionOnDispose;
  subscribeTabController();
}

void RemotePage::initState() {
  model::FFI& bundle = *ffi_;
  RemotePageController& c = *controller_;
  SharedStateRegistry& states = *services_.states;
  const QString id = args_.id;

  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState s) { controller_->didChangeAppLifecycleState(lifecycleOf(s)); });
  connect(qApp, &QCoreApplication::aboutToQuit, this,
          [this] { controller_->didChangeAppLifecycleState(AppLifecycle::detached); });
  subscribeTabController();
  bundle.imageModel().addCallbackOnFirstImage([this, alive = c.liveness().guard()](const QString&) {
    if (alive.alive()) onFirstImage();
  });
  bundle.canvasModel().initializeEdgeScrollFallback(this);

  bundle.start(args_.startArgs());

  QPointer<model::FFI> b(&bundle);
  frames_->afterFrame(c.liveness().wrap([b] {
    if (!b) return;
    b->dialogManager().showLoading(b->dialogManager().translate(QStringLiteral("Connecting...")), [b] {
      if (b && b->env().closeConnection) b->env().closeConnection(b->id);
    });
  }));
  if (services_.wakelock) services_.wakelock(wakelockKey_, true);
  bundle.ffiModel().updateEventListener(bundle.sessionId, id);
  // After the first frame: a window that goes before it leaves no core call waiting.
  frames_->afterFrame(c.liveness().wrap([b] {
    if (b && !b->closed)
      logFailure(b->qualityMonitorModel().checkShowQualityMonitor(b->sessionId),
                 QStringLiteral("checkShowQualityMonitor:"));
  }));
  bundle.dialogManager().loadMobileActionsOverlayVisible(bundle.platform());
  frames_->afterFrame(c.liveness().wrap([b, &states, id] {
    if (!b || !b->platform().isBound()) return;
    auto& core = b->platform().bind();
    if (auto* shown = ShowRemoteCursorState::find(states, id))
      shown->set(core.sessionGetToggleOptionSync(b->sessionId, QStringLiteral("show-remote-cursor")));
    if (auto* zoom = ZoomCursorState::find(states, id))
      zoom->set(core.sessionGetToggleOptionSync(b->sessionId, QStringLiteral("zoom-cursor")));
  }));

  WindowEventSource* events = services_.windowEvents;
  if (!events) events = new QtWindowEventSource(this);
  windowConnections_ = {
      connect(events, &WindowEventSource::focus, this, [this] { controller_->onWindowFocus(); }),
      connect(events, &WindowEventSource::blur, this, [this] { controller_->onWindowBlur(); }),
      connect(events, &WindowEventSource::minimize, this, [this] { controller_->onWindowMinimize(); }),
      connect(events, &WindowEventSource::maximize, this, [this] { controller_->onWindowMaximize(); }),
      connect(events, &WindowEventSource::restore, this, [this] { controller_->onWindowRestore(); }),
      connect(events, &WindowEventSource::resize, this, [this] { controller_->onWindowResize(); }),
      connect(events, &WindowEventSource::move, this, [this] { controller_->onWindowMove(); }),
      connect(events, &WindowEventSource::enterFullScreen, this, [this] { controller_->onWindowEnterFullScreen(); }),
      connect(events, &WindowEventSource::leaveFullScreen, this, [this] { controller_->onWindowLeaveFullScreen(); }),
  };

  frames_->afterFrame(c.liveness().wrap([this] {
    DesktopTabController* tabs = services_.tabController;
    if (tabs && tabs->onSelected) tabs->onSelected(args_.id);
  }));

  // The reactive parts: the cursor layer, the image's cursor flags, the badge and the layers.
  auto cursorFlags = [this] { updateCursorLayer(); };
  for (utils::ObservableFlag* flag :
       {ShowRemoteCursorState::find(states, id), RemoteCursorMovedState::find(states, id),
        ZoomCursorState::find(states, id), KeyboardEnabledState::find(states, id), &c.cursorOverImage,
        &bundle.inputModel().relativeMouseMode}) {
    if (flag) connect(flag, &utils::ObservableFlag::changed, this, cursorFlags);
  }
  connect(&bundle.canvasModel(), &model::CanvasModel::changed, this, cursorFlags);
  auto badgeChanged = [this] { updatePrivacyBadge(); };
  if (auto* privacy = PrivacyModeState::find(states, id))
    connect(privacy, &utils::ObservableText::changed, this, badgeChanged);
  // The body is drawn anew whenever the peer information or the first-frame wait changes.
  auto bodyRebuilt = [this] { onBodyRebuilt(); };
  connect(&bundle.ffiModel().waitForFirstImage, &utils::ObservableFlag::changed, this, bodyRebuilt);
  connect(&bundle.ffiModel().pi().isSet, &utils::ObservableFlag::changed, this, bodyRebuilt);
  updateCursorLayer();
  updatePrivacyBadge();

  // The Wayland keyboard mode, once the peer's information is in.
  connect(&bundle.ffiModel().pi().isSet, &utils::ObservableFlag::changed, this, [this] {
    if (ffi_ && ffi_->ffiModel().pi().isSet.value()) controller_->normalizeWaylandKeyboardModeIfNeeded();
  });
  if (bundle.ffiModel().pi().isSet.value()) controller_->normalizeWaylandKeyboardModeIfNeeded();
}

void askKbLayoutTypeIfNeeded(model::FFI& bundle, const std::function<QString(const QString&)>& localPlatformFor) {
  if (!bundle.platform().isBound()) return;
  // Runs to its end here: the read is synchronous and the dialog is only shown, not awaited.
  auto check = showKBLayoutTypeChooserIfNeeded(bundle.ffiModel().pi().platform, bundle.dialogManager(),
                                               kbLayoutStoreOf(bundle),
                                               localPlatformFor ? localPlatformFor : getLocalPlatformForKBLayoutType);
  Q_UNUSED(check);
}

void RemotePage::onFirstImage() {
  model::FFI& bundle = *ffi_;
  bundle.canvasModel().activateLocalCursor();
  askKbLayoutTypeIfNeeded(bundle, services_.kbLayoutLocalPlatform);
  if (bundle.platform().isBound()) {
    try {
      bundle.recordingModel().updateStatus(bundle.platform().bind().sessionGetIsRecording(bundle.sessionId));
    } catch (const std::exception& e) {
      qCWarning(lcRemotePage) << "session_get_is_recording:" << e.what();
    }
  }
  if (!controller_->mounted()) return;
  if (services_.registerSessionActions) services_.registerSessionActions(*this);
}

void RemotePage::onBodyRebuilt() {
  if (!ffi_ || disposed_) return;
  const model::FfiModel& session = ffi_->ffiModel();
  if (!session.pi().isSet.value() || session.waitForFirstImage.value()) return;
  // The answer to a privacy-mode toggle stays readable for 3 s.
  if (ffi_->clock().nowMs() - toolbar::togglePrivacyModeTime(*ffi_) <= kPrivacyToggleKeepsDialogsMs) return;
  ffi_->dialogManager().dismissAll();
  if (layers_) layers_->renewOverlayState();
}

void RemotePage::updateCursorLayer() {
  if (!ffi_ || !image_) return;
  SharedStateRegistry& states = *services_.states;
  const auto flag = [&](const utils::ObservableFlag* f, bool otherwise) { return f ? f->value() : otherwise; };
  const bool shown = flag(ShowRemoteCursorState::find(states, args_.id), false);
  const bool moved = flag(RemoteCursorMovedState::find(states, args_.id), false);
  RemoteImage* image = image_->viewport();
  image->setCursorOverImage(controller_->cursorOverImage.value());
  image->setRemoteCursorMoved(moved);
  image->setZoomCursor(flag(ZoomCursorState::find(states, args_.id), false));
  image->setRelativeMouseMode(ffi_->inputModel().relativeMouseMode.value());
  image->setCursorOverlayVisible(!ffi_->canvasModel().cursorEmbedded() && shown && moved);
}

void RemotePage::updatePrivacyBadge() {
  if (!ffi_) return;
  const auto* privacy = PrivacyModeState::find(*services_.states, args_.id);
  privacyBadge_->setVisible(privacy && !privacy->value().isEmpty());
}

void RemotePage::setSessionLayers(SessionLayers* layers) {
  layers_ = layers;
  if (layers && layers->qualityMonitor()) layers->qualityMonitor()->installEventFilter(this);
  // The badge is part of the session view: over the quality monitor, under the overlays.
  if (layers && layers->toolbar()) privacyBadge_->stackUnder(layers->toolbar());
  placeLayers();
}

// The image at the bottom and the badge just above it; the mounted layers go over both.
void RemotePage::placeLayers() {
  image_->setGeometry(rect());
  image_->lower();
  const QSize s = privacyBadge_->sizeHint();
  privacyBadge_->setGeometry(8, height() - 8 - s.height(), s.width(), s.height());
}

void RemotePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLayers();
}

bool RemotePage::eventFilter(QObject* watched, QEvent* event) {
  if (!controller_ || disposed_) return false;
  if (watched == image_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    controller_->onFocusChange(event->type() == QEvent::FocusIn);
  } else if (image_ && watched == image_->viewport()) {
    switch (event->type()) {
      case QEvent::Enter:
        if (ffi_ && ffi_->platform().isBound()) controller_->ports().hostStopSystemKeyPropagate(false);
        controller_->enterView();
        break;
      case QEvent::Leave:
        if (ffi_ && ffi_->platform().isBound()) controller_->ports().hostStopSystemKeyPropagate(true);
        controller_->leaveView(image_->mapFromGlobal(QCursor::pos()));
        break;
      case QEvent::MouseButtonPress: controller_->onPointerDown(true); break;
      default: break;
    }
  } else if (layers_ && watched == layers_->qualityMonitor()) {
    // The monitor's region has no enter or leave of its own; its pointer input still reaches the session.
    switch (event->type()) {
      case QEvent::MouseButtonPress: controller_->onPointerDown(false); [[fallthrough]];
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        if (ffi_) model::dispatchMouseEvent(ffi_->inputModel(), *static_cast<QMouseEvent*>(event));
        break;
      default: break;
    }
  }
  return false;
}

QCoro::Task<void> RemotePage::dispose() {
  if (disposed_) return []() -> QCoro::Task<void> { co_return; }();
  disposed_ = true;
  const bool closeSession =
      services_.closeSessionOnDispose ? services_.closeSessionOnDispose->take(args_.id) : true;
  disconnect(tabConnection_);
  for (const auto& c : windowConnections_) disconnect(c);
  // The page's widget may go before the end is done (its tab's page is dropped): the end owns the
  // bundle and the controller.
  std::shared_ptr<model::FFI> bundle(ffi_.release());
  std::shared_ptr<RemotePageController> controller(controller_.release());
  model::FFI* b = bundle.get();
  SharedStateRegistry* states = services_.states;
  const QString peerId = args_.id;

  RemotePageDisposeSteps steps;
  steps.unsubscribe = [this] { disconnect(qApp, nullptr, this, nullptr); };
  steps.disposeTextures = [b](bool close) { return b->textureModel().onRemotePageDispose(close); };
  steps.hideMobileActions = [b] { logFailure(b->dialogManager().hideMobileActionsOverlay(&b->platform(), false), QString()); };
  steps.disposeImages = [b] {
    b->imageModel().disposeImage();
    b->cursorModel().disposeImages();
  };
  steps.closeBundle = [b](bool close) { return b->close(close); };
  steps.dismissDialogs = [b] { b->dialogManager().dismissAll(); };
  steps.unregisterBundle = [b, peerId] {
    if (model::ObjectRegistry* objects = b->env().registry) objects->remove(peerId, b);
  };
  model::ObjectRegistry* objects = b->env().registry;
  steps.removeSharedStates = [states, peerId, objects] {
    // A newer page of the peer, opened while this one ended, keeps the peer's states.
    if (objects && objects->find<model::FFI>(peerId)) return;
    if (states && !peerId.isEmpty()) removeSharedStates(*states, peerId);
  };
  const QString sessionText = b->sessionId.text();
  return [](std::shared_ptr<model::FFI> bundle, std::shared_ptr<RemotePageController> controller, bool close,
            RemotePageDisposeSteps steps, QString sessionText) -> QCoro::Task<void> {
    auto end = controller->dispose(close, std::move(steps), std::move(sessionText));
    co_await std::move(end);
    Q_UNUSED(bundle);
  }(std::move(bundle), std::move(controller), closeSession, std::move(steps), sessionText);
}

void RemotePage::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!ffi_ || disposed_) return;
  auto asked = dialog::clientClose(*ffi_);
  (void)asked;  // the dialog closes the connection, or not, on its own
}

}  // namespace kestrine::ui::desktop
