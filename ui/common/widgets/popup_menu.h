// The desktop windows' own popup menus: a modal menu over the window at a point (showMenu), the
// same card placed by its host (PopupMenu) and a submenu panel beside its item (PopupMenuOverlay).
// They appear at once, are as wide as their widest item, and are pushed back inside the window.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

#include "common/theme.h"

class QScrollArea;
class QVBoxLayout;

namespace kestrine::ui::utils {
class UiClock;
}

namespace kestrine::ui::desktop {

// ---- Placement -------------------------------------------------------------------------------

// A requested position: the distances of an anchor rectangle from the overlay's four edges.
struct MenuAnchor {
  double left = 0, top = 0, right = 0, bottom = 0;
  // A point of an overlay of the given size as a zero-sized anchor.
  static MenuAnchor atPoint(const QPointF& point, const QSizeF& overlay);
  // A rectangle of an overlay of the given size.
  static MenuAnchor ofRect(const QRectF& rect, const QSizeF& overlay);
  bool operator==(const MenuAnchor&) const = default;
};

struct MenuPlacement {
  MenuAnchor anchor;
  std::optional<QRectF> parentItemRect;  // submenu panels only
  Qt::LayoutDirection direction = Qt::LeftToRight;
  QMarginsF safePadding;
  QList<QRectF> avoidAreas;  // display features splitting the overlay; none on a desktop display
};

// The largest card the overlay allows: its size less the safe padding.
QSizeF menuMaxSize(const QSizeF& overlay, const QMarginsF& safePadding);
// The overlay split into sub-screens by the avoid areas (the whole overlay without any).
QList<QRectF> subScreens(const QRectF& bounds, const QList<QRectF>& avoidAreas);
// The card's top-left corner in the overlay: at the anchor in the reading direction, a submenu
// flipped to the left of its item when it would run off the right edge, then pushed inside the
// chosen sub-screen less the safe padding (no further margin).
QPointF menuPosition(const MenuPlacement& placement, const QSizeF& overlay, const QSizeF& card);

// ---- Look ------------------------------------------------------------------------------------

// What a menu takes from its window's theme.
struct MenuStyle {
  QColor card, text, disabledText, onSurface, divider, unselectedControl;
  QFont font;  // 14, regular
  static MenuStyle of(const ToolkitTheme& theme);
};

// What building a menu needs from its view context.
struct MenuContext {
  MenuStyle style;
  utils::UiClock* clock = nullptr;  // the submenus' hover timers; the system clock when none
};

// A text colour that holds under the window's style sheet (which colours every widget), on a
// transparent background.
void setTextColor(QWidget* widget, const QColor& color);

inline constexpr double kMenuItemMinHeight = 20;
inline constexpr double kMenuVerticalPadding = 8;
inline constexpr double kMenuDefaultElevation = 8;

class PopupMenuRoute;

// ---- Items -----------------------------------------------------------------------------------

// A plain item: content at the start edge, at least 20 high, inside its padding (16 left and right
// by default). A click runs onTap, then closes the enclosing menu route, if any.
class PopupMenuItem : public QWidget {
  Q_OBJECT
 public:
  PopupMenuItem(const MenuStyle& style, QWidget* child, std::function<void()> onTap = {},
                std::optional<QMarginsF> padding = std::nullopt, QWidget* parent = nullptr,
                bool fillWidth = false);

