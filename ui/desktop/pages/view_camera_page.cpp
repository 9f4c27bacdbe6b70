#include "desktop/pages/view_camera_page.h"

#include <QCursor>
#include <QEvent>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QUuid>
#include <QVBoxLayout>

#include <utility>

#include "models/shared_state.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "desktop/widgets/remote_image.h"
#include "models/desktop_render_texture.h"
#include "models/input_model.h"
#include "models/model/cursor_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/object_registry.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcViewCameraPage, "kestrine.ui.view_camera_page")

namespace {

QCoro::Task<void> logFailed(QCoro::Task<void> call, QString what) {
  try {
    co_await std::move(call);
  } catch (const std::exception& e) {
    qCWarning(lcViewCameraPage).noquote() << what << e.what();
  }
}

}  // namespace

ViewCameraPage::ViewCameraPage(RemotePageArgs args, Services services, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), services_(std::move(services)),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName(QStringLiteral("viewCameraPage:") + args_.id);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  initSharedStates(*services_.states, args_.id);

  ffi_ = services_.makeBundle(args_.sessionId);
  model::FFI& bundle = *ffi_;
  if (model::ObjectRegistry* objects = bundle.env().registry) objects->put(&bundle, args_.id);
  bundle.imageModel().addCallbackOnFirstImage([this, alive = liveness_.guard()](const QString&) {
    if (alive.alive()) onFirstImage();
  });

  // No key handler: the picture never takes focus for keys, so nothing typed reaches the session.
  image_ = new model::RemoteImageView(bundle, this, services_.state);
  image_->setObjectName(QStringLiteral("remoteImage:") + args_.id);
  image_->viewport()->setCursorOverImage(false);
  image_->viewport()->installEventFilter(this);
  auto* frames = new FrameScheduler(this, FrameScheduler::Mode::automatic, this);
  new ViewStyleUpdater(bundle, image_, *frames);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(image_);
  bundle.dialogManager().setOverlayState(this);

  model::StartArgs start = args_.startArgs();
  start.isViewCamera = true;
  start.switchUuid.clear();
  bundle.start(std::move(start));

  QPointer<model::FFI> b(&bundle);
  frames->afterFrame(liveness_.wrap([b] {
    if (!b) return;
    b->dialogManager().showLoading(b->dialogManager().translate(QStringLiteral("Connecting...")), [b] {
      if (b && b->env().closeConnection) b->env().closeConnection(b->id);
    });
  }));
  if (services_.wakelock) services_.wakelock(wakelockKey_, true);
  bundle.ffiModel().updateEventListener(bundle.sessionId, args_.id);
  frames->afterFrame(liveness_.wrap([b] {
    if (b && !b->closed)
      logFailed(b->qualityMonitorModel().checkShowQualityMonitor(b->sessionId),
                QStringLiteral("checkShowQualityMonitor:"));
  }));
  bundle.dialogManager().loadMobileActionsOverlayVisible(bundle.platform());

  auto* events = new QtWindowEventSource(this);
  connect(events, &WindowEventSource::focus, this, &ViewCameraPage::onWindowFocus);
  connect(events, &WindowEventSource::blur, this, &ViewCameraPage::onWindowBlur);
  connect(events, &WindowEventSource::minimize, this, &ViewCameraPage::onWindowMinimize);
  connect(events, &WindowEventSource::maximize, this, &ViewCameraPage::onWindowMaximize);
  connect(events, &WindowEventSource::restore, this, &ViewCameraPage::onWindowRestore);
  connect(events, &WindowEventSource::enterFullScreen, this, &ViewCameraPage::onWindowEnterFullScreen);
  connect(events, &WindowEventSource::leaveFullScreen, this, &ViewCameraPage::onWindowLeaveFullScreen);

  frames->afterFrame(liveness_.wrap([this] {
    DesktopTabController* tabs = services_.tabController;
    if (tabs && tabs->onSelected) tabs->onSelected(args_.id);
  }));
}

ViewCameraPage::~ViewCameraPage() {
  liveness_.end();
  if (disposed_) return;
  // The program ends: no event loop is left for a close sequence; the stream stops as the bundle goes.
  const QString peerId = args_.id;
  // Out of the filter first: the view's viewport still gets events while the view is destroyed.
  model::RemoteImageView* image = std::exchange(image_, nullptr);
  if (image) image->viewport()->removeEventFilter(this);
  delete image;
  if (ffi_) {
    if (model::ObjectRegistry* objects = ffi_->env().registry) objects->remove(peerId, ffi_.get());
  }
  ffi_.reset();
  if (services_.states && !peerId.isEmpty()) removeSharedStates(*services_.states, peerId);
}

int ViewCameraPage::currentDisplay() const { return ffi_ ? ffi_->ffiModel().pi().currentDisplay : 0; }

void ViewCameraPage::rehost(DesktopTabController* controller, CloseSessionOnDispose* closeSessionOnDispose) {
  services_.tabController = controller;
  services_.closeSessionOnDispose = closeSessionOnDispose;
}

