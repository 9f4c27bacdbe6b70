// The toolbar's display controls: the row or submenu of display buttons with a thumbnail of all the
// peer's displays, and the buttons that step to the next display on the toolbar and on its handle.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "desktop/widgets/remote_toolbar/toolbar_dock.h"
#include "models/model/peer_info.h"



namespace kestrine::ui {
class StateGlobal;
}
namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

// The display the tab shows among the peer's displays, and where stepping on from it goes.
struct MonitorCycle {
  int total = 0;
  int current = 0;  // -1: all displays

  static MonitorCycle of(model::FFI& ffi, const QString& peerId);
  bool inRange() const { return current >= 0 && current < total; }
  QString label() const;
  // "Switch display (label/total)", the first part translated.
  QString tooltip(const std::function<QString(const QString&)>& translate) const;
  // None with one display or less; from all displays or out of range the first display.
  std::optional<int> nextTarget() const;
};

struct ThumbnailBox {
  QRectF rect;
  int number = 0;  // shown: the display's index + 1
  bool current = false;
};
// The boxes of all displays scaled into a 32-pixel-high picture with a margin of 4.
struct DisplaysThumbnail {
  QList<ThumbnailBox> boxes;
  QSizeF size;
};
// None without a bounding rectangle or when it has no height (nothing to scale to).
std::optional<DisplaysThumbnail> displaysThumbnail(const QList<model::Display>& displays,
                                                   const std::optional<QRectF>& bounds, int current);
// The picture: the current box filled with `active`, the others white, each with its number.
QImage paintDisplaysThumbnail(const DisplaysThumbnail& thumbnail, const QColor& active);

// One button of the display list: index -1 stands for all displays.
struct MonitorButtonEntry {
  int index = 0;
  QString tooltip;  // already translated; empty on the toolbar row
  bool current = false;
};
// The display buttons; `onToolbar`: the row stands on the toolbar itself.
QList<MonitorButtonEntry> monitorButtons(model::FFI& ffi, const QString& peerId, bool onToolbar);

// What a press on display `index` does: the menu's dismiss first when it sits in the submenu, nothing
// more for the display already shown, else opening or switching to it.
void pressMonitorButton(model::FFI& ffi, const QString& peerId, int index, bool onToolbar, int windowId,
                        const std::function<void()>& dismiss);
// Steps to the next display, never moving the pointer.
void stepToNextMonitor(model::FFI& ffi, const QString& peerId, int windowId);

// The display buttons in a row ("show_monitors_toolbar" = "Y") or a submenu button showing the
// thumbnail; turned upright on the left and right edges. Hidden with fewer than two displays or
// while a privacy mode forbids switching.
class MonitorMenu : public QWidget {
  Q_OBJECT
 public:
  MonitorMenu(model::FFI& ffi, QString peerId, ToolbarEdge edge, StateGlobal* state, QWidget* parent = nullptr);
  QMenu* submenu() const { return submenu_; }
  // Opens the submenu under the button (submenu form only).
  void openSubmenu();
  void rebuild();
  ToolbarEdge edge() const { return edge_; }
  // Turns the menu for another edge.
  void setEdge(ToolbarEdge edge);

 protected:
  // Once inside a toolbar, follows the edge it is docked on.
  bool event(QEvent* event) override;

 private:
  void followDock();
  QWidget* buildList(bool onToolbar, bool upright);
  QWidget* buildSubmenuContent();
  int windowId() const;

  QPointer<model::FFI> ffi_;
  QString peerId_;
  ToolbarEdge edge_;
  QPointer<StateGlobal> state_;
  QPointer<QWidget> current_;
  QPointer<QMenu> submenu_;
  QPointer<QWidget> submenuButton_;
  QPointer<QObject> followed_;
};

// The cycle button on the toolbar (`minimized` false) or on the collapsed toolbar's handle.
class MonitorSwitchButton : public QWidget {
  Q_OBJECT
 public:
  MonitorSwitchButton(model::FFI& ffi, QString peerId, bool minimized, StateGlobal* state, QWidget* parent = nullptr);
  QWidget* button() const { return button_; }
  void rebuild();

 private:
  QPointer<model::FFI> ffi_;
  QString peerId_;
  bool minimized_;
  QPointer<StateGlobal> state_;
  QPointer<QWidget> button_;
};

}  // namespace kestrine::ui::desktop
