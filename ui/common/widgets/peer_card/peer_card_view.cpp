#include "common/widgets/peer_card/peer_card_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "models/shared_state.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"
#include "common/widgets/brand_views.h"
#include "utils/observable.h"

namespace kestrine::ui::peer_card {

namespace {

const QString kHideUsernameTag = QStringLiteral("peer-card-hide-username-on-card");
constexpr int kGridRadius = 14;
constexpr int kGridBar = 42;
constexpr int kBoxWidth = 42;
constexpr int kMoreRadius = 14;
constexpr int kOnlineRadius = 3;

void drawKey(QPainter& p, const QPointF& topLeft, double size) {
  // A ring and a shaft with one bit: legible down to 6 pixels.
  p.save();
  QPen pen(Qt::white, std::max(1.0, size / 6));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double ring = size * 0.42;
  p.drawEllipse(QRectF(topLeft.x(), topLeft.y(), ring, ring));
  const QPointF start(topLeft.x() + ring * 0.85, topLeft.y() + ring * 0.85);
  const QPointF end(topLeft.x() + size, topLeft.y() + size);
  p.drawLine(start, end);
  const QPointF bit(topLeft.x() + size * 0.78, topLeft.y() + size * 0.78);
  p.drawLine(bit, bit + QPointF(size * 0.18, -size * 0.18));
  p.restore();
}

void drawOnline(QPainter& p, const QPointF& centre, bool online) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(online ? QColor(0x4C, 0xAF, 0x50) : QColor::fromRgba(kOfflineOrange));
  p.drawEllipse(centre, kOnlineRadius, kOnlineRadius);
  p.restore();
}

void drawMoreOrCheck(QPainter& p, const QRect& r, const CardPaint& in, const ToolkitTheme& theme) {
  p.save();
  const QPointF c = QRectF(r).center();
  if (in.multiSelection) {
    const QRectF box(c.x() - 8, c.y() - 8, 16, 16);
    if (in.selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(kAccent));
      p.drawRoundedRect(box, 3, 3);
      p.setPen(QPen(Qt::white, 2));
      p.drawPolyline(QPolygonF{box.topLeft() + QPointF(3.5, 8), box.topLeft() + QPointF(7, 11.5),
                               box.topLeft() + QPointF(12.5, 4.5)});
    } else {
      p.setPen(QPen(theme.text, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    }
    if (in.shiftAnchor) {
      p.setPen(QPen(QColor::fromRgba(kAccent), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRect(box.adjusted(-3, -3, 3, 3));
    }
  } else {
    if (in.hovered) {
      p.setPen(Qt::NoPen);
      p.setBrush(theme.hover);
      p.drawEllipse(c, kMoreRadius, kMoreRadius);
    }
    QColor dot = theme.text;
    dot.setAlphaF(in.hovered ? 1.0 : 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    for (int k = -1; k <= 1; ++k) p.drawEllipse(QPointF(c.x(), c.y() + k * 5.5), 1.8, 1.8);
  }
  p.restore();
}

void drawText(QPainter& p, const QRectF& r, const QString& text, const QColor& colour, int px, bool bold,
              Qt::Alignment align) {
  p.save();
  QFont f = p.font();
  f.setPixelSize(px);
  f.setBold(bold);
  p.setFont(f);
  p.setPen(colour);
  p.drawText(r, align | Qt::AlignVCenter, QFontMetrics(f).elidedText(text, Qt::ElideRight, int(r.width())));
  p.restore();
}

void drawTags(QPainter& p, const QPointF& rightTop, const QList<QColor>& colours, double radius) {
  if (colours.isEmpty()) return;
  p.save();
  p.translate(rightTop);
  address_book::TagPainter(colours, radius).paint(p);
  p.restore();
}

}  // namespace

bool hideUsernameOnCard(PlatformFFI& ffi, SharedStateRegistry& states) {
  if (auto* known = states.find<utils::ObservableFlag>(kHideUsernameTag)) return known->value();
  const bool value = ffi.bind().mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == QLatin1String("Y");
  states.put(kHideUsernameTag, std::make_unique<utils::ObservableFlag>(value));
  return value;
}

QSize cardSize(PeerUiType look, int listWidth) {
  switch (look) {
    case PeerUiType::grid:
      return {220, 140};
    case PeerUiType::tile:
      return {220, 42};
    case PeerUiType::list:
      break;
  }
  return {std::max(220, listWidth), 45};
}

QRect moreButtonRect(PeerUiType look, const QRect& card) {
  const int d = 2 * kMoreRadius;
  const int barTop = look == PeerUiType::grid ? card.bottom() + 1 - kGridBar : card.top();
  const int barHeight = look == PeerUiType::grid ? kGridBar : card.height();
  return {card.right() - 8 - d, barTop + (barHeight - d) / 2, d, d};
}

void paintPeerCard(QPainter& p, const QRect& card, const CardPaint& in, const ToolkitTheme& theme) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(card).adjusted(2, 2, -2, -2);  // room for the hover frame
  const QRect more = moreButtonRect(in.look, card);
  if (in.look == PeerUiType::grid) {
    QPainterPath shape;
    shape.addRoundedRect(r, kGridRadius, kGridRadius);
    p.setClipPath(shape);
    p.fillRect(r, theme.card);
    const QRectF upper(r.left(), r.top(), r.width(), r.height() - kGridBar);
    p.fillRect(upper, in.color);
    const QPixmap icon = utils::getPlatformImage(in.platform, 60);
    const double lines = in.noteShown ? 2 : 1;
    const double top = upper.top() + (upper.height() - 60 - lines * 16) / 2;
    p.drawPixmap(QPointF(upper.center().x() - 30, top), icon);
    drawText(p, QRectF(upper.left() + 8, top + 60, upper.width() - 16, 16), in.subtitle, Qt::white, 12, false,
             Qt::AlignHCenter);
    if (in.noteShown)
      drawText(p, QRectF(upper.left() + 8, top + 76, upper.width() - 16, 16), in.note, Qt::white, 12, false,
               Qt::AlignHCenter);
    const double barY = upper.bottom();
    drawOnline(p, QPointF(r.left() + 12 + kOnlineRadius, barY + kGridBar / 2.0), in.online);
    drawText(p, QRectF(r.left() + 12 + 2 * kOnlineRadius + 8, barY, more.left() - r.left() - 30, kGridBar), in.title,
             theme.text, 14, false, Qt::AlignLeft);
    if (in.keyIcon) drawKey(p, QPointF(r.left() + 10, r.top() + 10), 12);
    drawTags(p, QPointF(r.right() - 8, r.top() + 8), in.tagColors, 4);
  } else {
    p.fillRect(r, theme.card);
    const QRectF box(r.left(), r.top(), kBoxWidth, r.height());
    p.fillRect(box, in.color);
    p.drawPixmap(QPointF(box.center().x() - 15, box.center().y() - 15), utils::getPlatformImage(in.platform, 30));
    if (in.keyIcon) drawKey(p, QPointF(box.left() + 2, box.top() + 2), 6);
    const double x = box.right() + 8;
    const double half = r.height() / 2;
    drawOnline(p, QPointF(x + kOnlineRadius, r.top() + half / 2 + 2), in.online);
    const double textRight = more.left() - 6;
    drawText(p, QRectF(x + 2 * kOnlineRadius + 8, r.top() + 2, textRight - x - 14, half), in.title, theme.text, 13,
             false, Qt::AlignLeft);
    QFont small = p.font();
    small.setPixelSize(11);
    const double subWidth = std::min(QFontMetrics(small).horizontalAdvance(in.subtitle) + 1.0, textRight - x);
    QColor grey = theme.text;
    grey.setAlphaF(0.6);
    drawText(p, QRectF(x, r.top() + half - 2, subWidth, half), in.subtitle, grey, 11, false, Qt::AlignLeft);
    if (in.noteShown) {
      const double noteX = x + subWidth + (in.look == PeerUiType::list ? 32 : 4);
      if (noteX < textRight)
        drawText(p, QRectF(noteX, r.top() + half - 2, textRight - noteX, half), in.note, grey, 11, false,
                 Qt::AlignLeft);
    }
    drawTags(p, QPointF(r.right() - 4, r.top() + 3), in.tagColors, 3);
  }
  p.setClipping(false);
  drawMoreOrCheck(p, more, in, theme);
  if (in.hovered) {
    // The frame lies over the content.
    p.setPen(QPen(theme.accent, 2));
    p.setBrush(Qt::NoBrush);
    const double radius = in.look == PeerUiType::grid ? 16 : 5;
    p.drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), radius, radius);
  }
  p.restore();
}

void PeerCardListModel::setPeers(PeerList peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

std::shared_ptr<Peer> PeerCardListModel::peerAt(int row) const {
  return row >= 0 && row < peers_.size() ? peers_[row] : nullptr;
}

int PeerCardListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerCardListModel::data(const QModelIndex& index, int role) const {
  const auto peer = peerAt(index.row());
  if (!peer) return {};
  if (role == Qt::DisplayRole) return peer->id;
  return {};
}

CardPaint cardPaintOf(const Peer& peer, const CardLook& look, bool hovered) {
  CardPaint in;
  in.look = look.look;
  in.title = cardTitle(peer);
  in.subtitle = cardSubtitle(peer, look.hideUsername);
  in.noteShown = showNote(look.tab, peer.note);
  in.note = peer.note;
  in.platform = peer.platform;
  in.color = peerColor(peer);
  in.online = peer.online;
  in.keyIcon = shouldBuildPasswordIcon(look.currentTab ? look.currentTab() : -1,
                                       look.currentBookPersonal ? look.currentBookPersonal() : true, peer.password);
  for (const QString& tag : frontTags(peer.tags))
    in.tagColors << (look.tagColor ? look.tagColor(tag) : QColor::fromRgba(kAccent));
  in.hovered = hovered;
  in.multiSelection = look.multiSelection && look.multiSelection();
  in.selected = in.multiSelection && look.isSelected && look.isSelected(peer.id);
  in.shiftAnchor = in.multiSelection && look.isShiftAnchor && look.isShiftAnchor(peer.id);
  return in;
}

PeerCardDelegate::PeerCardDelegate(CardLook look, QObject* parent) : QStyledItemDelegate(parent), look_(std::move(look)) {}

void PeerCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = dynamic_cast<const PeerCardListModel*>(index.model());
  const auto peer = model ? model->peerAt(index.row()) : nullptr;
  if (!peer) return;
  const QRect cell = option.rect.adjusted(0, 0, look_.look == PeerUiType::list ? 0 : -12, -6);
  paintPeerCard(*painter, cell, cardPaintOf(*peer, look_, option.state & QStyle::State_MouseOver), look_.theme);
}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const QSize card = cardSize(look_.look, option.rect.width());
  return card + QSize(look_.look == PeerUiType::list ? 0 : 12, 6);
}

