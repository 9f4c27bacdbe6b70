// One row of the ID field's suggestion list, painted (no widget per row): the peer's colour box
// with its platform icon, the online dot, the alias or formatted ID with "(id)" after an alias,
// "user@host" below, and the first 25 tag dots at the top right.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>

#include <functional>

#include "models/peer_model.h"

namespace kestrine::ui::autocomplete {

inline constexpr int kTileHeight = 42;
inline constexpr int kTileGap = 5;

struct TileText {
  QString title;     // alias, else the formatted ID
  QString idSuffix;  // "(id)" after an alias, else empty
  QString subtitle;  // "user@host", "@" only between two non-empty sides
};
TileText autocompleteTileText(const Peer& peer);

// The suggestions, with the spinner row standing for a list not loaded yet.
class AutocompleteListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setPeers(PeerList peers);
  const PeerList& peers() const { return peers_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  std::function<QString(const QString&)> translate;
  std::function<QColor(const QString&)> tagColor;  // the current book's colour of a tag

 private:
  PeerList peers_;
};

// Paints AutocompletePeerTile for each row.
class AutocompletePeerTile : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  std::function<QString(const QString&)> translate;
  std::function<QColor(const QString&)> tagColor;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace kestrine::ui::autocomplete
