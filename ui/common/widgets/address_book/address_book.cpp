/*
 * Shows the address-book tab: a side panel with the book selector, the tag chips and the
 * permission marks, and beside it the peers that pass the selected tags. The book model holds the
 * state, and refresh() copies it into the widgets in one pass. Taps and choices change the model
 * or its current book; their signals reach scheduleRefresh(), which folds a burst of them into one
 * refresh on a later turn of the event loop. follow() ties the view to the current book's own
 * signals and lets go of the former book's.
 */
#include "common/widgets/address_book/address_book.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/address_book/ab_tag_menu.h"
#include "common/widgets/address_book/hover_tip.h"
#include "common/widgets/peer_card/ab_card_actions.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"
#include "common/widgets/popup_menu.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "common/widgets/shared_views.h"
#include "utils/text_helpers.h"

namespace kestrine::ui::address_book {

namespace {

constexpr int kPanelWidth = 200;
constexpr int kSelectorHeight = 48;
constexpr int kIconSize = 12;
constexpr std::chrono::milliseconds kBookTipDelay{500};

// The permission icons, drawn small in the text colour.
QPixmap permissionIcon(PermissionIcon icon) {
  // The pixmap has 24 by 24 device pixels at a ratio of 2, so the shapes below are drawn in a 12
  // by 12 logical square and stay sharp on dense screens.
  const qreal dpr = 2;
  QPixmap pixmap(int(kIconSize * dpr), int(kIconSize * dpr));
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0x60, 0x60, 0x60), 1.2);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  switch (icon) {
    case PermissionIcon::personal: {  // a cloud, crossed out
      QPainterPath cloud;
      cloud.addEllipse(QRectF(1.5, 5, 4, 4));
      cloud.addEllipse(QRectF(3.5, 2.5, 5, 5));
      cloud.addEllipse(QRectF(6.5, 4.5, 4.5, 4.5));
      // Merges the three overlapping ellipses into one outline; without this their inner arcs
      // would show inside the cloud.
      p.drawPath(cloud.simplified());
      p.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 10.5));
      break;
    }
    case PermissionIcon::readOnly:  // an eye
      p.drawEllipse(QRectF(1, 3.5, 10, 5));
      // The brush is set after the outer ellipse, so only the pupil is filled.
      p.setBrush(pen.color());
      p.drawEllipse(QRectF(4.5, 4.5, 3, 3));
      break;
    case PermissionIcon::readWrite:  // a pencil
      p.drawLine(QPointF(2.5, 9.5), QPointF(9, 3));
      p.drawLine(QPointF(8, 2), QPointF(10, 4));
      p.drawLine(QPointF(1.5, 10.5), QPointF(2.5, 9.5));
      break;
    case PermissionIcon::fullControl: {  // a shield
      QPainterPath shield;
      shield.moveTo(6, 1);
      shield.lineTo(10.5, 2.8);
      shield.cubicTo(10.5, 7, 8.5, 9.5, 6, 11);
      shield.cubicTo(3.5, 9.5, 1.5, 7, 1.5, 2.8);
      shield.closeSubpath();
      p.drawPath(shield);
      break;
    }
    case PermissionIcon::owner:  // a person
      p.drawEllipse(QRectF(4, 1.5, 4, 4));
      // Qt counts arc angles in sixteenths of a degree: from 0 over 180 * 16 = 2880 units is the
      // upper half circle, the shoulders below the head.
      p.drawArc(QRectF(2, 7, 8, 8), 0, 180 * 16);
      break;
  }
  return pixmap;
}

// The option write is requested first but awaited last, so changing the book does not wait for the
// write to finish. The model is tested before anything is stored: without it the option keeps its
// old value.
QCoro::Task<void> chooseBook(QPointer<AbModel> ab, PlatformFFI* ffi, QString name) {
  if (!ab) co_return;
  auto storing = ffi->bind().setLocalOvrinOption(kCurrentAbNameOption, name);
  auto choosing = ab->setCurrentName(name);
  co_await choosing;
  co_await storing;
}

}  // namespace

// ---- FlowLayout -------------------------------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// The loop ends when takeAt(0) returns null on the empty list. Deleting a layout item does not
// delete the widget in it; the chips belong to the grid widget.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

// An index out of range has to give null, not an assertion: QLayout's callers and the destructor's
// loop both find the end this way.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