void ViewCameraPage::onFirstImage() {
  // A camera has no cursor, control menu or shortcuts to set up; the keyboard type and the
  // recording state.
  model::FFI& bundle = *ffi_;
  askKbLayoutTypeIfNeeded(bundle, services_.kbLayoutLocalPlatform);
  if (!bundle.platform().isBound()) return;
  try {
    bundle.recordingModel().updateStatus(bundle.platform().bind().sessionGetIsRecording(bundle.sessionId));
  } catch (const std::exception& e) {
    qCWarning(lcViewCameraPage) << "session_get_is_recording:" << e.what();
  }
}

void ViewCameraPage::enterView() {
  cursorOverImage_ = true;
  if (image_) image_->viewport()->setCursorOverImage(true);
  if (ffi_) ffi_->inputModel().enterOrLeave(true);
}

void ViewCameraPage::leaveView(QPointF at) {
  if (ffi_ && ffi_->ffiModel().keyboard()) ffi_->inputModel().tryMoveEdgeOnExit(at);
  cursorOverImage_ = false;
  if (image_) image_->viewport()->setCursorOverImage(false);
  if (ffi_) ffi_->inputModel().enterOrLeave(false);
}

void ViewCameraPage::onWindowFocus() {
  if (services_.state) services_.state->setFocused(true);
}
void ViewCameraPage::onWindowBlur() {
  if (services_.state) services_.state->setFocused(false);
}
void ViewCameraPage::onWindowMinimize() {
  if (services_.wakelock) services_.wakelock(wakelockKey_, false);
}
void ViewCameraPage::onWindowMaximize() {
  if (services_.wakelock) services_.wakelock(wakelockKey_, true);
}
void ViewCameraPage::onWindowRestore() {
  if (services_.wakelock) services_.wakelock(wakelockKey_, true);
}
void ViewCameraPage::onWindowEnterFullScreen() {
  if (services_.state) services_.state->setFullscreen(true, false);  // the window is already there
}
void ViewCameraPage::onWindowLeaveFullScreen() {
  if (services_.state) services_.state->setFullscreen(false, false);
}

bool ViewCameraPage::eventFilter(QObject* watched, QEvent* event) {
  if (disposed_ || !image_ || watched != image_->viewport()) return false;
  model::FFI* b = ffi_.get();
  switch (event->type()) {
    case QEvent::Enter:
      if (b && b->platform().isBound())
        logFailed(b->platform().bind().hostStopSystemKeyPropagate(false), QStringLiteral("host_stop_system_key_propagate:"));
      enterView();
      break;
    case QEvent::Leave:
      if (b && b->platform().isBound())
        logFailed(b->platform().bind().hostStopSystemKeyPropagate(true), QStringLiteral("host_stop_system_key_propagate:"));
      leaveView(image_->mapFromGlobal(QCursor::pos()));
      break;
    default: break;
  }
  return false;
}

QCoro::Task<void> ViewCameraPage::dispose() {
  if (disposed_) return []() -> QCoro::Task<void> { co_return; }();
  disposed_ = true;
  liveness_.end();
  const bool closeSession =
      services_.closeSessionOnDispose ? services_.closeSessionOnDispose->take(args_.id) : true;
  // The page's widget may go before the end is done: the end owns the bundle.
  std::shared_ptr<model::FFI> bundle(ffi_.release());
  qCInfo(lcViewCameraPage).noquote() << QStringLiteral("VIEW CAMERA PAGE dispose session ") + bundle->sessionId.text() +
                                            QLatin1Char(' ') + args_.id;
  return [](std::shared_ptr<model::FFI> b, bool closeSession, SharedStateRegistry* states, QString peerId,
            std::function<void(const QString&, bool)> wakelock, QString wakelockKey) -> QCoro::Task<void> {
    try {
      auto textures = b->textureModel().onViewCameraPageDispose(closeSession);
      co_await std::move(textures);
    } catch (const std::exception& e) {
      qCWarning(lcViewCameraPage) << "disposing textures:" << e.what();
    }
    if (closeSession) b->inputModel().enterOrLeave(false);
    logFailed(b->dialogManager().hideMobileActionsOverlay(&b->platform(), false), QString());
    b->imageModel().disposeImage();
    b->cursorModel().disposeImages();
    try {
      auto close = b->close(closeSession);
      co_await std::move(close);
    } catch (const std::exception& e) {
      qCWarning(lcViewCameraPage) << "closing the session:" << e.what();
    }
    b->dialogManager().dismissAll();
    if (wakelock) wakelock(wakelockKey, false);
    model::ObjectRegistry* objects = b->env().registry;
    if (objects) objects->remove(peerId, b.get());
    // A newer page of the peer, opened while this one ended, keeps the peer's states.
    if (states && !peerId.isEmpty() && !(objects && objects->find<model::FFI>(peerId))) removeSharedStates(*states, peerId);
  }(std::move(bundle), closeSession, services_.states, args_.id, services_.wakelock, wakelockKey_);
}

void ViewCameraPage::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!ffi_ || disposed_) return;
  auto asked = dialog::clientClose(*ffi_);
  (void)asked;  // the dialog closes the connection, or not, on its own
}

}  // namespace kestrine::ui::desktop
