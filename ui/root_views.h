// The root views of the window kinds at this stage: the main window's tab list and tab page, and the
// frames of the other kinds, whose pages come with their own work.
#pragma once

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QTabBar>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "models/tab_controller.h"

namespace kestrine::ui {
class StateGlobal;
class UiInstance;
namespace desktop {
class DesktopTab;
class TabWindowHost;
}  // namespace desktop
namespace utils {
class UiClock;
}

// A titled frame with one line of description.
QWidget* makeFrame(const QString& heading, const QString& detail);

// One tab of the main window.
struct MainTab {
  QString key;
  QString label;
  QString icon;  // the icon's role: "home", "build"
  bool closable = false;
  std::function<QWidget*()> page;
};

// The main window's tabs and the selected one. It outlives the views, so a rebuilt window shows
// the same tabs.
class MainTabList : public QObject {
  Q_OBJECT

 public:
  const QList<MainTab>& tabs() const { return tabs_; }
  int selected() const { return selected_; }
  int indexOf(const QString& key) const;
  // Adds the tab and selects it; a tab with the same key is selected instead.
  void add(MainTab tab);
  void select(int index);
  // Removes the tab of the key, or without one the selected tab; nothing when the selection is
  // outside the list. The selected tab stays selected unless it is the one removed.
  void closeBy(std::optional<QString> key = std::nullopt);

 signals:
  void changed();
  void selectedChanged(int index);

 private:
  QList<MainTab> tabs_;
  int selected_ = 0;
};

// The main window's page: the desktop tab bar of the main kind over the tabs of the list (an empty
// strip while only "Home" is there) with the "Settings" action after them, and the selected tab's
// page below. The bar is the window's title bar.
class DesktopTabPage : public QWidget {
 public:
  struct Options {
    bool showSettings = true;                 // hidden when incoming-only or settings are disabled
    std::function<void()> onSettings;         // the "Settings" action
    std::function<QString(const QString&)> translate = [](const QString& t) { return t; };
  };
  // What the bar needs of the window and the instance.
  struct Frame {
    UiInstance& instance;
    StateGlobal& state;
    desktop::TabWindowHost& host;
    utils::UiClock& clock;
  };
  DesktopTabPage(MainTabList& tabs, Frame frame, Options options, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  desktop::DesktopTab* tabBar() const { return bar_; }
  QWidget* settingsAction() const { return settings_; }

 private:
  void sync();
  QWidget* pageOf(const MainTab& tab);

  MainTabList& tabs_;
  Options options_;
  std::unique_ptr<desktop::DesktopTabController> controller_;
  desktop::DesktopTab* bar_ = nullptr;
  QWidget* settings_ = nullptr;
  QList<QPair<QString, QPointer<QWidget>>> built_;
  bool syncing_ = false;
};

}  // namespace kestrine::ui