// The largest single item sets the minimum, so the layout can shrink to one item a line but not
// cut off the widest one.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Places the items left to right and starts a new line when the next one does not fit, with no
// gaps between them. The result is the height used; with apply false it only measures. In a width
// of 100, items 60, 40 and 50 wide and 20 high take two lines, because 60 + 40 just fits, and the
// result is 40.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x(), y = rect.y(), lineHeight = 0;
  for (QLayoutItem* item : items_) {
    // Items of hidden widgets count as empty and take no space.
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // QRect::right() is x + width - 1, hence the + 1. The test of lineHeight keeps an item wider
    // than the whole rectangle on the line it would start; wrapping there would put it lower
    // without giving it more room.
    if (x + hint.width() > rect.right() + 1 && lineHeight > 0) {
      x = rect.x();
      y += lineHeight;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width();
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y();
}

// ---- AddressBookPeersView ---------------------------------------------------------------------

AddressBookPeersView::AddressBookPeersView(peers_view::PeersViewEnv env, QWidget* parent)
    : AddressBookPeersView(std::make_shared<Holder>(), std::move(env), parent) {}

// The base class is built before any member, so its predicate cannot use holder_. The holder is
// therefore made by the delegating constructor and shared: the predicate reads the filter that
// setTagFilter() puts there later. Until then the filter is empty and every peer passes.
AddressBookPeersView::AddressBookPeersView(std::shared_ptr<Holder> holder, peers_view::PeersViewEnv env,
                                           QWidget* parent)
    : BasePeersView(
          PeerTabIndex::ab,
          [holder](const Peer& peer) { return !holder->filter || holder->filter->shows(peer.tags); },
          peer_card::CardKind::fav, std::move(env), parent),
      holder_(std::move(holder)) {
  setObjectName(QStringLiteral("addressBookPeersView"));
}

void AddressBookPeersView::setTagFilter(const QStringList& selected, bool intersection) {
  // refresh() calls this on each pass, so an equal filter must not cost a refilter. set_ lets the
  // first call through even when its arguments equal the initial values.
  if (set_ && selected == selected_ && intersection == intersection_) return;
  set_ = true;
  selected_ = selected;
  intersection_ = intersection;
  holder_->filter.emplace(selected, intersection);
  refilter();
}

// ---- BookSelector -----------------------------------------------------------------------------

BookSelector::BookSelector(AbModel& ab, std::function<QString(const QString&)> translate,
                           std::function<void(const QString& name)> choose, QWidget* parent, utils::UiClock* clock)
    : QFrame(parent), ab_(&ab), translate_(std::move(translate)), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("abBookSelector"));
  setFixedHeight(kSelectorHeight);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setObjectName(QStringLiteral("abBookSelectorText"));
  label_->setAlignment(Qt::AlignCenter);
  row->addWidget(label_, 1);
  auto* arrow = new QLabel(QStringLiteral("\u25BE"), this);
  arrow->setTextFormat(Qt::PlainText);
  row->addWidget(arrow);

  popup_ = new QFrame(this, Qt::Popup);
  popup_->setObjectName(QStringLiteral("abBookSelectorPopup"));
  popup_->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(popup_);
  column->setContentsMargins(4, 4, 4, 4);
  search_ = new QLineEdit(popup_);
  search_->setObjectName(QStringLiteral("abBookSearch"));
  search_->setPlaceholderText(translate_(QStringLiteral("Search")));
  column->addWidget(search_);
  list_ = new QListWidget(popup_);
  list_->setObjectName(QStringLiteral("abBookRows"));
  list_->setTextElideMode(Qt::ElideRight);
  column->addWidget(list_);
  // The book names' tooltips wait half a second, on the selector and on each row.
  new HoverTip(this, kBookTipDelay, clock);
  QListWidget* rows = list_;
  // The rows get their tip from the viewport, whose coordinates are those itemAt() expects. Where
  // there is no row the text is empty.
  new HoverTip(list_->viewport(), kBookTipDelay, clock, [rows](QPoint at) {
    const QListWidgetItem* item = rows->itemAt(at);
    return item ? item->toolTip() : QString();
  });
  connect(search_, &QLineEdit::textChanged, this, &BookSelector::fill);
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // The row's data holds the book's own name; its text is translated and would not do as a key.
    // A divider carries an empty name and is ignored.
    const QString name = item->data(Qt::UserRole).toString();
    if (name.isEmpty()) return;
    // Hidden before the choice is made, so that a refresh caused by it finds the popup closed and
    // does not rebuild the rows.
    popup_->hide();
    if (choose_) choose_(name);
  });
}

