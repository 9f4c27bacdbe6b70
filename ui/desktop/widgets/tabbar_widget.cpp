#include "desktop/widgets/tabbar_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <exception>

#include "utils/launch.h"
#include "utils/option_helpers.h"
#include "utils/state_global.h"
#include "utils/text_helpers.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/remote_page_support.h"
#include "ui_instance.h"
#include "utils/ui_clock.h"

Q_LOGGING_CATEGORY(lcTabBar, "kestrine.ui.tabbar")

namespace kestrine::ui::desktop {

namespace {

constexpr int kTabIconSize = 18;
constexpr int kCloseSlot = 18;
constexpr int kHiddenTabItemHeight = 32;
constexpr QRgb kCloseHover = 0xFFC42B1C;
constexpr std::chrono::milliseconds kWheelDebounce{50};
constexpr std::chrono::milliseconds kFullscreenPoll{30};
constexpr int kFullscreenPolls = 30;
constexpr std::chrono::milliseconds kAfterFullscreen{700};
constexpr std::chrono::seconds kRightMenuLifetime{300};
constexpr int kDragThreshold = 3;

QCoro::Task<void> detach(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qCWarning(lcTabBar).noquote() << e.what();
  }
}

// The tab's close button: an 18-pixel cross with a round highlight, drawn only while asked to.
class TabCloseButton : public QWidget {
 public:
  TabCloseButton(MyTheme& theme, std::function<bool()> shown, std::function<bool()> selected,
                 std::function<void()> onClick)
      : theme_(theme), shown_(std::move(shown)), selected_(std::move(selected)), onClick_(std::move(onClick)) {
    setFixedSize(kCloseSlot, kCloseSlot);  // the slot is reserved even while hidden
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!shown_()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TabbarTheme& t = theme_.tabbar();
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.closeHoverColor);
      p.drawEllipse(rect());
    }
    paintGlyph(p, ActionIcon::Glyph::close, QRectF(rect()).adjusted(4, 4, -4, -4),
               selected_() ? t.selectedIconColor : t.unselectedIconColor);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (shown_() && rect().contains(e->position().toPoint())) onClick_();
  }

 private:
  MyTheme& theme_;
  std::function<bool()> shown_, selected_;
  std::function<void()> onClick_;
};

// An item of the hidden-tabs drop-down: "<n>. <label>", and a close icon at its end while hovered
// when the tab has a close callback (red under the pointer).
class HiddenTabItem : public PopupMenuItem {
 public:
  HiddenTabItem(const MenuStyle& style, const QString& text, std::function<void()> onSelect,
                std::function<void()> onClose)
      : PopupMenuItem(style, makeRow(text), std::move(onSelect), QMarginsF(16, 0, 8, 0), nullptr, true),
        onClose_(std::move(onClose)) {
    setFixedHeight(kHiddenTabItemHeight);
    setMouseTracking(true);
  }
  QRect closeRect() const { return QRect(width() - 8 - 16, (height() - 16) / 2, 16, 16); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    PopupMenuItem::paintEvent(e);
    if (!onClose_ || !hovered()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlyph(p, ActionIcon::Glyph::close, QRectF(closeRect()).adjusted(2, 2, -2, -2),
               onCloseIcon_ ? QColor(Qt::red) : style().text);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const bool on = closeRect().contains(e->position().toPoint());
    if (on != onCloseIcon_) {
      onCloseIcon_ = on;
      update();
    }
    e->ignore();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onClose_ && hovered() && closeRect().contains(e->position().toPoint())) {
      e->accept();
      onClose_();
      if (PopupMenuRoute* route = PopupMenuRoute::of(this)) route->pop();
      return;
    }
    PopupMenuItem::mouseReleaseEvent(e);
  }

 private:
  static QWidget* makeRow(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 24, 0);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("hiddenTabText"));
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
  }
  std::function<void()> onClose_;
  bool onCloseIcon_ = false;
};

}  // namespace

// ---- Glyphs and the action icon --------------------------------------------------------------

