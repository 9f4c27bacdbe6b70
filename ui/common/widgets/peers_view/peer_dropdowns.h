// The view-type and sort menus of the peer lists' toolbar, and the popup menu whose marked entries
// keep it open (the sort menu, the tab visibility menu).
#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>

#include "common/widgets/peers_view/peers_view_state.h"
#include "common/widgets/peers_view/refresh_button.h"

namespace kestrine::ui {

// Entries with the property "keepOpen" run without closing the menu.
class StayOpenMenu : public QMenu {
 public:
  using QMenu::QMenu;
  static void keepOpen(QAction* action) { action->setProperty("keepOpen", true); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// The four sort keys, in menu order.
const QStringList& peerSortKeys();

class PeerViewDropdown : public HoverIconButton {
 public:
  // `fixed`: "peer-card-ui-type" is set by the configuration, so the entries are disabled.
  PeerViewDropdown(PeersViewState& state, bool fixed, std::function<QString(const QString&)> translate,
                   QWidget* parent = nullptr);
  // The menu while it is open (it goes when it closes).
  QMenu* menu() const { return menu_; }
  void openAt(const QPoint& global);

 private:
  void updateIcon();

  QPointer<PeersViewState> state_;
  bool fixed_;
  std::function<QString(const QString&)> tr_;
  QPointer<QMenu> menu_;
};

class PeerSortDropdown : public HoverIconButton {
 public:
  // Rewrites a stored sort that is not one of the keys to "Remote ID".
  PeerSortDropdown(PeersViewState& state, std::function<QString(const QString&)> translate, QWidget* parent = nullptr);
  QMenu* menu() const { return menu_; }
  void openAt(const QPoint& global);

 private:
  QPointer<PeersViewState> state_;
  std::function<QString(const QString&)> tr_;
  QPointer<QMenu> menu_;
};

}  // namespace kestrine::ui
