// The frame of every tabbed window: the tab bar on top (it is also the window's title bar) and the
// page of the selected tab below. It keeps the window state up to date from the window's events
// and runs the window's close sequence. Also the small pieces the tab pages reuse: the peer's tab
// label, a tab's right-click menu, the drop-down of tabs scrolled out of sight, the close
// confirmation, the action icon and the add button.
#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/theme.h"
#include "models/tab_controller.h"
#include "utils/observable.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace kestrine::ui {
class StateGlobal;
class UiInstance;
}  // namespace kestrine::ui

namespace kestrine::ui::desktop {

class PopupMenuRoute;

// What the tab bar needs of its window and of the window manager. The product wires it to the
// window plug-ins and the multi-window manager; tests use a fake.
class TabWindowHost {
 public:
  virtual ~TabWindowHost() = default;
  virtual int windowId() = 0;
  virtual bool isMaximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool isFullscreen() = 0;
  virtual void setFullscreen(bool on) = 0;
  virtual void hide() = 0;
  virtual void startDragging() = 0;
  virtual void setMovable(bool on) = 0;
  // Saves the window frame (at once with flush); may throw.
  virtual QCoro::Task<void> saveFrame(bool flush) = 0;
  virtual bool isActiveWindow(int windowId) = 0;
  virtual void unregisterActiveWindow(int windowId) = 0;
  // Sends an inter-window method to the main window (window 0), not waiting for the answer.
  virtual void callMainWindow(const QString& method, const QVariant& argument) = 0;
};

struct TabThemeConf {
  double iconSize = 18;
};

inline constexpr int kTabBarHeight = 28;
inline constexpr int kMacWindowButtonsWidth = 78;
inline constexpr double kInvisibleFraction = 0.75;

// A square icon button of the bar (the tooltip comes translated). Without onTap it is grey and does
// nothing.
class ActionIcon : public QWidget {
  Q_OBJECT
 public:
  enum class Glyph { arrowDown, add, close, settings };
  ActionIcon(MyTheme& theme, Glyph glyph, QString tooltip, std::function<void()> onTap,
             std::function<void(QPoint globalPos)> onTapDown = {}, bool isClose = false, int iconSize = 12,
             int boxSize = 27, QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  MyTheme& theme_;
  Glyph glyph_;
  std::function<void()> onTap_;
  std::function<void(QPoint)> onTapDown_;
  bool isClose_;
  int iconSize_;
  bool hovered_ = false, pressed_ = false;
};

// Paints a bar glyph (the tab-bar icon font's arrow, add and close shapes).
void paintGlyph(QPainter& p, ActionIcon::Glyph glyph, const QRectF& box, const QColor& color);

class DesktopTab;

// One tab of the strip: icon and label, the close button while hovered, the divider after it.
class DesktopTabItem : public QWidget {
  Q_OBJECT
 public:
  DesktopTabItem(DesktopTab& bar, int index);
  const QString& key() const { return key_; }
  bool hovered() const { return hovered_; }
  QWidget* closeButton() const { return close_; }
  QLabel* label() const { return label_; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  DesktopTab& bar_;
  int index_;
  QString key_;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QWidget* close_ = nullptr;
  bool hovered_ = false;
};

struct DesktopTabOptions {
  bool showMaximize = true;
  std::function<QWidget*(QWidget* pageView)> pageViewBuilder;
  // The content of a tab's right-click menu (typically a PopupMenu); no menu when absent.
  std::function<QWidget*(const QString& key)> tabMenuBuilder;
  std::function<QWidget*(const QString& key, QWidget* icon, QWidget* label, TabThemeConf)> tabBuilder;
  // Derives the shown label from the tab's label (a peer id); pass DesktopTab::tablabelGetter.
  bool useLabelGetter = false;
  double maxLabelWidth = 200;
  std::optional<QColor> selectedBorderColor;
  QWidget* tail = nullptr;
  // The window keeps the system's title bar: while the strip is empty the bar is not drawn as a
  // second, empty bar under it, and the tail stands at the top right of the page instead.
  bool systemTitleBar = false;
  // Asked before a session window closes; false keeps the window open. `ask` is false for a close
  // nobody waits on (a termination signal): the window closes without a question.
  std::function<QCoro::Task<std::optional<bool>>(bool ask)> onWindowCloseButton;
};

class DesktopTab : public QWidget {
  Q_OBJECT
 public:
  DesktopTab(DesktopTabController& controller, UiInstance& instance, StateGlobal& state, TabWindowHost& host,
             utils::UiClock& clock, DesktopTabOptions options = {}, QWidget* parent = nullptr);
  ~DesktopTab() override;