  // Activation of the item itself.
  virtual void handleTap();
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  QWidget* child() const { return child_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The overlay colour over the item now.
  virtual QColor overlayColor() const;
  const MenuStyle& style() const { return style_; }

 private:
  MenuStyle style_;
  QWidget* child_;
  std::function<void()> onTap_;
  bool hovered_ = false, pressed_ = false;
};

// A horizontal rule whose total height, line included, is `height`.
class PopupMenuDivider : public QWidget {
  Q_OBJECT
 public:
  PopupMenuDivider(const MenuStyle& style, double height, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// ---- The card --------------------------------------------------------------------------------

// The items in a vertical scroll view with 8 of space above and below, on a card surface exactly as
// wide as the widest item.
class PopupMenuCard : public QWidget {
  Q_OBJECT
 public:
  PopupMenuCard(const MenuStyle& style, QList<QWidget*> items, double elevation = kMenuDefaultElevation,
                QWidget* parent = nullptr);

  QSize sizeHint() const override;
  const QList<QPointer<QWidget>>& items() const { return items_; }
  // The visible part of the item list in the coordinates of `to`.
  QRectF visibleListRect(QWidget* to) const;
  QScrollArea* scrollArea() const { return scroll_; }
  // The laid-out size of each item, refreshed at every layout.
  const QList<std::optional<QSizeF>>& measuredSizes() const { return measured_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MenuStyle style_;
  QList<QPointer<QWidget>> items_;
  QList<std::optional<QSizeF>> measured_;
  QScrollArea* scroll_;
  QWidget* list_;
  double elevation_;
};

// The inline card: placed, shown and removed by its host. Nothing in it closes it except items
// that close an enclosing route.
class PopupMenu : public PopupMenuCard {
  Q_OBJECT
 public:
  PopupMenu(const MenuStyle& style, QList<QWidget*> items, QWidget* parent = nullptr)
      : PopupMenuCard(style, std::move(items), kMenuDefaultElevation, parent) {}
};

// ---- The modal route -------------------------------------------------------------------------

// A transparent layer over the whole window that holds a menu. A click outside every card of the
// layer closes it, so does Escape; closing it removes its submenu panels with it.
class PopupMenuRoute : public QWidget {
  Q_OBJECT
 public:
  // The layer over `context`'s window; the card (or any content) is placed by `placement` (its
  // anchor in the layer's coordinates).
  PopupMenuRoute(QWidget* context, QWidget* content, MenuAnchor anchor);
  ~PopupMenuRoute() override;

  // The route around a widget, or none.
  static PopupMenuRoute* of(const QWidget* widget);
  // Whether no later route of the same window stands above this one.
  bool isCurrent() const;
  bool canPop() const { return !popped_; }
  // Closes the route; the content and its panels go with it.
  void pop();
  QWidget* content() const { return content_; }
  const MenuAnchor& anchor() const { return anchor_; }
  // Re-places the content (after the content's size changed).
  void relayout();
 signals:
  void closed();
  // Every pointer move and press over the layer or anything on it, in the layer's coordinates,
  // for the submenus that watch them.
  void pointerMoved(QPointF layerPos);
  void pointerDown(QPointF layerPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<QWidget> window_;
  QWidget* content_;
  MenuAnchor anchor_;
  QPointer<QWidget> previousFocus_;
  bool popped_ = false;
};

// Pushes a modal menu of `items` at `position` (in `context`'s coordinates) over its window. The
// route emits closed() when an item or a click outside closes it.
PopupMenuRoute* showMenu(QWidget* context, const MenuStyle& style, QList<QWidget*> items, const QPointF& position,
                         std::optional<double> elevation = std::nullopt);

// ---- The submenu panel -----------------------------------------------------------------------

// A card placed beside the item that opened it: its top-left corner at the item's top-right
// corner, flipped to the item's left when it would overflow the right edge, then fitted into the
// layer. `onDismiss` closes the whole chain (an entry click inside it).
class PopupMenuOverlay : public PopupMenuCard {
  Q_OBJECT
 public:
  PopupMenuOverlay(const MenuStyle& style, QRectF parentItemRect, QList<QWidget*> items,
                   std::function<void()> onDismiss, QWidget* layer);

  // The innermost panel around a widget, or none.
  static PopupMenuOverlay* of(const QWidget* widget);
  // Closes the submenu chain when the menu's route is the current one; false otherwise (and
  // outside any panel), so the caller falls back to an ordinary close.
  static bool dismiss(const QWidget* context);
  const QRectF& parentItemRect() const { return parentItemRect_; }
  // Places the panel in its layer.
  void place();

 private:
  QRectF parentItemRect_;
  std::function<void()> onDismiss_;
};

}  // namespace kestrine::ui::desktop
