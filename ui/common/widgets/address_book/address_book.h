// The address-book tab's body: the side panel (book selector, tag header and menu, tag chips,
// permission line) beside the current book's peers filtered by its selected tags, under the
// book's pull and push error banners. Everything follows `AbModel`; the view keeps only the
// position where the tag menu opens.
#pragma once

#include <QFrame>
#include <QLayout>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

#include "common/theme.h"
#include "common/widgets/address_book/account_tab_body.h"
#include "common/widgets/address_book/address_book_rules.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/material_mod_popup_menu.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QToolButton;

namespace kestrine::ui {
class AbModel;
class BaseAb;
namespace peer_card {
class AbCardActions;
class PeerCardActions;
}  // namespace peer_card
namespace utils {
class ErrorBanner;
}
}  // namespace kestrine::ui

namespace kestrine::ui::address_book {

// Lays its items left to right and wraps them to the next line; no gaps between cells.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> items_;
};

// The peers of the current book under its tag selection, read once per match.
class AddressBookPeersView : public peers_view::BasePeersView {
 public:
  AddressBookPeersView(peers_view::PeersViewEnv env, QWidget* parent = nullptr);
  // The selection and intersection flag the next match uses.
  void setTagFilter(const QStringList& selected, bool intersection);
  // The filter the next match runs for each peer.
  bool shows(const Peer& peer) const { return !holder_->filter || holder_->filter->shows(peer.tags); }

 private:
  struct Holder {
    std::optional<TagFilter> filter;
  };
  AddressBookPeersView(std::shared_ptr<Holder> holder, peers_view::PeersViewEnv env, QWidget* parent);
  std::shared_ptr<Holder> holder_;
  QStringList selected_;
  bool intersection_ = false;
  bool set_ = false;
};

// The closed selector (the current book, centred, with a drop-down arrow, 48 high) and its list
// with a search field.
class BookSelector : public QFrame {
 public:
  // Its tooltips wait on `clock` (none: the system's).
  BookSelector(AbModel& ab, std::function<QString(const QString&)> translate,
               std::function<void(const QString& name)> choose, QWidget* parent = nullptr,
               utils::UiClock* clock = nullptr);
  void refresh();
  // Opens the list under the selector; nothing while it is disabled.
  void open();
  QWidget* popup() const { return popup_; }
  QLineEdit* searchField() const { return search_; }
  QListWidget* rows() const { return list_; }
  // The rows the list shows now, by their stored name ("" for the divider).
  QStringList visibleRows() const;
  QString currentText() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void fill();

  QPointer<AbModel> ab_;
  std::function<QString(const QString&)> translate_;
  std::function<void(const QString&)> choose_;
  QLabel* label_ = nullptr;
  QFrame* popup_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
};

struct AddressBookEnv {
  AccountTabEnv tab;
  // The book card's menu; none: made over `tab.peers.actions` when that is set.
  peer_card::AbCardActions* cardActions = nullptr;
};

class AddressBook : public AccountTabBody {
 public:
  explicit AddressBook(AddressBookEnv env, QWidget* parent = nullptr);
  ~AddressBook() override;

  AddressBookPeersView* peersView() const { return peers_; }
  QWidget* sidePanel() const { return panel_; }
  BookSelector* selector() const { return selector_; }
  QToolButton* moreButton() const { return more_; }
  QProgressBar* progress() const { return progress_; }
  utils::ErrorBanner* pullBanner() const { return pullBanner_; }
  utils::ErrorBanner* pushBanner() const { return pushBanner_; }
  QList<AddressBookTag*> chips() const;
  // The permission icons shown, with their tooltips.
  std::vector<PermissionMark> permissions() const { return marks_; }
  QRect menuPosition() const { return menuPosition_; }
  // The card menu of a peer of the current book, as its gesture opens it; none without actions.
  desktop::MenuEntries cardMenuEntries(std::shared_ptr<Peer> peer);
  // The tag menu at the recorded position.
  void openTagMenu();
  ToolkitTheme menuTheme() const;
  // Redraws from the models now (a change redraws on the next turn).
  void refreshNow();

 private:
  bool spinnerOnly() const override { return false; }
  void scheduleRefresh();
  void refresh();
  void follow(BaseAb* book);
  void rebuildChips(const QStringList& names, bool writable);
  void tapTag(const QString& name);

  AddressBookEnv abEnv_;
  std::unique_ptr<peer_card::AbCardActions> ownActions_;
  AbModel& ab_;
  QPointer<BaseAb> followed_;
  QWidget* panel_ = nullptr;
  BookSelector* selector_ = nullptr;
  QToolButton* more_ = nullptr;
  QWidget* grid_ = nullptr;
  FlowLayout* flow_ = nullptr;
  QWidget* permissionRow_ = nullptr;
  QProgressBar* progress_ = nullptr;
  utils::ErrorBanner* pullBanner_ = nullptr;
  utils::ErrorBanner* pushBanner_ = nullptr;
  AddressBookPeersView* peers_ = nullptr;
  utils::ObservableText pullError_, pushError_;
  utils::ObservableFlag loading_;
  TagSelection selection_;
  QStringList chipNames_;
  bool chipsWritable_ = false;
  std::vector<PermissionMark> marks_;
  QRect menuPosition_;
  bool refreshPending_ = false;
};

// The body of the address-book tab.
QWidget* makeAddressBookView(AddressBookEnv env, QWidget* parent);

}  // namespace kestrine::ui::address_book
