#include "desktop/pages/file_manager_view.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/widgets/dialog/file_transfer_dialogs.h"
#include "desktop/widgets/button.h"
#include "desktop/widgets/list_search_action_listener.h"
#include "common/widgets/menu_button.h"
#include "models/file_fetcher.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "utils/native_model.h"
#include "common/widgets/brand_views.h"
#include "common/widgets/address_book/hover_tip.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::desktop {

namespace {

constexpr int kIconSize = 18;
const QColor kSelectedRow(0x00, 0x71, 0xFF, 0x38);

QByteArray asset(const QString& name) {
  QFile f(QStringLiteral(":/assets/") + name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QCoro::Task<QString> sidePlatform(QPointer<model::FFI> bundle, bool isRemote) {
  if (!bundle) co_return QString();
  try {
    auto platformRead = bundle->platform().bind().sessionGetPlatform(bundle->sessionId, isRemote);
    co_return co_await std::move(platformRead);
  } catch (const std::exception& e) {
    qWarning() << "session_get_platform failed:" << e.what();
    co_return QString();
  }
}

QCoro::Task<FileDirectory> sideRead(QPointer<model::FFI> bundle, QString path, bool isLocal, bool showHidden) {
  if (!bundle) throw FileReadError("The session is closed");
  auto read = bundle->fileModel().fileFetcher().fetchDirectory(path, isLocal, showHidden);
  co_return co_await std::move(read);
}

// Rows paint themselves from the view's widths, selection and menu target; the list model holds
// only the shown entries, so a large directory costs the visible rows alone.
class FileRowDelegate : public QStyledItemDelegate {
 public:
  explicit FileRowDelegate(FileManagerView& view) : QStyledItemDelegate(&view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, kFileRowHeight}; }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& shown = view_.listModel().entries();
    if (index.row() < 0 || index.row() >= shown.size()) return;
    const EntryPtr& e = shown[index.row()];
    const QRect r = option.rect;
    p->save();
    if (view_.selectedItems().items().contains(e)) p->fillRect(r, kSelectedRow);
    if (view_.menuTarget() == e) {
      p->setPen(QPen(view_.env().theme.accent, 1));
      p->drawRect(r.adjusted(0, 0, -1, -1));
    }
    const auto& w = view_.widths();
    const int nameW = static_cast<int>(w.name), modW = static_cast<int>(w.modified);
    const QRect nameCell(r.left(), r.top(), nameW, r.height());
    const QRect modCell(nameCell.right() + 1, r.top(), modW, r.height());
    const QRect sizeCell(modCell.right() + 1, r.top(), std::max(0, r.right() - modCell.right()), r.height());
    QPixmap icon;
    if (e->isDrive())
      icon = QPixmap::fromImage(utils::iconHardDrive().scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
      icon = svgColor(asset(e->isFolder() ? QStringLiteral("folder.svg") : QStringLiteral("file.svg")),
                      QSize(kIconSize, kIconSize), std::nullopt);
    p->drawPixmap(nameCell.left() + 4, r.top() + (r.height() - kIconSize) / 2, icon);
    p->setPen(view_.env().theme.text);
    p->setFont(option.font);
    const QFontMetrics fm(option.font);
    auto text = [&](const QRect& cell, const QString& s) {
      p->drawText(cell, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                  fm.elidedText(s, Qt::ElideRight, std::max(0, cell.width() - 4)));
    };
    text(nameCell.adjusted(kIconSize + 10, 0, 0, 0), displayName(e->name));
    // The spaces after the date are room, not text: they never make the date elide.
    text(modCell.adjusted(2, 0, 0, 0), modifiedText(*e).trimmed());
    text(sizeCell.adjusted(2, 0, 0, 0), sizeText(*e));
    p->restore();
  }

 private:
  FileManagerView& view_;
};

}  // namespace

double modifiedColumnWidth(const QFont& font) {
  // A date of the widest digits, with the cell's insets and a little room after it.
  return QFontMetrics(font).horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 2 + 4 + 8;
}

FileManagerViewEnv fileManagerViewEnv(QPointer<model::FFI> bundle, FileController& controller) {
  FileManagerViewEnv env;
  const bool isLocal = controller.isLocal;
  QPointer<FileController> side(&controller);
  env.platform = [bundle, isLocal]() { return sidePlatform(bundle, !isLocal); };
  env.doubleClickTime = [bundle]() { return bundle ? bundle->platform().bind().getDoubleClickTime() : 500; };
  env.peerAllowsRename = [bundle]() {
    return bundle && versionCmp(bundle->platform(), bundle->ffiModel().pi().version, QStringLiteral("1.3.0")) >= 0;
  };
  env.createFolder = [bundle, side]() {
    if (!bundle || !side) return;
    auto shown = dialog::showCreateFolderDialog(bundle->dialogManager(), side);
    (void)shown;
  };
  auto tag = std::make_shared<QString>();
  env.showLoading = [bundle, tag](QString text) {
    if (bundle) *tag = bundle->dialogManager().showLoading(text);
  };
  env.closeLoading = [bundle, tag]() {
    if (bundle && !tag->isEmpty()) bundle->dialogManager().dismissByTag(*tag);
    tag->clear();
  };
  env.fetchDirectory = [bundle](QString path, bool local, bool showHidden) {
    return sideRead(bundle, std::move(path), local, showHidden);
  };
  env.translate = [bundle](const QString& key) { return bundle ? translate(bundle->platform(), key) : key; };
  if (bundle) env.clock = &bundle->clock();
  return env;
}

// ---- list model ---------------------------------------------------------------------------------

void FileListModel::setEntries(QList<EntryPtr> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const Entry& e = *entries_[index.row()];
  if (role == Qt::DisplayRole) return displayName(e.name);
  if (role == Qt::SizeHintRole) return QSize(0, kFileRowHeight);
  return {};
}

// ---- rows -----------------------------------------------------------------------------------------

FileListWidget::FileListWidget(FileManagerView& view, QWidget* parent) : QListView(parent), view_(view) {
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
}

void FileListWidget::mousePressEvent(QMouseEvent* event) {
  // Taps are handled on release; the list's own current-item handling stays off.
  event->accept();
}

void FileListWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  event->accept();
  if (!index.isValid()) return;
  if (event->button() == Qt::LeftButton) view_.onRowTapped(index.row(), event->modifiers());
  if (event->button() == Qt::RightButton) view_.onRowMenu(index.row(), event->globalPosition().toPoint());
}

void FileListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double-click; its release is the tap that the view times itself.
  event->accept();
}

void FileListWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void FileListWidget::keyPressEvent(QKeyEvent* event) {
  if (view_._onFileListKeyEvent(event)) {
    event->accept();
    return;
  }
  event->ignore();
}


QString FileListWidget::tooltipAt(QPoint at) const {
  const QModelIndex index = indexAt(at);
  const auto& shown = view_.listModel().entries();
  if (!index.isValid() || index.row() >= shown.size()) return {};
  const Entry& e = *shown[index.row()];
  const double x = at.x();
  const auto& w = view_.widths();
  const QString tip = x < w.name ? e.name : x < w.name + w.modified ? modifiedText(e) : sizeText(e);
  if (tip.trimmed().isEmpty()) return {};
  // A name is plain text, never markup, and keeps its spaces.
  return plainToolTip(tip);
}

// ---- header ---------------------------------------------------------------------------------------

FileListHeader::FileListHeader(FileManagerView& view, QWidget* parent) : QWidget(parent), view_(view) {
  setFixedHeight(kFileHeaderHeight);
  first_ = new DraggableDivider([this](double dx) { view_.onColumnDrag(0, dx); }, QMarginsF(1, 4, 1, 4), this);
  second_ = new DraggableDivider([this](double dx) { view_.onColumnDrag(1, dx); }, QMarginsF(1, 4, 1, 4), this);
}

void FileListHeader::relayout() {
  const auto& w = view_.widths();
  first_->setGeometry(static_cast<int>(w.name) - 2, 0, 4, height());
  second_->setGeometry(static_cast<int>(w.name + w.modified) - 2, 0, 4, height());
  update();
}

void FileListHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void FileListHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& w = view_.widths();
  const FileController& c = view_.controller();
  struct Col {
    SortBy by;
    int left, width;
  };
  const int nameW = static_cast<int>(w.name), modW = static_cast<int>(w.modified);
  const Col cols[] = {{SortBy::name, 0, nameW},
                      {SortBy::modified, nameW, modW},
                      {SortBy::size, nameW + modW, std::max(0, width() - nameW - modW)}};
  const QFontMetrics fm(font());
  p.setPen(view_.env().theme.text);
  for (const auto& col : cols) {
    const bool sorted = c.sortBy == col.by;
    const int arrow = sorted ? 14 : 0;
    const QRect textRect(col.left + 4, 0, std::max(0, col.width - 8 - arrow), height());
    const QString title = view_.env().translate ? view_.env().translate(sortByText(col.by)) : sortByText(col.by);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(title, Qt::ElideRight, textRect.width()));
    if (sorted) {
      // Up while ascending, down otherwise.
      const int cx = col.left + col.width - 12, cy = height() / 2;
      QPolygon tri;
      if (c.sortAscending)
        tri << QPoint(cx - 4, cy + 2) << QPoint(cx + 4, cy + 2) << QPoint(cx, cy - 3);
      else
        tri << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(view_.env().theme.text);
      p.drawPolygon(tri);
      p.restore();
    }
  }
}