  DesktopTabController& controller() { return controller_; }
  const DesktopTabOptions& options() const { return options_; }
  MyTheme& theme();
  // main, cm and install windows go through the window-management plug-in.
  bool isMainKind() const;
  int barHeight() const;
  // Counts the bar while it is hidden for a lone tab: the window is as tall from the start as it
  // is once a second tab shows the bar, so showing it never grows the window.
  QSize minimumSizeHint() const override;

  // The peer's tab label (alias or id, "@" and the host name), kept per peer id.
  utils::ObservableText& tablabelGetter(const QString& peerId);
  // The label shown for a tab.
  QString shownLabel(const TabInfo& tab);
  // Keys of tabs less than 75 % visible in the strip.
  const QStringList& invisibleTabKeys() const { return invisibleTabKeys_; }
  bool dropDownShown() const;
  QWidget* dropDownButton() const { return dropDown_; }
  QWidget* strip() const;
  QList<DesktopTabItem*> tabItems() const { return items_; }
  QStackedWidget* pageView() const { return pages_; }
  // Whether the bar row is drawn (not in full screen, nor while an empty strip has nothing to show).
  bool barShown() const;
  // The text of the drop-down item of a hidden tab: "<position>. <label>".
  QString hiddenTabText(const QString& key);
  // Opens the drop-down of hidden tabs at a point of this view.
  PopupMenuRoute* showHiddenTabs(const QPoint& at);

  // Reports a strip item's visible fraction (what the visibility detector measures).
  void onVisibility(const QString& key, double fraction);

  // A click on the drag area (the blank area and the strip).
  void onDragAreaClick();
  // Maximises or restores; true when now maximised.
  bool toggleMaximize();

  // Runs by itself 500 ms after the view starts; the other window events come from the window.
  void checkMaximizedAtStart();
  // The close request: every close of the window arrives here. Without `ask` no question stops it.
  QCoro::Task<void> onWindowClose(bool ask = true);

  // Tab strip actions (a click on a tab, its close button, its right-click menu).
  void selectTab(int index);
  void closeTab(int index);
  void showTabMenu(const QString& key, const QPoint& globalPos);

 signals:
  void invisibleTabKeysChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildStrip();
  void syncPages();
  void measureVisibility();
  void refreshDropDown();
  void placeBar();
  void placeFloatingTail();
  QCoro::Task<void> saveFrame(bool flush);
  QCoro::Task<void> waitFullscreenExit();
  void onWindowMaximize();
  void onWindowUnmaximize();
  void onWindowMinimize();
  void onWindowMovedOrResized();
  void onWindowFocus(bool focused);

  DesktopTabController& controller_;
  UiInstance& instance_;
  StateGlobal& state_;
  TabWindowHost& host_;
  utils::UiClock& clock_;
  DesktopTabOptions options_;
  bool incomingOnly_ = false;
  QWidget* bar_ = nullptr;
  QWidget* barDivider_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* stripContent_ = nullptr;
  QHBoxLayout* stripLayout_ = nullptr;
  QWidget* dropDown_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* pageArea_ = nullptr;  // what stands under the bar: the page view or the builder's view of it
  QHBoxLayout* barRow_ = nullptr;
  bool stripEmpty_ = false;
  bool tailWanted_ = false;
  QList<DesktopTabItem*> items_;
  QList<QPointer<QWidget>> shownPages_;
  QStringList invisibleTabKeys_;
  QStringList builtKeys_;
  QHash<QString, utils::ObservableText*> labels_;
  QPoint dropDownPress_;
  bool dragging_ = false;
  QPoint pressPos_;
  int wheelGeneration_ = 0;
};

// "Disconnect all devices?" with "Confirm before closing multiple tabs" (ticked at first). OK stores
// the box in enable-confirm-closing-tabs and answers true; Cancel answers false.
QCoro::Task<bool> closeConfirmDialog(UiInstance& instance, QWidget* parent);

// The "New Connection" button: asks the main window to come to the front.
ActionIcon* makeAddButton(UiInstance& instance, TabWindowHost& host, QWidget* parent = nullptr);

}  // namespace kestrine::ui::desktop