void paintGlyph(QPainter& p, ActionIcon::Glyph glyph, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, std::max(1.2, box.width() / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const double r = box.width() / 2;
  switch (glyph) {
    case ActionIcon::Glyph::arrowDown: {
      QPainterPath path;
      path.moveTo(c + QPointF(-r * 0.7, -r * 0.3));
      path.lineTo(c + QPointF(0, r * 0.4));
      path.lineTo(c + QPointF(r * 0.7, -r * 0.3));
      p.drawPath(path);
      break;
    }
    case ActionIcon::Glyph::add:
      p.drawLine(c + QPointF(-r * 0.8, 0), c + QPointF(r * 0.8, 0));
      p.drawLine(c + QPointF(0, -r * 0.8), c + QPointF(0, r * 0.8));
      break;
    case ActionIcon::Glyph::close:
      p.drawLine(c + QPointF(-r * 0.7, -r * 0.7), c + QPointF(r * 0.7, r * 0.7));
      p.drawLine(c + QPointF(r * 0.7, -r * 0.7), c + QPointF(-r * 0.7, r * 0.7));
      break;
    case ActionIcon::Glyph::settings: {
      // A cog: a ring with eight teeth.
      p.drawEllipse(c, r * 0.55, r * 0.55);
      p.drawEllipse(c, r * 0.2, r * 0.2);
      for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        const QPointF dir(std::cos(a), std::sin(a));
        p.drawLine(c + dir * r * 0.6, c + dir * r * 0.95);
      }
      break;
    }
  }
  p.restore();
}

ActionIcon::ActionIcon(MyTheme& theme, Glyph glyph, QString tooltip, std::function<void()> onTap,
                       std::function<void(QPoint)> onTapDown, bool isClose, int iconSize, int boxSize,
                       QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      glyph_(glyph),
      onTap_(std::move(onTap)),
      onTapDown_(std::move(onTapDown)),
      isClose_(isClose),
      iconSize_(iconSize) {
  setFixedSize(boxSize, boxSize);
  setAttribute(Qt::WA_Hover);
  setToolTip(tooltip);
  setToolTipDuration(-1);
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TabbarTheme& t = theme_.tabbar();
  if (hovered_) p.fillRect(rect(), isClose_ ? QColor::fromRgba(kCloseHover) : t.hoverColor);
  QColor color = !onTap_ ? QColor(Qt::gray) : (isClose_ && hovered_ ? QColor(Qt::white) : t.unselectedIconColor);
  const QRectF box(QPointF((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0), QSizeF(iconSize_, iconSize_));
  paintGlyph(p, glyph_, box, color);
}

void ActionIcon::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ActionIcon::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ActionIcon::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !onTap_) return;
  pressed_ = true;
  if (onTapDown_) onTapDown_(e->globalPosition().toPoint());
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const bool was = pressed_;
  pressed_ = false;
  if (was && onTap_ && rect().contains(e->position().toPoint())) onTap_();
}

ActionIcon* makeAddButton(UiInstance& instance, TabWindowHost& host, QWidget* parent) {
  return new ActionIcon(
      instance.theme(), ActionIcon::Glyph::add, translate(instance.ffi(), QStringLiteral("New Connection")),
      [&host] { host.callMainWindow(QStringLiteral("main_window_on_top"), QString()); }, {}, false, 12, 27, parent);
}

// ---- One tab ---------------------------------------------------------------------------------

DesktopTabItem::DesktopTabItem(DesktopTab& bar, int index)
    : QWidget(nullptr), bar_(bar), index_(index), key_(bar.controller().tabs()[index].key) {
  setAttribute(Qt::WA_Hover);
  setObjectName(QStringLiteral("tab:") + key_);
  // The tab paints its own background; its children stay transparent over it.
  setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
  const TabInfo& tab = bar_.controller().tabs()[index];
  const bool mainKind = bar_.controller().tabType() == DesktopTabType::main;
  setFixedHeight(bar_.barHeight());
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 5, 0);
  layout->setSpacing(0);
  const QString text = bar_.shownLabel(tab);
  label_ = new QLabel;
  label_->setTextFormat(Qt::PlainText);
  // Hidden while the tab is partly scrolled away; the tab keeps its width.
  QSizePolicy keep = label_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  label_->setSizePolicy(keep);
  label_->setObjectName(QStringLiteral("tabLabel"));
  QFont font = label_->font();
  font.setPixelSize(13);
  label_->setFont(font);
  label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideRight,
                                                   static_cast<int>(bar_.options().maxLabelWidth)));
  label_->setAlignment(Qt::AlignCenter);
  if (!mainKind) setToolTip(plainToolTip(text));
  if (tab.hasIcons()) {
    icon_ = new QLabel;
    icon_->setTextFormat(Qt::PlainText);
    icon_->setFixedSize(kTabIconSize, kTabIconSize);
  }
  if (bar_.options().tabBuilder) {
    layout->addWidget(bar_.options().tabBuilder(key_, icon_, label_, TabThemeConf{}));
  } else {
    if (icon_) {
      layout->addWidget(icon_);
      layout->addSpacing(5);
    }
    layout->addWidget(label_);
  }
  layout->addSpacing(10);
  close_ = new TabCloseButton(
      bar_.theme(), [this] { return hovered_ && bar_.controller().tabs().value(index_).closable; },
      [this] { return bar_.controller().selected() == index_; }, [this] { bar_.closeTab(index_); });
  close_->setObjectName(QStringLiteral("tabClose"));
  layout->addWidget(close_);
  refresh();
}