void FileListHeader::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const double x = event->position().x();
  const auto& w = view_.widths();
  view_.onHeaderTapped(x < w.name ? SortBy::name : x < w.name + w.modified ? SortBy::modified : SortBy::size);
}

// ---- the view ------------------------------------------------------------------------------------

QString FileManagerView::tr_(const QString& key) const { return env_.translate ? env_.translate(key) : key; }

QPixmap FileManagerView::icon(const QString& name, int size, std::optional<QColor> color) const {
  return svgColor(asset(name), QSize(size, size), color);
}

MenuButton* FileManagerView::toolButton(const QString& iconName, int quarterTurns, const QString& tooltip,
                                        std::function<void()> onPressed) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  QPixmap pm = icon(iconName, kIconSize, env_.theme.text);
  if (quarterTurns) pm = pm.transformed(QTransform().rotate(90.0 * quarterTurns));
  label->setPixmap(pm);
  auto* b = new MenuButton(std::move(onPressed), env_.theme.card, env_.theme.hover, label, tr_(tooltip),
                           QMarginsF(5, 5, 5, 5));
  b->setObjectName(tooltip);
  return b;
}

FileManagerView::FileManagerView(FileController& controller, FileManagerViewEnv env, QWidget* parent)
    : QWidget(parent), controller_(controller), env_(std::move(env)), model_(this) {
  utils::UiClock& clock = env_.clock ? *env_.clock : utils::UiClock::system();
  const int dbl = env_.doubleClickTime ? env_.doubleClickTime() : 500;
  clicks_ = std::make_unique<DoubleClickMemory>(clock.nowMs(), dbl);
  typed_ = std::make_unique<TimeoutStringBuffer>(clock);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(0);

  // Title row.
  auto* titleRow = new QHBoxLayout;
  badge_ = new QLabel;
  badge_->setTextFormat(Qt::PlainText);
  badge_->setObjectName(QStringLiteral("platformBadge"));
  badge_->setFixedSize(28, 28);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setStyleSheet(QStringLiteral("background:%1;border-radius:6px;").arg(env_.theme.accent.name()));
  auto* spinner = new QProgressBar(badge_);
  spinner->setObjectName(QStringLiteral("platformSpinner"));
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setGeometry(4, 12, 20, 4);
  titleRow->addWidget(badge_);
  titleRow->addSpacing(8);
  title_ = new QLabel(tr_(isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")));
  title_->setTextFormat(Qt::PlainText);
  QFont tf = title_->font();
  tf.setBold(true);
  title_->setFont(tf);
  titleRow->addWidget(title_);
  titleRow->addStretch();
  root->addLayout(titleRow);
  root->addSpacing(8);

  // Navigation row.
  auto* nav = new QHBoxLayout;
  nav->setSpacing(4);
  nav->addWidget(toolButton(QStringLiteral("arrow.svg"), 2, QStringLiteral("Back"), [this] {
    selectedItems().clear();
    controller_.goBack();
  }));
  nav->addWidget(toolButton(QStringLiteral("arrow.svg"), 3, QStringLiteral("Parent directory"), [this] {
    selectedItems().clear();
    controller_.goToParentDirectory();
  }));
  box_ = new QStackedWidget;
  box_->setObjectName(QStringLiteral("locationBox"));
  box_->setFixedHeight(32);
  box_->installEventFilter(this);
  breadRow_ = new QWidget;
  breadRow_->setObjectName(QStringLiteral("breadcrumbs"));
  breadRow_->installEventFilter(this);
  auto* breadLayout = new QHBoxLayout(breadRow_);
  breadLayout->setContentsMargins(0, 0, 0, 0);
  breadScroll_ = new QScrollArea;
  breadScroll_->setFrameShape(QFrame::NoFrame);
  breadScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  breadScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  breadScroll_->setWidgetResizable(true);
  breadScroll_->viewport()->installEventFilter(this);
  auto* items = new QWidget;
  items->installEventFilter(this);
  breadItems_ = new QHBoxLayout(items);
  breadItems_->setContentsMargins(4, 0, 4, 0);
  breadItems_->setSpacing(0);
  breadScroll_->setWidget(items);
  breadLayout->addWidget(breadScroll_, 1);
  auto* arrowDown = new QLabel;
  arrowDown->setTextFormat(Qt::PlainText);
  arrowDown->setPixmap(icon(QStringLiteral("arrow_down.svg"), 20, env_.theme.text));
  auto* rootButton = new MenuButton(
      [this] {
        QPointer<FileManagerView> self(this);
        auto open = [](QPointer<FileManagerView> self) -> QCoro::Task<void> {
          auto menuBuild = self->buildRootMenu();
          QMenu* menu = co_await std::move(menuBuild);
          if (!self || !menu) co_return;
          // Below the breadcrumbs, 1 px under their bottom, as wide as they are.
          menu->setMinimumWidth(self->breadRow_->width());
          QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
          self->openMenu_ = menu;
          menu->popup(self->breadRow_->mapToGlobal(QPoint(0, self->breadRow_->height() + 1)));
        }(self);
        (void)open;
      },
      env_.theme.card, env_.theme.hover, arrowDown, QString(), QMarginsF(3.5, 3.5, 3.5, 3.5));
  rootButton->setObjectName(QStringLiteral("rootMenu"));
  rootButton->setFixedSize(27, 27);
  breadLayout->addWidget(rootButton);
  box_->addWidget(breadRow_);
  auto* fieldBox = new QWidget;
  fieldBox->installEventFilter(this);
  auto* fieldLayout = new QHBoxLayout(fieldBox);
  fieldLayout->setContentsMargins(4, 0, 4, 0);
  searchIcon_ = new QLabel;
  searchIcon_->setTextFormat(Qt::PlainText);
  searchIcon_->installEventFilter(this);
  fieldLayout->addWidget(searchIcon_);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("locationField"));
  field_->installEventFilter(this);
  fieldLayout->addWidget(field_, 1);
  box_->addWidget(fieldBox);
  nav->addWidget(box_, 1);
  searchButton_ = toolButton(QStringLiteral("search.svg"), 0, QStringLiteral("Search"), [this] { onSearchButton(); });
  nav->addWidget(searchButton_);
  nav->addWidget(toolButton(QStringLiteral("refresh.svg"), 0, QStringLiteral("Refresh File"), [this] {
    auto r = controller_.refresh();
    (void)r;
  }));
  root->addLayout(nav);
  root->addSpacing(8);

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (mode_ == LocationStatus::fileSearchBar) onSearchText(text);
  });
  // Enter opens the text as a path in both modes, also in the search field.
  connect(field_, &QLineEdit::returnPressed, this, [this] { openPath(field_->text()); });

  // Action row, mirrored on the remote side so the transfer button faces the other side.
  actionRow_ = new QWidget;
  actionRow_->setObjectName(QStringLiteral("actionRow"));
  auto* actions = new QHBoxLayout(actionRow_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(4);
  QList<QWidget*> tools;
  tools << toolButton(QStringLiteral("home.svg"), 0, QStringLiteral("Home"), [this] { controller_.goToHomeDirectory(); });
  tools << toolButton(QStringLiteral("folder_new.svg"), 0, QStringLiteral("Create Folder"), [this] {
    if (env_.createFolder) env_.createFolder();
  });
  delete_ = toolButton(QStringLiteral("trash.svg"), 0, QStringLiteral("Delete"), [this] { onDelete(); });
  tools << delete_;
  tools << toolButton(QStringLiteral("dots.svg"), 0, QStringLiteral("More"), [this] {
    QMenu* m = buildMoreMenu();
    QObject::connect(m, &QMenu::aboutToHide, m, &QObject::deleteLater);
    m->popup(QCursor::pos());
  });
  transfer_ = new QPushButton(tr_(isLocal() ? QStringLiteral("Send") : QStringLiteral("Receive")));
  transfer_->setObjectName(QStringLiteral("transfer"));
  transfer_->setIconSize(QSize(16, 16));
  // Local: "Send" then an arrow to the right; remote: an arrow to the left then "Receive".
  if (isLocal()) transfer_->setLayoutDirection(Qt::RightToLeft);
  connect(transfer_, &QPushButton::clicked, this, [this] { onTransfer(); });
  if (isLocal()) {
    for (auto* t : tools) actions->addWidget(t);
    actions->addStretch();
    actions->addWidget(transfer_);
  } else {
    actions->addWidget(transfer_);
    actions->addStretch();
    for (auto* t : tools) actions->addWidget(t);
  }
  root->addWidget(actionRow_);
  root->addSpacing(4);

  // The list area: titles over rows, wrapped by type-to-find on the list's focus.
  auto* area = new QWidget;
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  areaLayout->setSpacing(0);
  header_ = new FileListHeader(*this);
  list_ = new FileListWidget(*this);
  list_->setModel(&model_);
  // A cell's whole text shows once the pointer has rested on it for half a second.
  FileListWidget* rows = list_;
  cellTip_ = new address_book::HoverTip(list_->viewport(), kFileCellTipDelay, env_.clock,
                                       [rows](QPoint at) { return rows->tooltipAt(at); });
  list_->setItemDelegate(new FileRowDelegate(*this));
  list_->installEventFilter(this);
  header_->installEventFilter(this);
  areaLayout->addWidget(header_);
  areaLayout->addWidget(list_, 1);
  auto* search = new ListSearchActionListener(
      list_, *typed_, area, [this](const QString& t) { onTypeSearch(t); }, [this](const QString& t) { onTypeNext(t); });
  root->addWidget(search, 1);

  connect(&controller_, &FileController::changed, this, [this] {
    const bool moved = controller_.directory.path != lastPathShown_;
    rebuildList();
    if (moved) {
      lastPathShown_ = controller_.directory.path;
      rebuildBread();
      if (mode_ == LocationStatus::pathLocation) rebuildField();
      breadCrumbScrollToEnd();
    }
  });
  connect(&selectedItems(), &SelectedItems::changed, this, [this] {
    updateSelectionButtons();
    list_->viewport()->update();
  });

  lastPathShown_ = controller_.directory.path;
  rebuildList();
  rebuildBread();
  setLocationStatus(LocationStatus::bread);
  updateSelectionButtons();
  auto p = loadPlatform();
  (void)p;
}

