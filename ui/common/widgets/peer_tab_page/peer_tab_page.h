// The lower part of the connection page: the toolbar row (tab bar and the actions that steer the
// peer lists, or the selection bar while peers are being selected) over the current tab's list.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"
#include "utils/observable.h"

class QStackedWidget;
class QVBoxLayout;

namespace kestrine::ui {
class BaseAb;
class HoverIconButton;
class OptionHelpers;
class PeerSearchBar;
class PeerSortDropdown;
class PeerViewDropdown;
class PeersViewState;
class RefreshButton;
namespace model {
class FFI;
}
}  // namespace kestrine::ui

namespace kestrine::ui::peer_tab {

class PeerTabBar;
class SelectionBar;

struct PeerTabPageEnv {
  PlatformFFI* ffi = nullptr;  // required
  OptionHelpers* options = nullptr;
  model::FFI* bundle = nullptr;  // required: the window's models and dialogs
  SharedStateRegistry* registry = nullptr;  // required: the instance's shared states
  std::function<QString(const QString&)> translate;         // the core's when none
  std::function<void(const QString& text, bool red)> toast;  // the window's toasts when none
  std::function<void(const QUrl&)> openUrl;                 // the desktop's browser when none
  // The list of a tab; a placeholder naming the tab when none.
  std::function<QWidget*(int tabIndex, QWidget* parent)> makeBody;
  // Runs after the current frame; a zero-time timer when none.
  std::function<void(std::function<void()>)> nextFrame;
};

// The body of a tab whose list is not built here: its translated name.
QWidget* placeholderBody(int tabIndex, const std::function<QString(const QString&)>& translate, QWidget* parent);

class PeerTabPage : public QWidget {
 public:
  explicit PeerTabPage(PeerTabPageEnv env, QWidget* parent = nullptr);
  ~PeerTabPage() override;

  // Makes the tab current after clearing what the old one showed, and starts its load.
  void handleTabSelection(int index);
  // A click on a tab: nothing while "peer-tab-index" is fixed, else the switch, then the index stored.
  void tabClicked(int index);
  // The load of the current tab without a hint.
  void refresh();
  void openVisibilityMenu(const QPoint& global);
  QCoro::Task<void> openWebConsole();
  QCoro::Task<void> toggleTags();
  void deleteSelected();
  void addSelectedToFavorites();
  void addSelectedToAb();
  void editSelectedTags();

  ToolbarPlan toolbarPlanNow() const;
  SelectionPlan selectionPlanNow() const;

  PeerTabBar* tabBar() const { return tabBar_; }
  SelectionBar* selectionBar() const { return selectionBar_; }
  QWidget* toolbarRow() const { return toolbarRow_; }
  QMenu* visibilityMenu() const { return menu_; }
  QWidget* body() const { return body_; }
  int bodyTab() const { return bodyTab_; }  // -1: the empty area
  PeerSearchBar* searchBar() const { return search_; }
  PeerViewDropdown* viewDropdown() const { return view_; }
  PeerSortDropdown* sortDropdown() const { return sort_; }
  RefreshButton* abRefreshButton() const { return abRefresh_; }
  RefreshButton* groupRefreshButton() const { return groupRefresh_; }
  HoverIconButton* selectButton() const { return select_; }
  HoverIconButton* webConsoleButton() const { return webConsole_; }
  HoverIconButton* toggleTagsButton() const { return toggleTags_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString tr(const QString& key) const;
  SelectionEnv selectionEnv() const;
  void rebuild();
  void updateToolbar();
  void updateSelectionBar();
  void updateLoading();
  void showBody(int tab);
  bool fixed(const QString& key) const;

  PeerTabPageEnv env_;
  PeersViewState* views_ = nullptr;
  utils::ObservableFlag* hideTagsPanel_ = nullptr;
  bool visibilityLock_ = false;
  bool indexFixed_ = false;
  bool repairPending_ = false;
  utils::ObservableFlag abLoading_, groupLoading_;

  QStackedWidget* row_ = nullptr;
  QWidget* toolbarRow_ = nullptr;
  PeerTabBar* tabBar_ = nullptr;
  SelectionBar* selectionBar_ = nullptr;
  PeerSearchBar* search_ = nullptr;
  RefreshButton* abRefresh_ = nullptr;
  RefreshButton* groupRefresh_ = nullptr;
  HoverIconButton* select_ = nullptr;
  PeerViewDropdown* view_ = nullptr;
  PeerSortDropdown* sort_ = nullptr;
  HoverIconButton* webConsole_ = nullptr;
  HoverIconButton* toggleTags_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QWidget> body_;
  int bodyTab_ = -2;
  QPointer<QMenu> menu_;
  QPointer<BaseAb> book_;
  QMetaObject::Connection bookChanged_;
};

}  // namespace kestrine::ui::peer_tab