void DesktopTabItem::refresh() {
  const TabbarTheme& t = bar_.theme().tabbar();
  const bool selected = bar_.controller().selected() == index_;
  setTextColor(label_, selected ? t.selectedTextColor : t.unselectedTextColor);
  // An item outlives its tab until the strip is rebuilt (after a clear, say).
  if (icon_ && index_ < bar_.controller().length()) {
    const TabInfo& tab = bar_.controller().tabs()[index_];
    const QIcon& icon = selected ? tab.selectedIcon : tab.unselectedIcon;
    QPixmap pm = icon.pixmap(kTabIconSize, kTabIconSize);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), selected ? t.selectedTabIconColor : t.unselectedTabIconColor);
    p.end();
    icon_->setPixmap(pm);
  }
  update();
}

void DesktopTabItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TabbarTheme& t = bar_.theme().tabbar();
  const int selected = bar_.controller().selected();
  if (selected == index_) {
    p.fillRect(rect(), t.selectedTabBackgroundColor);
    if (bar_.options().selectedBorderColor) p.fillRect(QRect(0, height() - 2, width(), 2), *bar_.options().selectedBorderColor);
  }
  if (selected != index_ && selected != index_ + 1) p.fillRect(QRect(width() - 1, 10, 1, height() - 20), t.dividerColor);
}

void DesktopTabItem::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A tab rebuilt under the pointer keeps showing its hover (and its close button).
  hovered_ = rect().contains(mapFromGlobal(QCursor::pos()));
}

void DesktopTabItem::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // A theme switch restyles the window: take the new theme's colours.
  if (e->type() == QEvent::PaletteChange && label_) refresh();
}

void DesktopTabItem::enterEvent(QEnterEvent*) {
  hovered_ = true;
  close_->update();
}

void DesktopTabItem::leaveEvent(QEvent*) {
  hovered_ = false;
  close_->update();
}

void DesktopTabItem::mousePressEvent(QMouseEvent* e) {
  e->accept();  // a tab swallows drags: dragging on a tab never moves the window
  if (e->button() == Qt::RightButton) bar_.showTabMenu(key_, e->globalPosition().toPoint());
}

void DesktopTabItem::mouseMoveEvent(QMouseEvent* e) { e->accept(); }

void DesktopTabItem::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) bar_.selectTab(index_);
}

// ---- The bar ---------------------------------------------------------------------------------