// Gives the label as drawn, so a long name comes back elided.
QString BookSelector::currentText() const { return label_->text(); }

void BookSelector::refresh() {
  if (!ab_) return;
  const QString shown = ab_->translatedName(ab_->currentName);
  // The name is cut to 200 - 40 = 160 pixels, which leaves room for the margins and the arrow; the
  // tooltip keeps it whole.
  label_->setText(label_->fontMetrics().elidedText(shown, Qt::ElideRight, kPanelWidth - 40));
  setToolTip(plainToolTip(shown));
  // An open popup follows changes of the book list at once; a closed one is filled by open().
  if (popup_->isVisible()) fill();
}

// Rebuilds all rows from the model; clear() also deletes the old items, which the list owns. Rows
// that fail the search are added but hidden, so the row count stays that of the full list.
void BookSelector::fill() {
  list_->clear();
  if (!ab_) return;
  const QString search = search_->text();
  for (const SelectorRow& row : bookSelectorRows(ab_->addressBookNames())) {
    auto* item = new QListWidgetItem(list_);
    // A divider has no flags, so it cannot be selected, and it is hidden as soon as there is
    // search text, when it no longer separates two full groups.
    if (row.divider) {
      item->setFlags(Qt::NoItemFlags);
      item->setSizeHint(QSize(0, 5));
      item->setData(Qt::UserRole, QString());
      item->setHidden(!search.isEmpty());
      continue;
    }
    const QString shown = ab_->translatedName(row.name);
    item->setText(shown);
    item->setToolTip(plainToolTip(shown));
    item->setData(Qt::UserRole, row.name);
    item->setHidden(!bookSearchMatches(row.name, search));
  }
}

// Lists the names behind the rows, not their translated texts. A visible divider adds an empty
// string.
QStringList BookSelector::visibleRows() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) {
    if (!list_->item(i)->isHidden()) out << list_->item(i)->data(Qt::UserRole).toString();
  }
  return out;
}

void BookSelector::open() {
  if (!isEnabled()) return;
  // Clearing a field that held text already triggers fill() through textChanged, but clearing an
  // empty one sends no signal, so the call below is needed to load the current books.
  search_->clear();
  fill();
  popup_->resize(std::max(width(), kPanelWidth), 240);
  // The popup is a window of its own and is placed in global coordinates, with its top at the
  // selector's lower edge.
  popup_->move(mapToGlobal(QPoint(0, height())));
  popup_->show();
  search_->setFocus();
}

void BookSelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) open();
  QFrame::mousePressEvent(event);
}

// ---- AddressBook ------------------------------------------------------------------------------

