#include "desktop/widgets/remote_toolbar/session_layers.h"

#include <QEvent>

#include "models/shared_state.h"
#include "common/widgets/setting_widgets/display_setting_widgets.h"
#include "common/overlay_dialogs.h"
#include "desktop/widgets/remote_toolbar/display_settings_menu.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/chat_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/model/quality_monitor_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {

overlay::DraggablePositions& loadedDraggablePositions(model::FFI& ffi, toolbar::TimerService& timers) {
  overlay::DraggablePositions& positions = overlay::DraggablePositions::of(ffi.states());
  if (!positions.chat.loaded()) {
    PlatformFFI* platform = &ffi.platform();
    positions.load({[platform](const QString& k) { return platform->bind().getLocalOvrinOption(k); },
                    [platform](const QString& k, const QString& v) { platform->bind().setLocalOvrinOption(k, v); }},
                   timers);
  }
  return positions;
}

static DockingCache& dockingCache(SharedStateRegistry& registry) {
  static const QString tag = QStringLiteral("toolbar_docking");
  if (auto* c = registry.find<DockingCache>(tag)) return *c;
  registry.put(tag, std::make_unique<DockingCache>());
  return *registry.find<DockingCache>(tag);
}

SessionLayers::SessionLayers(QWidget* page, SessionLayersContext ctx)
    : QObject(page), page_(page), image_(ctx.image), ffi_(&ctx.ffi),
      toolbarHidesInRelativeMouseMode_(ctx.toolbarHidesInRelativeMouseMode) {
  model::FFI& ffi = ctx.ffi;
  toolbar::TimerService& timers = ctx.timers ? *ctx.timers : toolbar::TimerService::qt();
  loadedDraggablePositions(ffi, timers);

  quality_ = new overlay::QualityMonitorView(ffi.qualityMonitorModel(), page);
  // Its size follows its rows; it stays at the top right corner.
  connect(&ffi.qualityMonitorModel(), &model::QualityMonitorModel::changed, this, &SessionLayers::place);

  if (!ctx.menus.display) {
    DisplayMenuEnv env{ctx.setFullscreen, ctx.isFullscreen, ctx.timers, {}, {}};
    env.view = [view = QPointer<QWidget>(page)]() -> QWidget* { return view; };
    env.customImageQualityDialog = [timers = ctx.timers](model::FFI& f, const QString& id) {
      settings::customImageQualityDialog(f.sessionId, id, f, timers);
    };
    ctx.menus.display = [&ffi, peerId = ctx.peerId, env](QWidget* parent) -> QWidget* {
      return new DisplaySettingsMenu(ffi, peerId, env, parent);
    };
  }
  RemoteToolbarContext tc{ctx.peerId,        ffi,         ctx.toolbarState, dockingCache(ffi.states()),
                          ctx.isFullscreen,  ctx.setFullscreen, ctx.menus,  ctx.endHooks,
                          ctx.timers,        nullptr};
  toolbar_ = new RemoteToolbar(std::move(tc), page);
  // The page is drawn again whenever its session's model changes; a new session's toolbar is placed
  // on the first such redraw after its peer information arrived.
  connect(&ffi.ffiModel(), &model::FfiModel::changed, toolbar_, &RemoteToolbar::parentRebuilt);

  middle_ = new overlay::MiddleLayer(overlayState_, page);
  overlayState_.applyFfi(ffi, page);
  connect(&ffi.chatModel(), &model::ChatModel::chatWindowChanged, this, &SessionLayers::followChatWindow);

  // The layers read the session's models; they go with it, even when the page stays a while longer.
  connect(&ffi, &QObject::destroyed, this, [this] {
    delete chat_.data();
    delete middle_.data();
    delete toolbar_.data();
    delete mobile_.data();
    delete quality_.data();
  });

  // The bar follows the peer's information, the first picture, the session's flag and the canvas
  // scale it is drawn at.
  const auto mobile = [this] { followMobileActions(); };
  connect(&ffi.ffiModel(), &model::FfiModel::changed, this, mobile);
  connect(&ffi.ffiModel().pi().isSet, &utils::ObservableFlag::changed, this, mobile);
  connect(&ffi.ffiModel().waitForFirstImage, &utils::ObservableFlag::changed, this, mobile);
  connect(&ffi.dialogManager().mobileActionsOverlayFlag(), &utils::ObservableFlag::changed, this, mobile);
  connect(&ffi.canvasModel(), &model::CanvasModel::changed, this, mobile);
  connect(&ffi.inputModel().relativeMouseMode, &utils::ObservableFlag::changed, this,
          &SessionLayers::followRelativeMouseMode);

  page->installEventFilter(this);
  if (image_) image_->installEventFilter(this);
  // Bottom to top; dialogs opened later go above all of these.
  quality_->raise();
  toolbar_->raise();
  middle_->raise();
  place();
  followChatWindow();
  followMobileActions();
  followRelativeMouseMode();
}