DesktopTab::DesktopTab(DesktopTabController& controller, UiInstance& instance, StateGlobal& state,
                       TabWindowHost& host, utils::UiClock& clock, DesktopTabOptions options, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      instance_(instance),
      state_(state),
      host_(host),
      clock_(clock),
      options_(std::move(options)) {
  try {
    incomingOnly_ = instance_.ffi().bind().isIncomingOnly();
  } catch (const std::exception& e) {
    qCWarning(lcTabBar).noquote() << e.what();
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new QWidget;
  bar_->setObjectName(QStringLiteral("tabBar"));
  bar_->setFixedHeight(barHeight());
  auto* row = new QHBoxLayout(bar_);
  barRow_ = row;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (isMacOS) row->addSpacing(kMacWindowButtonsWidth);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  // A click on a tab leaves the keyboard where it is (the page decides): the strip never takes it.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFixedHeight(barHeight());
  scroll_->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
  stripContent_ = new QWidget;
  stripLayout_ = new QHBoxLayout(stripContent_);
  stripLayout_->setContentsMargins(0, 0, 0, 0);
  stripLayout_->setSpacing(0);
  stripLayout_->setSizeConstraint(QLayout::SetFixedSize);
  scroll_->setWidget(stripContent_);
  // The strip takes the width of its tabs; what is left of the bar stays drag area.
  row->addWidget(scroll_, 1);
  row->addStretch(0);
  row->addSpacing(10);
  dropDown_ = new ActionIcon(
      theme(), ActionIcon::Glyph::arrowDown, QString(),
      [this] { showHiddenTabs(mapFromGlobal(dropDownPress_)); }, [this](QPoint at) { dropDownPress_ = at; });
  dropDown_->setObjectName(QStringLiteral("hiddenTabsButton"));
  row->addWidget(dropDown_);
  if (options_.tail) {
    // Hidden by its owner (a build without settings) it stays so wherever it stands.
    tailWanted_ = !(options_.tail->testAttribute(Qt::WA_WState_ExplicitShowHide) && options_.tail->isHidden());
    row->addWidget(options_.tail);
  }
  column->addWidget(bar_);
  if (controller_.tabType() == DesktopTabType::main || controller_.tabType() == DesktopTabType::install) {
    barDivider_ = new QWidget;
    barDivider_->setFixedHeight(1);
    barDivider_->setAutoFillBackground(true);
    QPalette pal = barDivider_->palette();
    pal.setColor(QPalette::Window, theme().tabbar().dividerColor);
    barDivider_->setPalette(pal);
    column->addWidget(barDivider_);
  }

  pages_ = new QStackedWidget;
  pages_->setObjectName(QStringLiteral("tabPages"));
  if (controller_.tabType() == DesktopTabType::remoteScreen)
    pages_->setStyleSheet(QStringLiteral("QStackedWidget#tabPages { background-color: black; }"));
  pageArea_ = options_.pageViewBuilder ? options_.pageViewBuilder(pages_) : pages_;
  column->addWidget(pageArea_, 1);
  pageArea_->installEventFilter(this);
  connect(pages_, &QStackedWidget::currentChanged, this, [this] { placeFloatingTail(); });

  for (QObject* o : {static_cast<QObject*>(bar_), static_cast<QObject*>(stripContent_),
                     static_cast<QObject*>(scroll_->viewport())})
    o->installEventFilter(this);
  connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { measureVisibility(); });
  connect(&controller_, &DesktopTabController::changed, this, [this] {
    // Tabs are rebuilt only when the list changed; a new selection repaints them.
    QStringList keys;
    for (const TabInfo& t : controller_.tabs()) keys << t.key;
    if (keys != builtKeys_) {
      rebuildStrip();
      syncPages();
    } else {
      for (DesktopTabItem* item : items_) item->refresh();
      // The connection manager's pages follow its tabs on every change.
      if (controller_.tabType() == DesktopTabType::cm) syncPages();
    }
  });
  connect(&controller_, &DesktopTabController::pageSync, this, [this](int index) {
    if (index < controller_.length() && controller_.tabs()[index].page) pages_->setCurrentWidget(controller_.tabs()[index].page);
  });
  connect(&controller_, &DesktopTabController::scrollIntoView, this, [this](int index) {
    if (index < items_.size()) scroll_->ensureWidgetVisible(items_[index], 0, 0);
  });
  connect(&state_, &StateGlobal::fullscreenChanged, this, [this] { placeBar(); });
  // The window's own events keep the window state and its stored frame. The state is the
  // receiver: a window that goes after it (its deactivation as it is destroyed) reaches nothing.
  auto* events = new QtWindowEventSource(this);
  QObject* const stateReceiver = &state_;
  connect(events, &WindowEventSource::maximize, stateReceiver, [this] { onWindowMaximize(); });
  connect(events, &WindowEventSource::restore, stateReceiver, [this] {
    if (state_.maximized()) onWindowUnmaximize();
  });
  connect(events, &WindowEventSource::minimize, stateReceiver, [this] { onWindowMinimize(); });
  connect(events, &WindowEventSource::move, stateReceiver, [this] { onWindowMovedOrResized(); });
  connect(events, &WindowEventSource::resize, stateReceiver, [this] { onWindowMovedOrResized(); });
  connect(events, &WindowEventSource::focus, stateReceiver, [this] { onWindowFocus(true); });
  connect(events, &WindowEventSource::blur, stateReceiver, [this] { onWindowFocus(false); });
  rebuildStrip();
  syncPages();
  constexpr std::chrono::milliseconds kStartCheck{500};
  if (&clock_ == &utils::UiClock::system()) {
    // On the system's time the wait is a timer of the bar's own, which goes with it: nothing is
    // left waiting once the view is gone.
    QTimer::singleShot(kStartCheck, this, [this] { checkMaximizedAtStart(); });
  } else {
    [](QPointer<DesktopTab> self, utils::UiClock& clock, std::chrono::milliseconds delay) -> QCoro::Task<void> {
      auto wait = clock.sleep(delay);
      co_await std::move(wait);
      if (self) self->checkMaximizedAtStart();
    }(this, clock_, kStartCheck);
  }
}

DesktopTab::~DesktopTab() = default;

MyTheme& DesktopTab::theme() { return instance_.theme(); }

bool DesktopTab::isMainKind() const {
  const DesktopTabType t = controller_.tabType();
  return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}

int DesktopTab::barHeight() const {
  const DesktopTabType t = controller_.tabType();
  return t == DesktopTabType::main || t == DesktopTabType::install ? kTabBarHeight - 1 : kTabBarHeight;
}

QWidget* DesktopTab::strip() const { return stripContent_; }

utils::ObservableText& DesktopTab::tablabelGetter(const QString& peerId) {
  utils::ObservableText*& text = labels_[peerId];
  if (!text) {
    QString alias, peer;
    try {
      auto& core = instance_.ffi().bind();
      alias = core.mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
      peer = core.mainGetPeerSync(peerId);
    } catch (const std::exception& e) {
      qCWarning(lcTabBar).noquote() << QStringLiteral("Failed to get hostname:") << e.what();
    }
    text = new utils::ObservableText(desktopTabLabel(peerId, alias, peer), this);
  }
  return *text;
}

QString DesktopTab::shownLabel(const TabInfo& tab) {
  QString text = options_.useLabelGetter ? tablabelGetter(tab.label).value() : tab.label;
  if (controller_.tabType() == DesktopTabType::main && instance_.ffi().isBound()) text = translate(instance_.ffi(), text);
  return text;
}

void DesktopTab::rebuildStrip() {
  for (DesktopTabItem* item : items_) {
    stripLayout_->removeWidget(item);
    item->hide();
    item->deleteLater();
  }
  items_.clear();
  builtKeys_.clear();
  for (const TabInfo& t : controller_.tabs()) builtKeys_ << t.key;
  const DesktopTabType type = controller_.tabType();
  const bool empty = type == DesktopTabType::install || (type == DesktopTabType::main && controller_.length() == 1);
  if (!empty) {
    for (int i = 0; i < controller_.length(); ++i) {
      auto* item = new DesktopTabItem(*this, i);
      stripLayout_->addWidget(item);
      items_.append(item);
    }
  }
  stripContent_->adjustSize();
  scroll_->setMaximumWidth(std::max(0, stripContent_->sizeHint().width()));
  measureVisibility();
  refreshDropDown();
  stripEmpty_ = empty;
  placeBar();
}

QSize DesktopTab::minimumSizeHint() const {
  QSize size = QWidget::minimumSizeHint();
  if (!barShown() && state_.showTabBar() && size.isValid())
    size.rheight() += bar_->height() + (barDivider_ ? barDivider_->height() : 0);
  return size;
}

bool DesktopTab::barShown() const { return state_.showTabBar() && !(options_.systemTitleBar && stripEmpty_); }

void DesktopTab::placeBar() {
  const bool shown = barShown();
  bar_->setVisible(shown);
  if (barDivider_) barDivider_->setVisible(shown);
  QWidget* tail = options_.tail;
  if (!tail) return;
  const bool floating = !shown && state_.showTabBar();
  if (floating && tail->parentWidget() != pageArea_) {
    tail->setParent(pageArea_);
  } else if (!floating && tail->parentWidget() != bar_) {
    barRow_->addWidget(tail);
  }
  tail->setVisible(tailWanted_);
  if (floating) placeFloatingTail();
}

void DesktopTab::placeFloatingTail() {
  QWidget* tail = options_.tail;
  if (!tail || tail->parentWidget() != pageArea_) return;
  // Where it stood in the bar: at the right end, clear of the edge.
  tail->move(pageArea_->width() - tail->width() - 4, 4);
  tail->raise();
}

void DesktopTab::syncPages() {
  QList<QWidget*> wanted;
  for (const TabInfo& tab : controller_.tabs()) {
    if (tab.page) wanted.append(tab.page);
  }
  for (const QPointer<QWidget>& page : shownPages_) {
    if (page && !wanted.contains(page.data())) {
      pages_->removeWidget(page);
      page->hide();
      page->deleteLater();  // a closed tab's page goes with it
    }
  }
  shownPages_.clear();
  for (QWidget* page : wanted) {
    if (pages_->indexOf(page) < 0) pages_->addWidget(page);
    shownPages_.append(page);
  }
}

void DesktopTab::measureVisibility() {
  QWidget* viewport = scroll_->viewport();
  const QRect view = viewport->rect();
  for (DesktopTabItem* item : items_) {
    const QRect inView = item->geometry().translated(stripContent_->pos());
    if (inView.width() <= 0) continue;
    const double fraction = double(inView.intersected(view).width()) / inView.width();
    // A tab scrolled partly out of the strip shows no piece of its label: a few cut letters beside the
    // window buttons read as a glyph of their own.
    if (QLabel* label = item->label()) label->setVisible(view.contains(inView));
    onVisibility(item->key(), fraction);
  }
}

void DesktopTab::onVisibility(const QString& key, double fraction) {
  const QStringList before = invisibleTabKeys_;
  if (fraction >= kInvisibleFraction) {
    invisibleTabKeys_.removeAll(key);
  } else {
    if (!invisibleTabKeys_.contains(key)) invisibleTabKeys_.append(key);
    invisibleTabKeys_.removeIf([this](const QString& k) { return controller_.indexOf(k) < 0; });
  }
  if (before != invisibleTabKeys_) {
    refreshDropDown();
    emit invisibleTabKeysChanged();
  }
}

bool DesktopTab::dropDownShown() const {
  const DesktopTabType t = controller_.tabType();
  const bool kind = t == DesktopTabType::remoteScreen || t == DesktopTabType::fileTransfer ||
                    t == DesktopTabType::viewCamera || t == DesktopTabType::portForward || t == DesktopTabType::cm;
  if (controller_.length() <= 1 || !kind) return false;
  return std::any_of(invisibleTabKeys_.begin(), invisibleTabKeys_.end(),
                     [this](const QString& k) { return controller_.indexOf(k) >= 0; });
}

void DesktopTab::refreshDropDown() {
  // Mostly asked while the bar lays itself out (the strip was resized): shown or hidden in the
  // middle of that pass, the button would keep a place given without it, on top of the tail.
  QMetaObject::invokeMethod(this, [this] { dropDown_->setVisible(dropDownShown()); }, Qt::QueuedConnection);
}

QString DesktopTab::hiddenTabText(const QString& key) {
  const int index = controller_.indexOf(key);
  if (index < 0) return key;
  const QString label = options_.useLabelGetter ? tablabelGetter(key).value() : controller_.tabs()[index].label;
  return QStringLiteral("%1. %2").arg(index + 1).arg(label);
}

PopupMenuRoute* DesktopTab::showHiddenTabs(const QPoint& at) {
  const MenuStyle style = MenuStyle::of(theme().toolkit());
  QList<QWidget*> items;
  for (const TabInfo& tab : controller_.tabs()) {
    if (!invisibleTabKeys_.contains(tab.key)) continue;
    const QString key = tab.key;
    items << new HiddenTabItem(style, hiddenTabText(key), [this, key] { controller_.jumpToByKey(key); },
                               tab.onClose);
  }
  return showMenu(this, style, items, at);
}

void DesktopTab::selectTab(int index) {
  if (index < 0 || index >= controller_.length()) return;
  const std::function<void()> onTap = controller_.tabs()[index].onTap;
  controller_.jumpTo(index);
  // The clicked page shows at once rather than with the later sync: keys typed right after the
  // click reach it, not the page going away.
  if (index < controller_.length() && controller_.tabs()[index].page)
    pages_->setCurrentWidget(controller_.tabs()[index].page);
  if (onTap) onTap();
}

void DesktopTab::closeTab(int index) {
  if (index < 0 || index >= controller_.length()) return;
  const std::function<void()> onClose = controller_.tabs()[index].onClose;
  if (onClose)
    onClose();
  else
    controller_.remove(index);
}

void DesktopTab::showTabMenu(const QString& key, const QPoint& globalPos) {
  if (!options_.tabMenuBuilder) return;
  QWidget* menu = options_.tabMenuBuilder(key);
  if (!menu) return;
  QWidget* window = this->window();
  const QPoint at = window->mapFromGlobal(globalPos);
  // Prefer opening up and to the right of the pointer.
  const QSize hint = menu->sizeHint();
  const QPoint corner(at.x(), at.y() - hint.height() >= 0 ? at.y() - hint.height() : at.y());
  auto* route = new PopupMenuRoute(this, menu, MenuAnchor::atPoint(corner, window->size()));
  [](QPointer<PopupMenuRoute> route, utils::UiClock& clock) -> QCoro::Task<void> {
    auto wait = clock.sleep(kRightMenuLifetime);
    co_await std::move(wait);
    if (route) route->pop();
  }(route, clock_);
}

// ---- The drag area ---------------------------------------------------------------------------

void DesktopTab::onDragAreaClick() {
  if (!options_.showMaximize) return;
  if (incomingOnly_ && controller_.selected() == 0) return;  // the incoming-only home tab
  // One value per UI instance, shared by all its tab bars.
  const char* kName = "kestrine.lastTabBarClickMs";
  const qint64 now = clock_.nowMs();
  const qint64 last = instance_.property(kName).value<qint64>();
  instance_.setProperty(kName, QVariant::fromValue<qint64>(now));
  int interval = 500;
  try {
    interval = instance_.ffi().bind().getDoubleClickTime();
  } catch (const std::exception& e) {
    qCWarning(lcTabBar).noquote() << e.what();
  }
  if (last > 0 && now - last < interval) state_.setMaximized(toggleMaximize());
}

bool DesktopTab::toggleMaximize() {
  if (host_.isMaximized()) {
    host_.unmaximize();
    return false;
  }
  host_.maximize();
  return true;
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pageArea_) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) placeFloatingTail();
    return QWidget::eventFilter(watched, event);
  }
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = scroll_->horizontalScrollBar();
    if (bar->maximum() > 0) {
      const double dy = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() / 6.0 : -wheel->pixelDelta().y();
      const int generation = ++wheelGeneration_;
      [](QPointer<DesktopTab> self, QPointer<QScrollBar> bar, utils::UiClock& clock, int generation,
         double dy) -> QCoro::Task<void> {
        auto wait = clock.sleep(kWheelDebounce);
        co_await std::move(wait);
        if (!self || !bar || self->wheelGeneration_ != generation) co_return;
        auto* anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::InOutQuad);
        anim->setEndValue(std::clamp(static_cast<int>(std::lround(bar->value() + 2.5 * dy)), 0, bar->maximum()));
        anim->start(QAbstractAnimation::DeleteWhenStopped);
      }(this, bar, clock_, generation, dy);
    }
    return true;
  }
  if (watched == bar_ && event->type() == QEvent::Paint) {
    // The bar stands apart from the page on the theme's card colour.
    QPainter p(bar_);
    p.fillRect(bar_->rect(), theme().toolkit().card);
  }
  if (watched == stripContent_ && event->type() == QEvent::Resize) scroll_->setMaximumWidth(stripContent_->width());
  if ((watched == stripContent_ || watched == scroll_->viewport()) && event->type() == QEvent::Resize) {
    // A narrower window (or wider tabs) must not push the selected tab out of sight. Queued: the
    // scroll area sets its new range only after this event.
    QMetaObject::invokeMethod(
        this,
        [this] {
          const int selected = controller_.selected();
          if (selected >= 0 && selected < items_.size()) scroll_->ensureWidgetVisible(items_[selected], 0, 0);
        },
        Qt::QueuedConnection);
  }
  if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) measureVisibility();
  const bool dragArea = watched == bar_ || watched == stripContent_ || watched == scroll_->viewport();
  if (!dragArea) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      pressPos_ = e->globalPosition().toPoint();
      dragging_ = false;
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if ((e->buttons() & Qt::LeftButton) && !dragging_ &&
          (e->globalPosition().toPoint() - pressPos_).manhattanLength() >= kDragThreshold) {
        dragging_ = true;
        host_.startDragging();
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      if (dragging_) {
        dragging_ = false;
        if (isMacOS) host_.setMovable(false);
      } else {
        onDragAreaClick();
      }
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Window events and the close sequence ----------------------------------------------------

QCoro::Task<void> DesktopTab::saveFrame(bool flush) {
  try {
    auto save = host_.saveFrame(flush);
    co_await std::move(save);
  } catch (const std::exception& e) {
    qCWarning(lcTabBar).noquote() << QStringLiteral("Error saving window position: ") + QString::fromUtf8(e.what());
  }
}

void DesktopTab::checkMaximizedAtStart() {
  const bool maximized = host_.isMaximized();
  if (!isMainKind()) qCDebug(lcTabBar).noquote() << "isMaximized " << maximized;
  if (maximized != state_.maximized()) {
    state_.setMaximized(maximized);
    update();
  }
}

void DesktopTab::onWindowMaximize() {
  state_.minimized = false;
  state_.setMaximized(true);
  detach(saveFrame(false));
  update();
}

void DesktopTab::onWindowUnmaximize() {
  state_.minimized = false;
  state_.setMaximized(false);
  detach(saveFrame(false));
  update();
}

void DesktopTab::onWindowMinimize() {
  state_.minimized = true;
  state_.setMaximized(false);
}

void DesktopTab::onWindowMovedOrResized() { detach(saveFrame(false)); }

void DesktopTab::onWindowFocus(bool focused) { state_.setFocused(focused); }

QCoro::Task<void> DesktopTab::waitFullscreenExit() {
  QPointer<DesktopTab> self(this);
  utils::UiClock& clock = clock_;
  for (int poll = 0; poll < kFullscreenPolls; ++poll) {
    auto wait = clock.sleep(kFullscreenPoll);
    co_await std::move(wait);
    if (!self) co_return;  // the view went away: its polling ends with it
    if (!host_.isFullscreen()) break;
  }
  auto settle = clock.sleep(kAfterFullscreen);
  co_await std::move(settle);
}

QCoro::Task<void> DesktopTab::onWindowClose(bool ask) {
  QPointer<DesktopTab> self(this);
  auto save = saveFrame(true);
  co_await std::move(save);
  if (!self) co_return;
  if (isMainKind()) {
    if (host_.isActiveWindow(0)) host_.unregisterActiveWindow(0);
    if (isMacOS && host_.isFullscreen()) {
      host_.setFullscreen(false);
      auto wait = waitFullscreenExit();
      co_await std::move(wait);
      if (!self) co_return;
    }
    host_.hide();
    co_return;
  }
  if (options_.onWindowCloseButton) {
    auto asked = options_.onWindowCloseButton(ask);
    const std::optional<bool> answer = co_await std::move(asked);
    if (!self) co_return;
    if (answer && !*answer) co_return;
  }
  if (host_.isFullscreen()) {
    state_.setFullscreen(false, false);
    host_.setFullscreen(false);
    auto wait = waitFullscreenExit();
    co_await std::move(wait);
    if (!self) co_return;
  }
  if (controller_.length() > 0) {
    qCDebug(lcTabBar) << "close not empty multiwindow from taskbar";
    controller_.clear();
  }
  host_.hide();
  host_.callMainWindow(QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), host_.windowId()}});
}

