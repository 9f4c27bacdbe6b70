// The session toolbar's frame: the menus and the handle, docked on an edge of the page at a
// fraction along it, draggable to another place, collapsible to the handle and collapsing by itself
// 5 seconds after the pointer entered the picture unless pinned.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "common/widgets/toolbar/debouncer.h"
#include "desktop/widgets/remote_toolbar/end_menus.h"
#include "desktop/widgets/remote_toolbar/toolbar_dock.h"

class QBoxLayout;
class QLabel;
class QScrollArea;

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

class ToolbarState;

// Builders of the menus that live elsewhere; an empty builder leaves a stand-in button whose menu
// says it is not available yet (a builder may also return null: nothing is shown).
struct ToolbarSlots {
  std::function<QWidget*(QWidget* parent)> mainMonitorSwitch, mobileActions, monitor, control, display, keyboard,
      minMonitorSwitch;
};

struct RemoteToolbarContext {
  QString peerId;
  model::FFI& ffi;
  ToolbarState& state;
  DockingCache& cache;
  std::function<bool()> isFullscreen;
  std::function<void(bool)> setFullscreen;
  ToolbarSlots menus;
  EndMenuHooks endHooks;
  toolbar::TimerService* timers = nullptr;  // the event loop's when null
  DockEnv* env = nullptr;                   // the session's options when null
};

// The dock over the session's options and the product's local options.
std::unique_ptr<DockEnv> sessionDockEnv(model::FFI& ffi, QWidget* window);

class RemoteToolbar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHandleThickness = 20;
  static constexpr int kAutoHideMs = 5000;

  // `page` is the widget the toolbar lies over; it must outlive the toolbar.
  RemoteToolbar(RemoteToolbarContext context, QWidget* page);
  ~RemoteToolbar() override;

  ToolbarDockModel& dock() { return *dock_; }
  // The pointer entered (true) or left the remote picture.
  void pointerOverImage(bool over);
  void triggerAutoHide();
  // The parent rebuilt the page: a sync without force after the next redraw.
  void parentRebuilt();
  QWidget* menusBar() const { return bar_; }
  QScrollArea* menusScroll() const { return scroll_; }
  QWidget* handle() const { return handle_; }
  QWidget* collapseButton() const { return collapseButton_; }
  QWidget* grip() const { return grip_; }
  QWidget* dragPreview() const { return preview_; }
  // Places the toolbar again (also after a resize of the page).
  void relayout();
  // Withheld (relative mouse mode holds the pointer), the toolbar is not shown at all.
  void setWithheld(bool withheld);
  bool withheld() const { return withheld_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void buildHandle();
  void onAutoHide();
  void updateHandleButtons();
  void showPreview();

  RemoteToolbarContext ctx_;
  QPointer<QWidget> page_;
  std::unique_ptr<DockEnv> ownEnv_;
  std::unique_ptr<ToolbarDockModel> dock_;
  std::unique_ptr<toolbar::Debouncer<int>> hideTimer_;
  bool pointerOverImage_ = false;
  bool withheld_ = false;
  bool relayoutQueued_ = false;
  QSize scrolledMenusSize_;  // the menus' size the bar was last laid out for
  QBoxLayout* outer_ = nullptr;
  QWidget* bar_ = nullptr;
  QScrollArea* scroll_ = nullptr;  // the menus scroll along the edge when the window is too small
  QWidget* menus_ = nullptr;
  QBoxLayout* barLayout_ = nullptr;
  QWidget* handle_ = nullptr;
  QBoxLayout* handleLayout_ = nullptr;
  QWidget* grip_ = nullptr;
  QWidget* minMonitor_ = nullptr;
  QWidget* fullscreenButton_ = nullptr;
  QWidget* collapseButton_ = nullptr;
  // Siblings in the page, which may delete them first.
  QPointer<QWidget> preview_;
  QPointer<QLabel> ghost_;
  std::optional<QPointF> pressAt_;
  QPointF ghostGrab_;
};

}  // namespace kestrine::ui::desktop