FileManagerView::~FileManagerView() {
  if (openMenu_) openMenu_->close();
}

QCoro::Task<void> FileManagerView::loadPlatform() {
  if (!env_.platform) co_return;
  QPointer<FileManagerView> self(this);
  auto platformRead = env_.platform();
  const QString platform = co_await std::move(platformRead);
  if (!self || platform.isEmpty()) co_return;
  if (auto* spinner = badge_->findChild<QProgressBar*>()) spinner->hide();
  badge_->setPixmap(utils::getPlatformImage(platform, 20));
  badge_->setProperty("platform", platform);
}

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  widths_._handleColumnPorportions(window()->width(), modifiedColumnWidth(list_->font()));
  header_->relayout();
  list_->viewport()->update();
}

bool FileManagerView::eventFilter(QObject* watched, QEvent* event) {
  // Children announce themselves while the view is still being built.
  if (!list_) return QWidget::eventFilter(watched, event);
  const auto type = event->type();
  if ((watched == list_ || watched == header_) && type == QEvent::Enter) {
    // The side under the pointer gets the arrow keys and typed letters.
    list_->setFocus(Qt::MouseFocusReason);
  }
  if (watched == field_ && type == QEvent::FocusOut) onLocationFocusLost();
  if (watched == breadScroll_->viewport() && type == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const int dy = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() : -wheel->pixelDelta().y();
    QScrollBar* bar = breadScroll_->horizontalScrollBar();
    bar->setValue(bar->value() + dy / 4);
    return true;
  }
  if (type == QEvent::MouseButtonRelease && watched != field_ && watched != list_ && watched != header_ &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // A tap on the box outside its buttons and field.
    if (watched == box_ || watched == breadRow_ || watched == breadScroll_->viewport() ||
        watched == breadScroll_->widget() || watched == searchIcon_ || watched == field_->parentWidget()) {
      onLocationBoxTapped();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- list ---------------------------------------------------------------------------------------

QList<EntryPtr> FileManagerView::_filteredEntries() const {
  return filteredEntries(controller_.directory.entries, filter_);
}

void FileManagerView::onSearchText(const QString& text) {
  selectedItems().clear();
  filter_ = text;
  rebuildList();
}

void FileManagerView::rebuildList() {
  builtEntries_ = controller_.directory.entries;
  menuTarget_.reset();
  model_.setEntries(_filteredEntries());
  header_->update();
  // Another row may lie under a resting pointer now (one above it deleted): its tip is its own.
  if (cellTip_) cellTip_->refresh();
}

void FileManagerView::onHeaderTapped(SortBy column) {
  const bool ascending = controller_.sortBy != column ? true : !controller_.sortAscending;
  controller_.changeSortStyle(column, ascending);
}

void FileManagerView::onColumnDrag(int divider, double dx) {
  const bool applied = divider == 0 ? widths_._onDrag(widths_.name, widths_.modified, dx)
                                    : widths_._onDrag(widths_.modified, widths_.size, dx);
  if (!applied) return;
  header_->relayout();
  list_->viewport()->update();
}

void FileManagerView::onRowTapped(int row, Qt::KeyboardModifiers modifiers) {
  const auto& shown = model_.entries();
  if (row < 0 || row >= shown.size()) return;
  list_->setFocus(Qt::MouseFocusReason);
  const EntryPtr entry = shown[row];
  utils::UiClock& clock = env_.clock ? *env_.clock : utils::UiClock::system();
  const int dbl = env_.doubleClickTime ? env_.doubleClickTime() : 500;
  if (clicks_->_checkDoubleClick(entry, clock.nowMs(), dbl)) {
    // The kind is not looked at: a file's path goes to the same open, which fails and keeps the list.
    openPath(entry->path);
    selectedItems().clear();
    return;
  }
  // The Control key on every platform, never Command (which Qt reports as Control on macOS).
#ifdef Q_OS_MACOS
  const Qt::KeyboardModifier control = Qt::MetaModifier;
#else
  const Qt::KeyboardModifier control = Qt::ControlModifier;
#endif
  const ClickModifier m = (modifiers & control) ? ClickModifier::control
                          : (modifiers & Qt::ShiftModifier) ? ClickModifier::shift
                                                             : ClickModifier::none;
  onSelectedChanged(selectedItems(), shown, entry, m);
  list_->viewport()->update();
}

bool FileManagerView::onRowMenu(int row, const QPoint& globalPos) {
  const auto& shown = model_.entries();
  if (row < 0 || row >= shown.size()) return false;
  const EntryPtr entry = shown[row];
  if (entry->isDrive() || !env_.peerAllowsRename || !env_.peerAllowsRename()) return false;
  auto* menu = new QMenu(this);
  QAction* rename = menu->addAction(tr_(QStringLiteral("Rename")));
  QPointer<FileController> side(&controller_);
  const bool local = isLocal();
  connect(rename, &QAction::triggered, this, [side, entry, local] {
    if (!side) return;
    auto r = side->renameAction(entry, local);
    (void)r;
  });
  menuTarget_ = entry;
  list_->viewport()->update();
  connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    menuTarget_.reset();
    list_->viewport()->update();
    menu->deleteLater();
  });
  openMenu_ = menu;
  menu->popup(globalPos);
  return true;
}

// ---- keys ---------------------------------------------------------------------------------------

bool FileManagerView::_onFileListKeyEvent(QKeyEvent* event) {
  if (!list_->hasFocus()) return false;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const bool shift = mods & Qt::ShiftModifier;
  const int n = static_cast<int>(controller_.directory.entries.size());
  switch (event->key()) {
    case Qt::Key_Up: _moveSelectionByKey(-1, shift); return true;
    case Qt::Key_Down: _moveSelectionByKey(1, shift); return true;
    case Qt::Key_Left:
    case Qt::Key_Right: return !shift;
    case Qt::Key_PageUp: _moveSelectionByKey(_pageDelta(false), shift); return true;
    case Qt::Key_PageDown: _moveSelectionByKey(_pageDelta(true), shift); return true;
    case Qt::Key_Home: _moveSelectionByKey(-n, shift); return true;
    case Qt::Key_End: _moveSelectionByKey(n, shift); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (shift) return false;
      _openSelectedDirectory();
      return true;
    default: return false;
  }
}

void FileManagerView::_moveSelectionByKey(int delta, bool extend) {
  const QList<EntryPtr> shown = _filteredEntries();
  const QList<EntryPtr> result = navigateSelection(shown, selectedItems().items(), delta, extend);
  if (result.isEmpty()) return;
  QList<EntryPtr> kept;
  for (const auto& e : result)
    if (!e->isDrive()) kept.append(e);
  selectedItems().selectAll(kept);
  QScrollBar* bar = list_->verticalScrollBar();
  const int p = static_cast<int>(shown.indexOf(result.last()));
  bar->setValue(static_cast<int>(scrollOffsetToShow(p, bar->value(), list_->viewport()->height())));
}

int FileManagerView::_pageDelta(bool down) const {
  return desktop::_pageDelta(_filteredEntries(), controller_.selectedItems().items(), list_->verticalScrollBar()->value(),
                             list_->viewport()->height(), down);
}

void FileManagerView::_openSelectedDirectory() {
  const auto& items = selectedItems().items();
  if (items.size() != 1 || !items.first()->isDirectory()) return;
  openPath(items.first()->path);
  selectedItems().clear();
}

void FileManagerView::_jumpToEntry(const EntryPtr& entry) {
  selectedItems().clear();
  const qsizetype i = builtEntries_.indexOf(entry);
  if (i < 0) return;
  QScrollBar* bar = list_->verticalScrollBar();
  bar->setValue(std::clamp(static_cast<int>(i) * kFileRowHeight, bar->minimum(), bar->maximum()));
  selectedItems().add(entry);
}

void FileManagerView::onTypeSearch(const QString& text) {
  selectedItems().clear();
  for (const auto& e : builtEntries_)
    if (e->name.toLower().startsWith(text)) {
      _jumpToEntry(e);
      return;
    }
}

void FileManagerView::onTypeNext(const QString& text) {
  qsizetype from = 0;
  const auto& sel = selectedItems().items();
  if (!sel.isEmpty()) {
    const qsizetype k = builtEntries_.indexOf(sel.first());
    if (k < 0) return;
    from = k + 1;
  }
  auto find = [&](qsizetype start) -> EntryPtr {
    for (qsizetype i = start; i < builtEntries_.size(); ++i)
      if (builtEntries_[i]->name.toLower().startsWith(text)) return builtEntries_[i];
    return nullptr;
  };
  EntryPtr hit = find(from);
  if (!hit) hit = find(0);
  if (!hit) {
    selectedItems().clear();
    return;
  }
  _jumpToEntry(hit);
}

// ---- path bar -------------------------------------------------------------------------------------

void FileManagerView::openPath(const QString& path) {
  if (env_.openDirectory) {
    env_.openDirectory(path);
    return;
  }
  auto open = controller_.openDirectory(path);
  (void)open;
}

void FileManagerView::setLocationStatus(LocationStatus mode) {
  mode_ = mode;
  box_->setCurrentIndex(mode == LocationStatus::bread ? 0 : 1);
  rebuildField();
  auto* label = searchButton_->findChild<QLabel*>();
  if (mode == LocationStatus::bread) {
    searchButton_->setToolTip(tr_(QStringLiteral("Search")));
    label->setPixmap(icon(QStringLiteral("search.svg"), kIconSize, env_.theme.text));
  } else if (mode == LocationStatus::pathLocation) {
    searchButton_->setToolTip(QString());
    label->setPixmap(icon(QStringLiteral("close.svg"), kIconSize, QColor(0x9E, 0x9E, 0x9E)));
  } else {
    searchButton_->setToolTip(tr_(QStringLiteral("Clear")));
    label->setPixmap(icon(QStringLiteral("close.svg"), kIconSize, env_.theme.text));
  }
  if (mode != LocationStatus::bread) {
    QTimer::singleShot(0, this, [this] {
      if (mode_ != LocationStatus::bread) field_->setFocus(Qt::OtherFocusReason);
    });
  }
}

void FileManagerView::rebuildField() {
  const bool search = mode_ == LocationStatus::fileSearchBar;
  field_->setText(search ? filter_ : controller_.directory.path);
  field_->setCursorPosition(static_cast<int>(field_->text().size()));
  searchIcon_->setPixmap(icon(search ? QStringLiteral("search.svg") : QStringLiteral("folder.svg"), 16,
                              search ? std::optional<QColor>(env_.theme.text) : std::nullopt));
}

void FileManagerView::onLocationBoxTapped() { setLocationStatus(locationBoxTapped(mode_)); }

void FileManagerView::onSearchButton() {
  if (mode_ == LocationStatus::bread) {
    setLocationStatus(LocationStatus::fileSearchBar);
  } else if (mode_ == LocationStatus::fileSearchBar) {
    onSearchText(QString());
    setLocationStatus(LocationStatus::bread);
  }
}

void FileManagerView::onLocationFocusLost() {
  const LocationStatus next = locationFocusLost(mode_);
  if (next != mode_) setLocationStatus(next);
}

void FileManagerView::rebuildBread() {
  while (QLayoutItem* item = breadItems_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto crumbs = getPathBreadCrumbItems(controller_.directory.path, controller_.options.isWindows);
  breadRow_->setVisible(!crumbs.isEmpty());
  for (qsizetype i = 0; i < crumbs.size(); ++i) {
    const auto& c = crumbs[i];
    auto* b = new QToolButton;
    b->setAutoRaise(true);
    b->setObjectName(QStringLiteral("crumb"));
    if (c.thisPC) {
      b->setIcon(icon(QStringLiteral("computer.svg"), 20, env_.theme.text));
      b->setIconSize(QSize(20, 20));
      b->setText(tr_(QStringLiteral("This PC")));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
      b->setText(c.text);
    }
    const QString path = c.path;
    connect(b, &QToolButton::clicked, this, [this, path] { openPath(path); });
    breadItems_->addWidget(b);
    if (i + 1 < crumbs.size()) {
      auto* sep = new QLabel(QStringLiteral("\u203A"));
      sep->setTextFormat(Qt::PlainText);
      sep->setContentsMargins(2, 0, 2, 0);
      breadItems_->addWidget(sep);
    }
  }
  breadItems_->addStretch();
}

void FileManagerView::breadCrumbScrollToEnd() {
  QPointer<QScrollArea> scroller(breadScroll_);
  QTimer::singleShot(200, this, [scroller] {
    if (!scroller) return;
    QScrollBar* bar = scroller->horizontalScrollBar();
    auto* anim = new QPropertyAnimation(bar, "value", bar);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setEndValue(bar->maximum());
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

QCoro::Task<QMenu*> FileManagerView::buildRootMenu() {
  QPointer<FileManagerView> self(this);
  QPointer<QMenu> menu = new QMenu(this);
  const bool windows = controller_.options.isWindows;
  QAction* top = menu->addAction(windows ? tr_(QStringLiteral("This PC")) : QStringLiteral("/"));
  if (windows) top->setIcon(icon(QStringLiteral("computer.svg"), 20, env_.theme.text));
  connect(top, &QAction::triggered, this, [this] { openPath(QStringLiteral("/")); });
  menu->addSeparator();
  if (windows) {
    const bool remote = !isLocal();
    if (remote && env_.showLoading) env_.showLoading(tr_(QStringLiteral("Waiting")));
    auto closeLoading = env_.closeLoading;
    try {
      if (!env_.fetchDirectory) throw FileReadError("no directory reader");
      auto drivesRead = env_.fetchDirectory(QStringLiteral("/"), isLocal(), controller_.options.showHidden);
      const FileDirectory drives = co_await std::move(drivesRead);
      if (self && menu) {
        QPixmap drive = QPixmap::fromImage(utils::iconHardDrive().scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        for (const auto& e : drives.entries) {
          QAction* a = menu->addAction(QIcon(drive), e->name);
          const QString path = e->name + QLatin1Char('\\');
          connect(a, &QAction::triggered, this, [this, path] { openPath(path); });
        }
        menu->addSeparator();
      }
    } catch (const std::exception& e) {
      qWarning().noquote() << "buildBread fetchDirectory err=" + QString::fromUtf8(e.what());
    }
    if (remote && closeLoading) closeLoading();
  }
  if (!self || !menu) co_return nullptr;
  co_return menu.data();
}

// ---- toolbar --------------------------------------------------------------------------------------

void FileManagerView::updateSelectionButtons() {
  const SelectionButtonState st = selectionButtonState(selectedItems());
  delete_->setEnabled(st.enabled);
  transfer_->setEnabled(st.enabled);
  QColor bg = env_.theme.accent;
  if (!st.bright) bg.setAlphaF(0.4);
  const QColor fg = st.bright ? QColor(Qt::white) : QColor(0x9E, 0x9E, 0x9E);
  transfer_->setProperty("bright", st.bright);
  transfer_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:6px;padding:5px 12px;}")
                               .arg(bg.name(QColor::HexArgb), fg.name()));
  QPixmap arrow = icon(QStringLiteral("arrow.svg"), 16, fg);
  if (!isLocal()) arrow = arrow.transformed(QTransform().rotate(180));
  transfer_->setIcon(QIcon(arrow));
}

QMenu* FileManagerView::buildMoreMenu() {
  auto* m = new QMenu(this);
  QAction* hidden = m->addAction(tr_(QStringLiteral("Show Hidden Files")));
  hidden->setCheckable(true);
  hidden->setChecked(controller_.options.showHidden);
  connect(hidden, &QAction::triggered, this, [this] { controller_.toggleShowHidden(); });
  // Every entry of the directory, also those the filter hides, and drives.
  connect(m->addAction(tr_(QStringLiteral("Select All"))), &QAction::triggered, this, [this] {
    selectedItems().selectAll(controller_.directory.entries);
    list_->viewport()->update();
  });
  connect(m->addAction(tr_(QStringLiteral("Unselect All"))), &QAction::triggered, this,
          [this] { selectedItems().clear(); });
  return m;
}

void FileManagerView::onDelete() {
  if (!selectedItems().valid()) return;
  auto run = [](QPointer<FileController> side) -> QCoro::Task<void> {
    auto removal = side->removeAction(side->selectedItems());
    co_await std::move(removal);
    if (side) side->selectedItems().clear();
  }(QPointer<FileController>(&controller_));
  (void)run;
}

void FileManagerView::onTransfer() {
  if (!selectedItems().valid()) return;
  auto run = [](QPointer<FileController> side) -> QCoro::Task<void> {
    auto sending = side->sendFiles(side->selectedItems(), side->otherSideDirectoryData());
    co_await std::move(sending);
    if (side) side->selectedItems().clear();
  }(QPointer<FileController>(&controller_));
  (void)run;
}

}  // namespace kestrine::ui::desktop