AddressBook::AddressBook(AddressBookEnv env, QWidget* parent)
    : AccountTabBody(env.tab, parent), abEnv_(std::move(env)), ab_(env_.peers.bundle->abModel()) {
  // The base class copied env.tab before env was moved into abEnv_. From here on env_ and abEnv_
  // are the ones to read; the parameter is empty or unspecified.
  setObjectName(QStringLiteral("addressBook"));
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  progress_ = new QProgressBar(content);
  progress_->setObjectName(QStringLiteral("abLoadingBar"));
  // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage.
  progress_->setRange(0, 0);
  progress_->setFixedHeight(3);
  progress_->setTextVisible(false);
  column->addWidget(progress_);

  PlatformFFI& ffi = *env_.peers.ffi;
  // Closing the banner clears the error in the model, not in pullError_: that is a copy which
  // refresh() writes anew, so clearing only the copy would bring the banner back. The push banner
  // does the same for the book that is current at the time of the click.
  pullBanner_ = new utils::ErrorBanner(ffi, theme(), pullError_, loading_, [this] { ab_.clearPullErrors(); scheduleRefresh(); },
                                       content);
  pullBanner_->setObjectName(QStringLiteral("abPullErrorBanner"));
  column->addWidget(pullBanner_);
  pushBanner_ = new utils::ErrorBanner(ffi, theme(), pushError_, loading_, [this] {
    ab_.current().pushError.clear();
    scheduleRefresh();
  }, content);
  pushBanner_->setObjectName(QStringLiteral("abPushErrorBanner"));
  column->addWidget(pushBanner_);

  auto* main = new QWidget(content);
  auto* row = new QHBoxLayout(main);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  column->addWidget(main, 1);

  panel_ = new QFrame(main);
  panel_->setObjectName(QStringLiteral("abSidePanel"));
  panel_->setFixedWidth(kPanelWidth);
  panel_->setStyleSheet(QStringLiteral("QFrame#abSidePanel { border: 1px solid rgba(128,128,128,60); border-radius: 6px; }"));
  auto* side = new QVBoxLayout(panel_);
  side->setContentsMargins(4, 4, 4, 4);
  side->setSpacing(2);

  QPointer<AbModel> abp(&ab_);
  PlatformFFI* ffip = env_.peers.ffi;
  selector_ = new BookSelector(
      ab_, [this](const QString& k) { return tr(k); },
      [abp, ffip](const QString& name) { peer_card::runDetached(chooseBook(abp, ffip, name), "choose book"); },
      panel_, env_.peers.clock);
  side->addWidget(selector_);

  auto* header = new QWidget(panel_);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(4, 0, 0, 0);
  auto* tagsLabel = new QLabel(tr(QStringLiteral("Tags")), header);
  tagsLabel->setTextFormat(Qt::PlainText);
  tagsLabel->setObjectName(QStringLiteral("abTagsHeader"));
  headerRow->addWidget(tagsLabel, 1);
  more_ = new QToolButton(header);
  more_->setObjectName(QStringLiteral("abTagMenuButton"));
  more_->setText(QStringLiteral("\u22EE"));
  more_->setFixedSize(24, 24);
  more_->setStyleSheet(QStringLiteral("QToolButton { border-radius: 12px; background: #6E6E6E; color: white; }"));
  // Qt sends pressed before clicked, so openTagMenu() finds the position ready. It is the button's
  // lower left corner in global coordinates.
  connect(more_, &QToolButton::pressed, this, [this] {
    const QPoint at = more_->mapToGlobal(QPoint(0, more_->height()));
    menuPosition_ = QRect(at, at);
  });
  connect(more_, &QToolButton::clicked, this, &AddressBook::openTagMenu);
  headerRow->addWidget(more_);
  side->addWidget(header);

  auto* scroll = new QScrollArea(panel_);
  scroll->setObjectName(QStringLiteral("abTagGridScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The chips wrap to the panel's width, so the grid needs to scroll only up and down.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_ = new QWidget(scroll);
  grid_->setObjectName(QStringLiteral("abTagGrid"));
  flow_ = new FlowLayout(grid_);
  scroll->setWidget(grid_);
  side->addWidget(scroll, 1);

  permissionRow_ = new QWidget(panel_);
  permissionRow_->setObjectName(QStringLiteral("abPermissionLine"));
  auto* marks = new QHBoxLayout(permissionRow_);
  marks->setContentsMargins(0, 2, 4, 2);
  marks->addStretch();
  side->addWidget(permissionRow_);

  row->addWidget(panel_);
  row->addSpacing(12);

  peers_view::PeersViewEnv peerEnv = env_.peers;
  // Card actions given by the caller are borrowed; otherwise this view makes and owns its own from
  // the peers' actions. With neither, the card menu of the passed environment stays as it is. This
  // has to come before the peers view is built, since peerEnv is moved into it.
  if (!abEnv_.cardActions && env_.peers.actions) {
    ownActions_ = std::make_unique<peer_card::AbCardActions>(*env_.peers.actions);
    abEnv_.cardActions = ownActions_.get();
  }
  if (abEnv_.cardActions) {
    QPointer<AddressBook> self(this);
    // The handler lives in the peers view's environment, so it holds this view by guarded pointer.
    // The anchor arrives in global coordinates and is mapped to the view; a peer without entries
    // opens no menu.
    peerEnv.cardMenu = [self](std::shared_ptr<Peer> peer, QPoint anchor) {
      if (!self) return;
      const desktop::MenuEntries entries = self->cardMenuEntries(std::move(peer));
      if (entries.isEmpty()) return;
      const desktop::MenuContext context{desktop::MenuStyle::of(self->menuTheme()), nullptr};
      desktop::MenuConfig config;
      config.accentColor = QColor::fromRgba(peer_card::kAccent);
      config.dividerHeight = 3;
      desktop::showMenu(self, context.style, desktop::buildMenuItems(entries, context, config),
                        QPointF(self->mapFromGlobal(anchor)), desktop::kMenuDefaultElevation);
    };
  }
  peers_ = new AddressBookPeersView(std::move(peerEnv), main);
  row->addWidget(peers_, 1);

  connect(&ab_, &AbModel::changed, this, &AddressBook::scheduleRefresh);
  connect(&ab_, &AbModel::booksChanged, this, &AddressBook::scheduleRefresh);
  // Hiding or showing the panel takes effect at once, while the model's signals above wait for the
  // next turn and are merged.
  connect(&peer_tab::hideAbTagsPanelFlag(*env_.peers.states), &utils::ObservableFlag::changed, this,
          &AddressBook::refreshNow);
  setContent(content);
  // Fills the widgets from the model's present state, without waiting for a first signal.
  refreshNow();
}

AddressBook::~AddressBook() = default;

// No actions or no peer gives an empty list, which the card menu handler takes as nothing to show.
desktop::MenuEntries AddressBook::cardMenuEntries(std::shared_ptr<Peer> peer) {
  if (!abEnv_.cardActions || !peer) return {};
  return abEnv_.cardActions->buildMenuEntries(std::move(peer));
}

QList<AddressBookTag*> AddressBook::chips() const { return grid_->findChildren<AddressBookTag*>(); }

// Three signals in a row start one timer and lead to one refresh. If refresh() runs directly in
// the meantime it clears the flag, and the timer then finds nothing left to do.
void AddressBook::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (refreshPending_) refresh();
  });
}

