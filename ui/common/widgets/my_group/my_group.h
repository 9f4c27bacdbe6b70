// The accessible-devices tab's body: a searchable list of the account's device groups and users
// beside the accessible peers, narrowed by the pick and the search text that `GroupModel` keeps.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "common/widgets/address_book/account_tab_body.h"
#include "common/widgets/peers_view/peers_view.h"

class QVBoxLayout;

namespace kestrine::ui {
class GroupModel;
class SharedStateRegistry;
namespace utils {
class ErrorBanner;
}
}  // namespace kestrine::ui

namespace kestrine::ui::my_group {

// The accessible peers under the model's pick and search.
class MyGroupPeerView : public peers_view::BasePeersView {
 public:
  MyGroupPeerView(peers_view::PeersViewEnv env, QWidget* parent = nullptr);
};

// One row of the left list: a device group or a user.
class AccessibleItem : public QWidget {
  Q_OBJECT
 public:
  AccessibleItem(bool isDeviceGroup, QString name, QString label, QColor avatar, bool me, bool picked,
                 std::function<void()> onTap, QWidget* parent = nullptr);
  bool isDeviceGroup() const { return group_; }
  const QString& name() const { return name_; }
  const QString& label() const { return label_; }
  bool picked() const { return picked_; }
  bool isMe() const { return me_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool group_;
  QString name_, label_;
  bool me_, picked_;
  std::function<void()> onTap_;
};

// The search field's text of the UI instance, made on first use and kept while it lives.
utils::ObservableText& searchUserController(SharedStateRegistry& registry);

class MyGroup : public address_book::AccountTabBody {
 public:
  explicit MyGroup(address_book::AccountTabEnv env, QWidget* parent = nullptr);

  MyGroupPeerView* peersView() const { return peers_; }
  QLineEdit* searchField() const { return search_; }
  QWidget* sidePanel() const { return panel_; }
  utils::ErrorBanner* banner() const { return banner_; }
  QList<AccessibleItem*> items() const;
  // Redraws from the models now (a change redraws on the next turn).
  void refreshNow() { refresh(); }

 private:
  bool spinnerOnly() const override;
  void scheduleRefresh();
  void refresh();
  void tap(bool isDeviceGroup, const QString& name);

  GroupModel& model_;
  QWidget* panel_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  utils::ErrorBanner* banner_ = nullptr;
  MyGroupPeerView* peers_ = nullptr;
  utils::ObservableText error_;
  utils::ObservableFlag loading_;
  QString shownKey_;
  bool refreshPending_ = false;
};

// The body of the accessible-devices tab.
QWidget* makeMyGroupView(address_book::AccountTabEnv env, QWidget* parent);

}  // namespace kestrine::ui::my_group