bool PeerCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                                 const QModelIndex& index) {
  const auto* model = dynamic_cast<const PeerCardListModel*>(index.model());
  const auto peer = model ? model->peerAt(index.row()) : nullptr;
  const QString tip = peer ? tagsTooltip(look_.translate ? look_.translate : [](const QString& t) { return t; },
                                         peer->tags)
                           : QString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), tip, view);
  }
  return true;
}

PeerCardView::PeerCardView(CardLook look, Gestures gestures, QWidget* parent)
    : QListView(parent), delegate_(new PeerCardDelegate(std::move(look), this)), gestures_(std::move(gestures)) {
  setObjectName(QStringLiteral("peerCardView"));
  setModel(&model_);
  setItemDelegate(delegate_);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFrameShape(QFrame::NoFrame);
  setUniformItemSizes(true);
  relayout();
}

void PeerCardView::relayout() {
  const PeerUiType look = delegate_->look().look;
  setViewMode(look == PeerUiType::list ? QListView::ListMode : QListView::IconMode);
  setFlow(look == PeerUiType::list ? QListView::TopToBottom : QListView::LeftToRight);
  setWrapping(look != PeerUiType::list);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  const QSize card = cardSize(look, viewport()->width());
  setGridSize(look == PeerUiType::list ? QSize() : card + QSize(12, 6));
  doItemsLayout();
  viewport()->update();
}

