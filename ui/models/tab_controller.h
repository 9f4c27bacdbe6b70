// The tabs of one tabbed window: their order, the selected one, and the page and strip kept in step
// with the selection. The tab bar draws it; the window's pages fill it and watch its callbacks.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace kestrine::ui {
class PlatformFFI;
}
namespace kestrine::ui::utils {
class UiClock;
}

namespace kestrine::ui::desktop {

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, install, terminal };

// A page showing displays of a session (remote desktop or camera); the controller asks it which
// display it shows now.
class SessionDisplayPage {
 public:
  virtual ~SessionDisplayPage() = default;
  virtual bool isCameraPage() const = 0;
  virtual int currentDisplay() const = 0;
};

struct TabInfo {
  QString key;    // the peer id, "Home", "Settings", "install", or "<peer id>_<n>" for terminals
  QString label{};  // shown, or the peer id the bar derives the label from
  QIcon selectedIcon{}, unselectedIcon{};  // shown only when both are given
  bool closable = true;
  std::function<void()> onClose{};  // none: closing removes the tab
  std::function<void()> onTap{};    // after a click selected the tab
  QPointer<QWidget> page{};
  bool hasIcons() const { return !selectedIcon.isNull() && !unselectedIcon.isNull(); }
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kSyncDelay{100};

  // `reportEverySelection`: an incoming-only or outgoing-only build, where even add reports.
  DesktopTabController(DesktopTabType type, utils::UiClock& clock, bool reportEverySelection = false,
                       QObject* parent = nullptr);
  // The same, asked of the core behind `ffi` once it is bound: a window's controller is often made
  // before its core starts.
  DesktopTabController(DesktopTabType type, utils::UiClock& clock, PlatformFFI& ffi, QObject* parent = nullptr);
  // Whether the build behind the binding is incoming-only or outgoing-only; false while unbound.
  static bool reportsEverySelection(PlatformFFI& ffi);

  DesktopTabType tabType() const { return type_; }
  const QList<TabInfo>& tabs() const { return tabs_; }
  int selected() const { return selected_; }
  // The strip's item count: the number of tabs after every add and remove and after the delayed
  // step of a selection.
  int itemCount() const { return itemCount_; }
  int length() const { return static_cast<int>(tabs_.size()); }
  // Selections whose delayed step is still to come; a program ends only once none is, so that no
  // wait of it is left suspended when the loop quits.
  int syncsRunning() const { return syncsRunning_; }
  // The same over every controller of the process, the main window's Home and Settings strip and
  // controllers already gone among them: each step counts until its wait is over.
  static int stepsRunning();
  int indexOf(const QString& key) const;

  std::function<void(const QString& key)> onSelected;
  std::function<void(int index, const QString& key)> onRemoved;
  // Set only by the terminal window: closing its connection closes the window instead of a tab.
  std::function<QCoro::Task<void>()> onCloseWindow;

  // Appends the tab unless its key is there, then selects it (the new or the existing one).
  void add(TabInfo tab);
  // Selects a tab; false for a negative index. An index past the end only moves the selection.
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);
  // The first tab of that key whose page shows the display.
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
  // Removes the tab; the selection stays on the tab the user looks at, and moves to a neighbour
  // only when that tab itself goes. Out-of-range indexes do nothing.
  void remove(int index);
  // The tab with the key, or without a key the selected one.
  void closeBy(const std::optional<QString>& key = std::nullopt);
  // Drops every tab at once; no callbacks, the selection index stays.
  void clear();
  // Puts these tabs in place of the list in one step and selects `selected` without a callback: a
  // list rebuilt from elsewhere never shows half-built, and pages kept across it stay where they are.
  void replaceAll(QList<TabInfo> tabs, int selected);

 signals:
  void changed();
  // 100 ms after a selection: the page view shows this page, the strip brings this tab into view
  // (only while it is one of the strip's items).
  void pageSync(int index);
  void scrollIntoView(int index);

 private:
  static QCoro::Task<void> syncLater(QPointer<DesktopTabController> self, int index);

  DesktopTabType type_;
  utils::UiClock& clock_;
  std::function<bool()> reportEverySelection_;
  QList<TabInfo> tabs_;
  int selected_ = 0;
  int itemCount_ = 0;
  int syncsRunning_ = 0;
};

// A rebuilt window's tab page hands its tabs from the old controller to the new one. The old one
// keeps its list untouched (emptying it would make its bar drop the pages) but stops reporting;
// `bind` points the page at the new controller before the tabs arrive, `rehost` each tab's page.
void moveTabs(DesktopTabController& from, DesktopTabController& to, const std::function<void()>& bind,
              const std::function<void(const TabInfo&)>& rehost);

}  // namespace kestrine::ui::desktop
