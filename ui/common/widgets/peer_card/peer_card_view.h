// The peer cards of one list, painted by one item delegate in the window's look: big tiles,
// small tiles or list rows. The host view turns pointer events into the card's gestures: hover
// frame, double click to connect, click to select, and the more button's menu at its anchor.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

#include "common/theme.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "models/peer_model.h"

namespace kestrine::ui {
class PlatformFFI;
class SharedStateRegistry;
}  // namespace kestrine::ui

namespace kestrine::ui::peer_card {

// Whether cards hide the user name: the built-in option, read once per UI instance.
bool hideUsernameOnCard(PlatformFFI& ffi, SharedStateRegistry& states);

// Everything one card paints.
struct CardPaint {
  PeerUiType look = PeerUiType::grid;
  QString title, subtitle, note, platform;
  bool noteShown = false;
  QColor color;
  bool online = false;
  bool keyIcon = false;
  QList<QColor> tagColors;  // at most kMaxTagDots
  bool hovered = false;
  bool multiSelection = false;
  bool selected = false;
  bool shiftAnchor = false;  // the last clicked card while Shift is held
};

inline constexpr QRgb kOfflineOrange = 0xFFF5853B;
inline constexpr QRgb kAccent = 0xFF0071FF;

QSize cardSize(PeerUiType look, int listWidth);
// The more button (or, in multi-selection mode, the check box) of a card in the given rectangle.
QRect moreButtonRect(PeerUiType look, const QRect& card);
void paintPeerCard(QPainter& painter, const QRect& card, const CardPaint& in, const ToolkitTheme& theme);

class PeerCardListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setPeers(PeerList peers);
  const PeerList& peers() const { return peers_; }
  std::shared_ptr<Peer> peerAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  PeerList peers_;
};

// What the delegate reads of the window at paint time.
struct CardLook {
  PeerTabIndex tab = PeerTabIndex::recent;
  PeerUiType look = PeerUiType::grid;
  bool hideUsername = false;
  std::function<int()> currentTab;                 // the peer-tab model's current tab
  std::function<bool()> currentBookPersonal;      // true when none
  std::function<QColor(const QString&)> tagColor;  // getCurrentAbTagColor
  std::function<bool()> multiSelection;
  std::function<bool(const QString& id)> isSelected;
  std::function<bool(const QString& id)> isShiftAnchor;
  std::function<QString(const QString&)> translate;
  ToolkitTheme theme = ToolkitTheme::light();
};

CardPaint cardPaintOf(const Peer& peer, const CardLook& look, bool hovered);

class PeerCardDelegate : public QStyledItemDelegate {
 public:
  explicit PeerCardDelegate(CardLook look, QObject* parent = nullptr);
  CardLook& look() { return look_; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  CardLook look_;
};

class PeerCardView : public QListView {
 public:
  struct Gestures {
    std::function<void(std::shared_ptr<Peer>)> connect;  // double click outside multi-selection
    std::function<void(std::shared_ptr<Peer>)> select;   // click and long press
    std::function<void(std::shared_ptr<Peer>, QPoint globalAnchor)> menu;
  };
  PeerCardView(CardLook look, Gestures gestures, QWidget* parent = nullptr);

  PeerCardListModel& cards() { return model_; }
  PeerCardDelegate& delegate() { return *delegate_; }
  // Every card takes the new look at once.
  void setLook(PeerUiType look);
  QPoint menuAnchor() const { return anchor_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool onMoreButton(const QPoint& pos, QModelIndex* index) const;
  bool multiSelection() const;
  void relayout();

  PeerCardListModel model_;
  PeerCardDelegate* delegate_;
  Gestures gestures_;
  QPoint anchor_;
  bool pressOnMore_ = false;
};

}  // namespace kestrine::ui::peer_card