void PeerCardView::setLook(PeerUiType look) {
  delegate_->look().look = look;
  relayout();
}

void PeerCardView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  if (delegate_->look().look == PeerUiType::list) doItemsLayout();
}

bool PeerCardView::multiSelection() const {
  const CardLook& l = delegate_->look();
  return l.multiSelection && l.multiSelection();
}

bool PeerCardView::onMoreButton(const QPoint& pos, QModelIndex* index) const {
  const QModelIndex at = indexAt(pos);
  if (!at.isValid()) return false;
  *index = at;
  const PeerUiType look = delegate_->look().look;
  const QRect cell = visualRect(at).adjusted(0, 0, look == PeerUiType::list ? 0 : -12, -6);
  return moreButtonRect(look, cell).contains(pos);
}

void PeerCardView::mousePressEvent(QMouseEvent* event) {
  QModelIndex index;
  pressOnMore_ = !multiSelection() && event->button() == Qt::LeftButton && onMoreButton(event->pos(), &index);
  if (pressOnMore_) anchor_ = event->globalPosition().toPoint();
  QListView::mousePressEvent(event);
}

void PeerCardView::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  QModelIndex index;
  const bool more = onMoreButton(event->pos(), &index);
  const auto peer = model_.peerAt(index.isValid() ? index.row() : -1);
  const bool wasOnMore = pressOnMore_;
  pressOnMore_ = false;
  if (!peer || event->button() != Qt::LeftButton) return;
  if (wasOnMore && more) {
    if (gestures_.menu) gestures_.menu(peer, anchor_);
    return;
  }
  if (gestures_.select) gestures_.select(peer);
}

void PeerCardView::mouseDoubleClickEvent(QMouseEvent* event) {
  QModelIndex index;
  const bool more = onMoreButton(event->pos(), &index);
  const auto peer = model_.peerAt(index.isValid() ? index.row() : -1);
  if (!peer || event->button() != Qt::LeftButton) return;
  if (multiSelection()) {
    // Double clicks are not recognised while selecting: this is the second click's press, and its
    // release selects again.
    mousePressEvent(event);
    return;
  }
  if (!more && gestures_.connect) gestures_.connect(peer);
}

}  // namespace kestrine::ui::peer_card
