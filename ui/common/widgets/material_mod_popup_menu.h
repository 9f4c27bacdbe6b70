// Context menus described as entries: a button, a check-box switch bound to a stored value, a
// submenu and a divider. Each entry builds its popup-menu items and decides whether a click closes
// the menu (the whole chain of open submenus with the route), whether it is enabled while the menu
// is open, and how a switch reads and writes its value.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/popup_menu.h"
#include "utils/observable.h"

class QCheckBox;
class QLabel;

namespace kestrine::ui::desktop {

// One per menu, handed to every entry's build and on to nested entries unchanged.
struct MenuConfig {
  double itemHeight = 20;    // entries use a fixed 20
  double dividerHeight = 3;  // 3 in most menus, 12 in the tab menus
  std::optional<double> itemWidth;  // buttons and switches exactly this wide when given
  QColor accentColor = QColor(0x00, 0x71, 0xFF);
};

enum class SwitchType { scheckbox };

struct MenuTextStyle {
  QColor color;
  QFont font;
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase() = default;
  bool dismissOnClicked = false;
  std::function<void()> onDismissed;
  std::shared_ptr<utils::ObservableFlag> enabled;  // none: enabled

  // Exactly one popup-menu item.
  virtual QList<QWidget*> build(const MenuContext& context, const MenuConfig& config) = 0;
  // Large-title colour, 14, regular.
  static MenuTextStyle enabledStyle(const MenuContext& context);
  // The standard grey, 14, regular.
  static MenuTextStyle disabledStyle(const MenuContext& context);

 protected:
  // Gives the entry a flag (true) when it has none.
  utils::ObservableFlag& ensureEnabled();
  // A click's closing step: with dismissOnClicked and a route to close, closes the submenu chain
  // (or the route), then runs onDismissed. Nothing outside a route.
  void tryPop(const QWidget* context);
};

using MenuEntries = QList<std::shared_ptr<MenuEntryBase>>;

// The items of every entry in order.
QList<QWidget*> buildMenuItems(const MenuEntries& entries, const MenuContext& context, const MenuConfig& config);

class MenuEntryDivider : public MenuEntryBase {
 public:
  QList<QWidget*> build(const MenuContext& context, const MenuConfig& config) override;
};

class MenuEntryButton : public MenuEntryBase {
 public:
  std::function<QWidget*(const MenuTextStyle&)> labelBuilder;
  std::function<void()> action;
  std::optional<QMarginsF> padding;

  QList<QWidget*> build(const MenuContext& context, const MenuConfig& config) override;
  // Runs the click rules (only called while enabled).
  void click(const QWidget* context);
};

class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  SwitchType kind = SwitchType::scheckbox;
  QString label;
  std::optional<QMarginsF> padding;
  std::shared_ptr<utils::ObservableFlag> currentValue;

  bool isEnabled() const { return !enabled || enabled->value(); }
  QList<QWidget*> build(const MenuContext& context, const MenuConfig& config) override;
  virtual QCoro::Task<void> setOption(std::optional<bool> value) = 0;
  // The row's press: close (when asked), then write the negation of the shown value.
  void toggle(const QWidget* context);
  // A change of the check box itself.
  void checkBoxChanged(const QWidget* context, bool value);

 protected:
  std::shared_ptr<MenuTextStyle> labelStyle_;
};

// A switch kept by a reader and a writer (typically a stored option). The first read starts at
// construction; the box shows false until it completes.
class MenuEntrySwitch : public MenuEntrySwitchBase {
 public:
  using Read = std::function<QCoro::Task<bool>()>;
  using Write = std::function<QCoro::Task<void>(bool)>;
  static std::shared_ptr<MenuEntrySwitch> create(QString label, Read readValue, Write writeValue,
                                                 bool dismissOnClicked = false,
                                                 std::shared_ptr<utils::ObservableFlag> enabled = nullptr,
                                                 std::optional<QMarginsF> padding = std::nullopt);
  // Writes, then shows what the store reads back.
  QCoro::Task<void> setOption(std::optional<bool> value) override;

 private:
  MenuEntrySwitch() = default;
  static QCoro::Task<void> readInto(std::weak_ptr<MenuEntrySwitch> self);
  Read readValue_;
  Write writeValue_;
};

class MenuEntrySubMenu : public MenuEntryBase {
 public:
  QString label;
  MenuEntries entries;
  QMarginsF padding;
  double arrowScale = 1.0;

  QList<QWidget*> build(const MenuContext& context, const MenuConfig& config) override;
};

// The item of a submenu entry: opens its panel on a click, or after the pointer rested 200 ms on
// it; closes it 400 ms after the pointer moved onto a sibling of the parent menu, or at once when
// a sibling is pressed.
class PopupSubMenuItem : public PopupMenuItem {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kOpenDelay{200};
  static constexpr std::chrono::milliseconds kCloseDelay{400};

  PopupSubMenuItem(const MenuContext& context, QWidget* content, QMarginsF padding,
                   std::shared_ptr<utils::ObservableFlag> enabled, MenuEntries entries, MenuConfig config);
  ~PopupSubMenuItem() override;

  bool submenuOpen() const { return panel_ != nullptr; }
  PopupMenuOverlay* panel() const { return panel_; }
  bool timerRunning() const { return timerRunning_; }
  void openSubmenu();
  void closeSubmenu();
  // Closes the panel and the route that holds the item.
  void dismissSubmenu();
  void handleTap() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  QColor overlayColor() const override;

 private:
  void hoverTrigger(bool enter);
  void startTimer(std::chrono::milliseconds delay, bool open);
  void cancelTimer();
  void watchPointer(const QPointF& layerPos, bool down);
  QRectF itemRect(QWidget* layer) const;
  QRectF parentMenuRect(QWidget* layer) const;

  MenuContext context_;
  std::shared_ptr<utils::ObservableFlag> enabled_;
  MenuEntries entries_;
  MenuConfig config_;
  QPointer<PopupMenuOverlay> panel_;
  int timerGeneration_ = 0;
  bool timerRunning_ = false;
  QList<QMetaObject::Connection> routeWatch_;
};

}  // namespace kestrine::ui::desktop
