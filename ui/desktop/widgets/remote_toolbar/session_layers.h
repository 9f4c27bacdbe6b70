// Mounts the layers of a session page over it, bottom to top: the quality monitor, an Android peer's
// mobile-actions bar, the toolbar, the blockable middle layer and the chat window. The page keeps its
// own content (the picture) below.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "common/widgets/overlay/mobile_actions.h"
#include "common/widgets/overlay/session_overlays.h"
#include "desktop/widgets/remote_toolbar/remote_toolbar.h"

namespace kestrine::ui::desktop {

struct SessionLayersContext {
  QString peerId;
  model::FFI& ffi;
  ToolbarState& toolbarState;  // the tab's; outlives the layers
  QWidget* image = nullptr;    // the picture: entering it may collapse the toolbar
  std::function<bool()> isFullscreen{};
  std::function<void(bool)> setFullscreen{};
  ToolbarSlots menus{};
  EndMenuHooks endHooks{};
  toolbar::TimerService* timers = nullptr;  // the event loop's when null
  // A remote page hides its toolbar while relative mouse mode holds the pointer; a camera page keeps it.
  bool toolbarHidesInRelativeMouseMode = true;
};

class SessionLayers : public QObject {
  Q_OBJECT
 public:
  SessionLayers(QWidget* page, SessionLayersContext context);
  ~SessionLayers() override;

  // The quality monitor's distance from the page's top and right edges.
  static constexpr int kQualityMonitorMargin = 10;

  overlay::BlockableOverlayState& overlayState() { return overlayState_; }
  // The page's body was drawn anew for a running session: the overlay starts over.
  void renewOverlayState();
  overlay::QualityMonitorView* qualityMonitor() const { return quality_; }
  RemoteToolbar* toolbar() const { return toolbar_; }
  overlay::DraggableMobileActions* mobileActions() const { return mobile_; }
  overlay::MiddleLayer* middleLayer() const { return middle_; }
  overlay::ChatWindowOverlay* chatWindow() const { return chat_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followChatWindow();
  void followMobileActions();
  void followRelativeMouseMode();
  void place();

  QPointer<QWidget> page_;
  QPointer<QWidget> image_;
  QPointer<model::FFI> ffi_;
  overlay::BlockableOverlayState overlayState_;
  QPointer<overlay::QualityMonitorView> quality_;
  QPointer<RemoteToolbar> toolbar_;
  QPointer<overlay::DraggableMobileActions> mobile_;
  bool toolbarHidesInRelativeMouseMode_ = true;
  std::optional<QPointF> mobileFirstPlace_;  // where the bar was first put, until it is moved
  QPointer<overlay::MiddleLayer> middle_;
  QPointer<overlay::ChatWindowOverlay> chat_;
};

// The instance's stored overlay positions, loaded on first use from the local UI options.
overlay::DraggablePositions& loadedDraggablePositions(model::FFI& ffi, toolbar::TimerService& timers);

// Owned by the page; it goes with the page.
SessionLayers* mountSessionLayers(QWidget* page, SessionLayersContext context);

}  // namespace kestrine::ui::desktop