void AddressBook::refreshNow() { refresh(); }

// The early return keeps a book from being connected twice, which would call the slot twice for
// each signal. Null only drops the former book.
void AddressBook::follow(BaseAb* book) {
  if (followed_ == book) return;
  if (followed_) disconnect(followed_, nullptr, this, nullptr);
  followed_ = book;
  if (book) {
    connect(book, &BaseAb::changed, this, &AddressBook::scheduleRefresh);
    connect(book, &BaseAb::peersChanged, this, &AddressBook::scheduleRefresh);
  }
}

void AddressBook::refresh() {
  // Cleared first, so that a signal sent while this pass runs can schedule another one and its
  // change is not lost.
  refreshPending_ = false;
  choose();
  BaseAb& book = ab_.current();
  follow(&book);
  const bool loading = book.abLoading;
  // The bar is only for a book with nothing to show yet; reloading a filled book leaves it hidden,
  // though the banners are still told of the loading.
  progress_->setVisible(loading && ab_.currentAbEmpty());
  loading_.set(loading);
  pullError_.set(ab_.abPullError());
  pushError_.set(book.pushError);

  panel_->setVisible(!peer_tab::hideAbTagsPanelFlag(*env_.peers.states).value());
  const QStringList names = ab_.addressBookNames();
  selector_->setVisible(bookSelectorShown(ab_.legacyMode, ab_.currentName, names));
  OptionHelpers& options = env_.options ? *env_.options : env_.peers.bundle->options();
  // Where the option for the current book is fixed, the selector still shows the name but open()
  // refuses.
  selector_->setEnabled(!options.isOptionFixed(kCurrentAbNameOption));
  selector_->refresh();

  const BookFacts facts = factsOf(ab_);
  const bool writable = isWritable(facts);
  rebuildChips(tagGridNames(book.tags, ab_.sortTags), writable);
  // The chips were given selection_ and not the book, so a selection changed elsewhere, as by the
  // menu's unselect entry, reaches them through this copy.
  if (selection_.names() != book.selectedTags) selection_.set(book.selectedTags);

  const auto marks = permissionLine(ab_.legacyMode, facts, [this](const QString& k) { return tr(k); });
  // The marks are rebuilt when they differ from the last ones, or when the labels do not match
  // them: no labels but two marks gives true != false. In other passes the icons and their hover
  // tips stay in place.
  if (!(marks == marks_) || permissionRow_->findChildren<QLabel*>().isEmpty() != marks.empty()) {
    marks_ = marks;
    for (QLabel* old : permissionRow_->findChildren<QLabel*>()) delete old;
    for (const PermissionMark& mark : marks_) {
      auto* icon = new QLabel(permissionRow_);
      icon->setTextFormat(Qt::PlainText);
      icon->setPixmap(permissionIcon(mark.icon));
      icon->setObjectName(QStringLiteral("abPermissionIcon"));
      icon->setToolTip(mark.tooltip);
      new HoverTip(icon, std::chrono::milliseconds(0), env_.peers.clock);  // at once
      permissionRow_->layout()->addWidget(icon);
    }
  }
  permissionRow_->setVisible(!marks_.empty());

  // Given on each pass, because either the selected tags or the way they combine may have changed;
  // setTagFilter() drops the call when both are the same.
  peers_->setTagFilter(book.selectedTags, ab_.filterByIntersection);
}