SessionLayers::~SessionLayers() {
  if (ffi_) ffi_->dialogManager().setOverlayState(nullptr);
}

void SessionLayers::renewOverlayState() {
  if (ffi_ && page_) overlayState_.renew(*ffi_, page_);
}

void SessionLayers::place() {
  if (!page_) return;
  if (middle_) middle_->setGeometry(page_->rect());
  if (quality_) quality_->move(page_->width() - quality_->width() - kQualityMonitorMargin, kQualityMonitorMargin);
  if (mobile_ && ffi_) {
    // Kept inside the page as it shrinks.
    overlay::DraggableKeyPosition& position = overlay::DraggablePositions::of(ffi_->states()).mobile;
    if (mobileFirstPlace_ && position.pos() == *mobileFirstPlace_) {
      position.update(overlay::mobileActionsFirstPlace(mobile_->scale(), QSizeF(page_->size())));
      mobileFirstPlace_ = position.pos();
    } else {
      mobileFirstPlace_.reset();
      overlay::placeMobileActions(position, mobile_->scale(), QSizeF(page_->size()));
    }
    mobile_->move(position.pos().toPoint());
  }
  if (chat_) chat_->place();
}

void SessionLayers::followMobileActions() {
  if (!ffi_ || !page_) return;
  const model::FfiModel& session = ffi_->ffiModel();
  OverlayDialogManager& dialogs = ffi_->dialogManager();
  const bool shown = overlay::mobileActionsShown(session.pi().isSet.value(), session.waitForFirstImage.value(),
                                                 session.pi().platform, dialogs.mobileActionsOverlayVisible());
  const double scale = overlay::mobileActionsScale(ffi_->canvasModel().scale());
  // Drawn at one scale: a new canvas scale brings a new bar.
  if (mobile_ && (!shown || mobile_->scale() != scale)) {
    mobile_->hide();
    mobile_->deleteLater();
    if (dialogs.mobileActionsEntry() == mobile_) dialogs.setMobileActionsEntry(nullptr);
    mobile_ = nullptr;
  }
  if (!shown || mobile_) return;
  overlay::DraggableKeyPosition& position = overlay::DraggablePositions::of(ffi_->states()).mobile;
  const bool firstPlace = position.isInvalid();
  QPointer<model::FFI> b(ffi_);
  // Hiding it is the user's choice for every session: stored.
  mobile_ = overlay::makeMobileActionsOverlayEntry(
      [b] {
        if (!b) return;
        auto stored = b->dialogManager().setMobileActionsOverlayVisible(&b->platform(), false);
        (void)stored;
      },
      *ffi_, page_);
  // A bar placed for a page that is still growing to its window's size follows it there until the user
  // moves it.
  if (firstPlace) mobileFirstPlace_ = position.pos();
  mobile_->show();
  if (toolbar_) mobile_->stackUnder(toolbar_);
}

void SessionLayers::followRelativeMouseMode() {
  if (!ffi_ || !toolbar_ || !toolbarHidesInRelativeMouseMode_) return;
  toolbar_->setWithheld(ffi_->inputModel().relativeMouseMode.value());
}

void SessionLayers::followChatWindow() {
  if (!ffi_ || !page_) return;
  const bool shown = ffi_->chatModel().isShowChatWindow();
  if (shown && !chat_) {
    overlay::DraggablePositions& positions = overlay::DraggablePositions::of(ffi_->states());
    chat_ = new overlay::ChatWindowOverlay(ffi_->chatModel(), positions.chat, page_);
    chat_->show();
    chat_->raise();
  } else if (!shown && chat_) {
    chat_->hide();
    chat_->deleteLater();
    chat_ = nullptr;
  }
}

bool SessionLayers::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_ && event->type() == QEvent::Resize) place();
  if (watched == image_ && toolbar_) {
    if (event->type() == QEvent::Enter) toolbar_->pointerOverImage(true);
    if (event->type() == QEvent::Leave) toolbar_->pointerOverImage(false);
  }
  return QObject::eventFilter(watched, event);
}

SessionLayers* mountSessionLayers(QWidget* page, SessionLayersContext context) {
  return new SessionLayers(page, std::move(context));
}

}  // namespace kestrine::ui::desktop
