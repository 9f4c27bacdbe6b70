#include "common/widgets/autocomplete/autocomplete_peer_tile.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include "utils/formatter/id_formatter.h"
#include "utils/text_helpers.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/brand_views.h"

namespace kestrine::ui::autocomplete {

namespace {
constexpr int kPeerRole = Qt::UserRole + 1;
}

TileText autocompleteTileText(const Peer& peer) {
  TileText t;
  t.title = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
  if (!peer.alias.isEmpty()) t.idSuffix = QStringLiteral("(") + peer.id + QStringLiteral(")");
  if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) t.subtitle = peer.username + QStringLiteral("@") + peer.hostname;
  else t.subtitle = peer.username + peer.hostname;
  return t;
}

void AutocompleteListModel::setPeers(PeerList peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

int AutocompleteListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant AutocompleteListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= peers_.size()) return {};
  const Peer& peer = *peers_.at(index.row());
  if (role == Qt::ToolTipRole) {
    auto tr = translate ? translate : [](const QString& t) { return t; };
    const QString tip = peer_card::tagsTooltip(tr, peer.tags);
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  if (role == Qt::DisplayRole) return autocompleteTileText(peer).title;
  if (role == kPeerRole) return QVariant::fromValue(static_cast<const void*>(&peer));
  return {};
}

QSize AutocompletePeerTile::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kTileHeight + kTileGap};
}

void AutocompletePeerTile::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* raw = static_cast<const Peer*>(index.data(kPeerRole).value<const void*>());
  if (!raw) return;
  const Peer& peer = *raw;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect.adjusted(kTileGap, 0, -kTileGap, -kTileGap);
  const QPalette& pal = option.palette;
  p->fillRect(row, (option.state & QStyle::State_MouseOver) ? pal.color(QPalette::AlternateBase) : pal.color(QPalette::Base));
  const QRect box(row.left(), row.top(), kTileHeight, kTileHeight);
  p->fillRect(box, str2color(peer.id + peer.platform, peer_card::kPeerColorAlpha));
  // Decoded once per platform: a row is painted on every scroll step.
  // (Qt's pixmap cache: it goes with the application, never after it.)
  const QString key = QStringLiteral("autocomplete-platform-") + peer.platform;
  QPixmap icon;
  if (!QPixmapCache::find(key, &icon)) {
    icon = utils::getPlatformImage(peer.platform, 30);
    QPixmapCache::insert(key, icon);
  }
  if (!icon.isNull()) p->drawPixmap(QRect(box.center().x() - 14, box.center().y() - 14, 30, 30), icon);

  const TileText text = autocompleteTileText(peer);
  const int left = box.right() + 1 + 8;
  // The online dot, radius 3, 8 px of space after it.
  p->setPen(Qt::NoPen);
  p->setBrush(peer.online ? QColor(0x4C, 0xAF, 0x50) : QColor::fromRgba(peer_card::kOfflineOrange));
  p->drawEllipse(QPointF(left + 3, row.top() + 13), 3, 3);
  QFont title = option.font;
  title.setPointSize(12);
  QFont small = option.font;
  small.setPointSize(11);
  const QColor titleColor = pal.color(QPalette::Text);
  QColor dim = titleColor;
  dim.setAlphaF(0.6);
  const int textLeft = left + 6 + 8;
  int right = row.right() - 4;
  QList<QColor> dots;
  for (const QString& tag : peer_card::frontTags(peer.tags))
    dots.append(tagColor ? tagColor(tag) : str2color(tag));
  if (!dots.isEmpty()) {
    address_book::TagPainter tags(dots, 3);
    p->save();
    p->translate(row.right() - 10, row.top() + 5 + 3);
    tags.paint(*p);
    p->restore();
  }
  p->setFont(small);
  const int suffixWidth = text.idSuffix.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(text.idSuffix) + 4;
  p->setFont(title);
  const QFontMetrics tm(title);
  const int titleSpace = std::max(0, right - textLeft - suffixWidth);
  const QString shownTitle = tm.elidedText(text.title, Qt::ElideRight, titleSpace);
  p->setPen(titleColor);
  const QRect titleRect(textLeft, row.top() + 2, titleSpace, 20);
  p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
  p->setFont(small);
  p->setPen(dim);
  if (!text.idSuffix.isEmpty()) {
    p->drawText(QRect(textLeft + tm.horizontalAdvance(shownTitle) + 4, row.top() + 2, suffixWidth, 20),
                Qt::AlignLeft | Qt::AlignVCenter, text.idSuffix);
  }
  p->drawText(QRect(textLeft, row.top() + 22, right - textLeft, 18), Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(small).elidedText(text.subtitle, Qt::ElideRight, right - textLeft));
  p->restore();
}

}  // namespace kestrine::ui::autocomplete