// ---- Close confirmation ----------------------------------------------------------------------

QCoro::Task<bool> closeConfirmDialog(UiInstance& instance, QWidget* parent) {
  PlatformFFI& ffi = instance.ffi();
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("closeConfirmDialog"));
  dialog->setWindowTitle(translate(ffi, QStringLiteral("Warning")));
  dialog->setMaximumWidth(500);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);
  auto* title = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
  auto* titleText = new QLabel(translate(ffi, QStringLiteral("Warning")));
  titleText->setTextFormat(Qt::PlainText);
  titleText->setProperty("textStyle", QStringLiteral("titleLarge"));
  title->addWidget(icon);
  title->addSpacing(8);
  title->addWidget(titleText);
  title->addStretch(1);
  column->addLayout(title);
  auto* question = new QLabel(translate(ffi, QStringLiteral("Disconnect all devices?")));
  question->setTextFormat(Qt::PlainText);
  column->addWidget(question);
  auto* confirm = new QCheckBox(translate(ffi, QStringLiteral("Confirm before closing multiple tabs")));
  confirm->setObjectName(QStringLiteral("confirmCheckBox"));
  confirm->setChecked(true);
  column->addWidget(confirm);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(translate(ffi, QStringLiteral("Cancel")));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setFlat(true);
  cancel->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 4px; padding: 4px 16px; }"));
  auto* ok = new QPushButton(translate(ffi, QStringLiteral("OK")));
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);  // Enter
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);  // also Escape
  auto keepAsking = std::make_shared<bool>(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog = dialog.data(), confirm, keepAsking] {
    *keepAsking = confirm->isChecked();
    dialog->accept();
  });
  if (parent) instance.theme().attach(dialog);
  dialog->open();
  auto finished = qCoro(dialog.data(), &QDialog::finished);
  // Deleted only once the answer is read: a dialog deleted on close drops the queued answer.
  const int result = co_await std::move(finished);
  if (dialog) dialog->deleteLater();
  if (result != QDialog::Accepted) co_return false;
  auto store = instance.options().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), *keepAsking);
  co_await std::move(store);
  co_return true;
}

}  // namespace kestrine::ui::desktop