void AddressBook::rebuildChips(const QStringList& names, bool writable) {
  // Names and rights alone decide whether chips are made anew. A changed selection keeps the
  // widgets, since it reaches them through selection_.
  if (names == chipNames_ && writable == chipsWritable_ && !chips().isEmpty()) return;
  chipNames_ = names;
  chipsWritable_ = writable;
  // chips() returns a list of its own, so deleting the widgets does not disturb the loop. The old
  // chips must go before the new ones are added to the same grid.
  for (AddressBookTag* chip : chips()) delete chip;
  TagChipEnv chipEnv;
  chipEnv.ab = &ab_;
  chipEnv.dialogs = &env_.peers.bundle->dialogManager();
  chipEnv.translate = [this](const QString& k) { return tr(k); };
  QPointer<AbModel> ab(&ab_);
  // Passed as a function, so each call reads the colour from the book that is current then; once
  // the model is gone it falls back to the untagged colour.
  chipEnv.colorOf = [ab](const QString& tag) {
    return ab ? QColor::fromRgba(ab->getCurrentAbTagColor(tag)) : QColor::fromRgba(kUntaggedColor);
  };
  QPointer<QWidget> self(this);
  chipEnv.pickColor = [self, this](QColor start) -> QCoro::Task<QColor> {
    return pickTagColor(self, start, [this](const QString& k) { return tr(k); });
  };
  for (const QString& name : names) {
    auto* chip = new AddressBookTag(name, &selection_, [this, name] { tapTag(name); }, writable, chipEnv, grid_);
    flow_->addWidget(chip);
  }
}

void AddressBook::tapTag(const QString& name) {
  BaseAb& book = ab_.current();
  // removeAll() returns how many it removed, and 0 means the tag was not selected. With a
  // selected, a tap on a leaves nothing and a tap on b gives a and b.
  if (!book.selectedTags.removeAll(name)) book.selectedTags.append(name);
  emit book.changed();
  // Applies the tap at once. It also clears the pending flag that the signal above has set, so the
  // queued timer does not repeat the work.
  refresh();
}

ToolkitTheme AddressBook::menuTheme() const {
  // The window's theme, as the menus of its tabs and tool bar have it.
  MyTheme* theme = env_.peers.bundle ? env_.peers.bundle->dialogManager().theme() : nullptr;
  return theme ? theme->toolkit() : ToolkitTheme::light();
}

void AddressBook::openTagMenu() {
  TagMenuEnv menuEnv;
  menuEnv.ffi = env_.peers.ffi;
  menuEnv.dialogs.ab = &ab_;
  menuEnv.dialogs.dialogs = &env_.peers.bundle->dialogManager();
  menuEnv.dialogs.translate = [this](const QString& k) { return tr(k); };
  menuEnv.dialogs.toast = env_.toast;
  // Without an opener from the window the console address goes to the system's browser.
  menuEnv.openUrl = env_.openUrl ? env_.openUrl : [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // The right to write is worked out at each opening, so the menu fits the book that is current
  // now.
  const desktop::MenuEntries entries = tagMenuEntries(menuEnv, isWritable(factsOf(ab_)), ab_.legacyMode);
  const desktop::MenuContext context{desktop::MenuStyle::of(menuTheme()), nullptr};
  desktop::MenuConfig config;
  config.accentColor = QColor::fromRgba(kUntaggedColor);
  config.dividerHeight = 3;
  QPointer<AddressBook> self(this);
  auto* route = desktop::showMenu(this, context.style, desktop::buildMenuItems(entries, context, config),
                                  QPointF(mapFromGlobal(menuPosition_.topLeft())), desktop::kMenuDefaultElevation);
  if (route) {
    // A switch moves the model's flags: follow them when the menu closes.
    connect(route, &desktop::PopupMenuRoute::closed, this, [self] {
      if (self) self->scheduleRefresh();
    });
  }
}

// The parent owns the view, as usual in Qt; with a null parent the caller has to delete it.
QWidget* makeAddressBookView(AddressBookEnv env, QWidget* parent) { return new AddressBook(std::move(env), parent); }

}  // namespace kestrine::ui::address_book
