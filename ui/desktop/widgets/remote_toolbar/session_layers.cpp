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
    : QObject(page), page_(page), image_(ctx.image), ffi_(&ctx.ffi) {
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
    delete quality_.data();
  });

  page->installEventFilter(this);
  if (image_) image_->installEventFilter(this);
  // Bottom to top; dialogs opened later go above all of these.
  quality_->raise();
  toolbar_->raise();
  middle_->raise();
  place();
  followChatWindow();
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
  if (chat_) chat_->place();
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
