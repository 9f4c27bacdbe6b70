#include "common/widgets/material_mod_popup_menu.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <exception>

#include "utils/ui_clock.h"

Q_LOGGING_CATEGORY(lcMenu, "kestrine.ui.menu")

namespace kestrine::ui::desktop {

namespace {

constexpr int kEntryHeight = 20;
// Lines the submenu arrow up with the switches' check boxes: (tap target 40 on the desktop, less
// the compact density's 8, less the icon size 24) / 2.
constexpr double kSubmenuArrowEndPadding = (40.0 - 8.0 - 24.0) / 2;

void applyStyle(QWidget* w, const MenuTextStyle& style) {
  w->setFont(style.font);
  setTextColor(w, style.color);
}

QCoro::Task<void> runSetOption(std::shared_ptr<MenuEntrySwitchBase> entry, bool value) {
  try {
    auto write = entry->setOption(value);
    co_await std::move(write);
  } catch (const std::exception& e) {
    qCDebug(lcMenu).noquote() << "menu switch write failed:" << e.what();
  }
}

// The item of a button or switch entry: no padding, no tap of its own. Activating the item itself
// (a click on a disabled entry) closes the submenu chain or the route without running anything.
class MenuEntryButtonItem : public PopupMenuItem {
 public:
  MenuEntryButtonItem(const MenuContext& context, QWidget* content)
      : PopupMenuItem(context.style, content, {}, QMarginsF(), nullptr, true) {
    // Focus traversal skips the item; it still takes focus from a click.
    setFocusPolicy(Qt::ClickFocus);
  }
  void handleTap() override {
    if (PopupMenuOverlay::dismiss(this)) return;
    PopupMenuItem::handleTap();
  }
};

// A flat text button over the entry's content, as wide as the item so the whole row answers a
// click: it handles the press only while `pressEnabled` answers true; otherwise the press reaches
// the item around it.
class EntryButton : public QWidget {
 public:
  EntryButton(std::function<bool()> pressEnabled, std::function<void(const QWidget*)> onPressed,
              std::optional<double> width)
      : pressEnabled_(std::move(pressEnabled)), onPressed_(std::move(onPressed)) {
    setFixedHeight(kEntryHeight);
    if (width)
      setFixedWidth(static_cast<int>(std::lround(*width)));
    else
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !pressEnabled_()) return event->ignore();
    pressed_ = true;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!pressed_) return event->ignore();
    pressed_ = false;
    event->accept();
    if (rect().contains(event->position().toPoint()) && pressEnabled_()) onPressed_(this);
  }

 private:
  std::function<bool()> pressEnabled_;
  std::function<void(const QWidget*)> onPressed_;
  bool pressed_ = false;
};

// The submenu's right arrow, scaled.
class ArrowIcon : public QWidget {
 public:
  explicit ArrowIcon(double scale) : scale_(scale) {
    const int side = static_cast<int>(std::lround(24 * scale_));
    setFixedSize(side, std::min(side, kEntryHeight));
  }
  void setColor(const QColor& c) {
    color_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = 24 * scale_;
    const QPointF c(width() / 2.0, height() / 2.0);
    QPainterPath path;
    path.moveTo(c + QPointF(-0.09 * s, -0.21 * s));
    path.lineTo(c + QPointF(0.12 * s, 0));
    path.lineTo(c + QPointF(-0.09 * s, 0.21 * s));
    p.setPen(QPen(color_, std::max(1.5, 0.09 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
  }

 private:
  double scale_;
  QColor color_;
};

}  // namespace

MenuTextStyle MenuEntryBase::enabledStyle(const MenuContext& context) {
  return {context.style.text, context.style.font};
}

MenuTextStyle MenuEntryBase::disabledStyle(const MenuContext& context) {
  return {context.style.disabledText, context.style.font};
}

utils::ObservableFlag& MenuEntryBase::ensureEnabled() {
  if (!enabled) enabled = std::make_shared<utils::ObservableFlag>(true);
  return *enabled;
}

void MenuEntryBase::tryPop(const QWidget* context) {
  if (!dismissOnClicked) return;
  PopupMenuRoute* route = PopupMenuRoute::of(context);
  if (!route || !route->canPop()) return;
  if (!PopupMenuOverlay::dismiss(context)) route->pop();
  if (onDismissed) onDismissed();
}

QList<QWidget*> buildMenuItems(const MenuEntries& entries, const MenuContext& context, const MenuConfig& config) {
  QList<QWidget*> items;
  for (const auto& entry : entries) items.append(entry->build(context, config));
  return items;
}

QList<QWidget*> MenuEntryDivider::build(const MenuContext& context, const MenuConfig& config) {
  return {new PopupMenuDivider(context.style, config.dividerHeight)};
}

// ---- Button ----------------------------------------------------------------------------------

QList<QWidget*> MenuEntryButton::build(const MenuContext& context, const MenuConfig& config) {
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  std::shared_ptr<utils::ObservableFlag> flag = (ensureEnabled(), enabled);
  auto* button = new EntryButton([flag] { return flag->value(); },
                                 [self](const QWidget* at) { self->click(at); }, config.itemWidth);
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(padding.value_or(QMarginsF()).toMargins());
  layout->setSpacing(0);
  const MenuTextStyle on = enabledStyle(context), off = disabledStyle(context);
  auto rebuild = [self, layout, flag, on, off] {
    while (QLayoutItem* old = layout->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    const MenuTextStyle& style = flag->value() ? on : off;
    QWidget* label = self->labelBuilder ? self->labelBuilder(style) : nullptr;
    if (!label) {
      auto* plain = new QLabel;
      plain->setTextFormat(Qt::PlainText);
      label = plain;
    }
    applyStyle(label, style);
    layout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addStretch(1);
  };
  rebuild();
  QObject::connect(flag.get(), &utils::ObservableFlag::changed, button, rebuild);
  return {new MenuEntryButtonItem(context, button)};
}

void MenuEntryButton::click(const QWidget* context) {
  auto keep = shared_from_this();  // the action may drop the menu and its entries
  tryPop(context);
  if (action) action();
}

// ---- Switches --------------------------------------------------------------------------------

QList<QWidget*> MenuEntrySwitchBase::build(const MenuContext& context, const MenuConfig& config) {
  if (!labelStyle_) labelStyle_ = std::make_shared<MenuTextStyle>(enabledStyle(context));
  if (!currentValue) currentValue = std::make_shared<utils::ObservableFlag>(false);
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  // The row keeps the press handler it was built with; the check box follows the flag live.
  const bool pressEnabled = isEnabled();
  auto* button = new EntryButton([pressEnabled] { return pressEnabled; },
                                 [self](const QWidget* at) { self->toggle(at); }, config.itemWidth);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(padding.value_or(QMarginsF()).toMargins());
  row->setSpacing(0);
  auto* text = new QLabel(label);
  text->setTextFormat(Qt::PlainText);
  applyStyle(text, *labelStyle_);  // the enabled style also while disabled
  row->addWidget(text, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->addSpacing(16);
  row->addStretch(1);
  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("menuSwitchBox"));
  box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 13px; height: 13px; }"));
  row->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
  auto sync = [self, box] {
    const QSignalBlocker block(box);
    box->setChecked(self->currentValue->value());
    box->setEnabled(self->isEnabled());
  };
  sync();
  QObject::connect(currentValue.get(), &utils::ObservableFlag::changed, box, sync);
  if (enabled) QObject::connect(enabled.get(), &utils::ObservableFlag::changed, box, sync);
  QObject::connect(box, &QCheckBox::clicked, box, [self, box, sync](bool checked) {
    sync();  // the box shows the value once it is written, not the click
    if (self->isEnabled()) self->checkBoxChanged(box, checked);
  });
  return {new MenuEntryButtonItem(context, button)};
}

void MenuEntrySwitchBase::toggle(const QWidget* context) {
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  tryPop(context);
  runSetOption(self, !currentValue->value());
}

void MenuEntrySwitchBase::checkBoxChanged(const QWidget* context, bool value) {
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  tryPop(context);
  runSetOption(self, value);
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(QString label, Read readValue, Write writeValue,
                                                         bool dismissOnClicked,
                                                         std::shared_ptr<utils::ObservableFlag> enabled,
                                                         std::optional<QMarginsF> padding) {
  std::shared_ptr<MenuEntrySwitch> entry(new MenuEntrySwitch);
  entry->label = std::move(label);
  entry->readValue_ = std::move(readValue);
  entry->writeValue_ = std::move(writeValue);
  entry->dismissOnClicked = dismissOnClicked;
  entry->enabled = std::move(enabled);
  entry->padding = padding;
  entry->currentValue = std::make_shared<utils::ObservableFlag>(false);
  readInto(entry);
  return entry;
}

QCoro::Task<void> MenuEntrySwitch::readInto(std::weak_ptr<MenuEntrySwitch> weak) {
  auto self = weak.lock();
  if (!self || !self->readValue_) co_return;
  try {
    auto read = self->readValue_();
    const bool value = co_await std::move(read);
    self->currentValue->set(value);
  } catch (const std::exception& e) {
    qCDebug(lcMenu).noquote() << "menu switch read failed:" << e.what();
  }
}

QCoro::Task<void> MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value) co_return;
  auto keep = shared_from_this();
  // A write that failed still reads back: the box shows what is stored, not the click.
  std::exception_ptr failed;
  try {
    auto write = writeValue_(*value);
    co_await std::move(write);
  } catch (...) {
    failed = std::current_exception();
  }
  auto read = readValue_();
  const bool stored = co_await std::move(read);
  currentValue->set(stored);
  if (failed) std::rethrow_exception(failed);
}

// ---- Submenu ---------------------------------------------------------------------------------

QList<QWidget*> MenuEntrySubMenu::build(const MenuContext& context, const MenuConfig& config) {
  std::shared_ptr<utils::ObservableFlag> flag = (ensureEnabled(), enabled);
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* text = new QLabel(label);
  text->setTextFormat(Qt::PlainText);
  auto* arrow = new ArrowIcon(arrowScale);
  row->addWidget(text, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->addSpacing(16);
  row->addStretch(1);
  row->addWidget(arrow, 0, Qt::AlignRight | Qt::AlignVCenter);
  const MenuTextStyle on = enabledStyle(context), off = disabledStyle(context);
  const QColor arrowOn = context.style.unselectedControl;
  auto sync = [flag, text, arrow, on, off, arrowOn] {
    applyStyle(text, flag->value() ? on : off);
    arrow->setColor(flag->value() ? arrowOn : off.color);
  };
  sync();
  QObject::connect(flag.get(), &utils::ObservableFlag::changed, content, sync);
  QMarginsF pad = padding;
  pad.setRight(pad.right() + kSubmenuArrowEndPadding);
  return {new PopupSubMenuItem(context, content, pad, flag, entries, config)};
}

PopupSubMenuItem::PopupSubMenuItem(const MenuContext& context, QWidget* content, QMarginsF padding,
                                   std::shared_ptr<utils::ObservableFlag> enabled, MenuEntries entries,
                                   MenuConfig config)
    : PopupMenuItem(context.style, content, {}, padding),
      context_(context),
      enabled_(std::move(enabled)),
      entries_(std::move(entries)),
      config_(config) {
  setFixedHeight(kEntryHeight);
  connect(enabled_.get(), &utils::ObservableFlag::changed, this, qOverload<>(&QWidget::update));
}

PopupSubMenuItem::~PopupSubMenuItem() {
  ++timerGeneration_;
  if (panel_) delete panel_.data();
}

QColor PopupSubMenuItem::overlayColor() const {
  if (!enabled_->value()) return Qt::transparent;
  if (submenuOpen() || hovered() || pressed() || hasFocus()) {
    QColor c = style().onSurface;
    c.setAlphaF(0.08);
    return c;
  }
  return Qt::transparent;
}

void PopupSubMenuItem::handleTap() {
  if (enabled_->value()) openSubmenu();
}

void PopupSubMenuItem::enterEvent(QEnterEvent* event) {
  PopupMenuItem::enterEvent(event);
  hoverTrigger(true);
}

void PopupSubMenuItem::leaveEvent(QEvent* event) {
  PopupMenuItem::leaveEvent(event);
  hoverTrigger(false);
}

void PopupSubMenuItem::hoverTrigger(bool enter) {
  if (submenuOpen() || !enabled_->value()) return;
  cancelTimer();
  if (enter) startTimer(kOpenDelay, true);
}

void PopupSubMenuItem::startTimer(std::chrono::milliseconds delay, bool open) {
  const int generation = ++timerGeneration_;
  timerRunning_ = true;
  utils::UiClock& clock = context_.clock ? *context_.clock : utils::UiClock::system();
  [](QPointer<PopupSubMenuItem> self, utils::UiClock& clock, std::chrono::milliseconds delay, int generation,
     bool open) -> QCoro::Task<void> {
    auto wait = clock.sleep(delay);
    co_await std::move(wait);
    if (!self || self->timerGeneration_ != generation) co_return;
    self->timerRunning_ = false;
    if (open)
      self->openSubmenu();
    else
      self->closeSubmenu();
  }(this, clock, delay, generation, open);
}

void PopupSubMenuItem::cancelTimer() {
  ++timerGeneration_;
  timerRunning_ = false;
}

QRectF PopupSubMenuItem::itemRect(QWidget* layer) const { return QRectF(mapTo(layer, QPoint(0, 0)), QSizeF(size())); }

QRectF PopupSubMenuItem::parentMenuRect(QWidget* layer) const {
  for (QObject* o = parent(); o; o = o->parent()) {
    if (auto* card = qobject_cast<PopupMenuCard*>(o)) return card->visibleListRect(layer);
  }
  return {};
}

void PopupSubMenuItem::openSubmenu() {
  cancelTimer();
  if (!enabled_->value() || entries_.isEmpty() || submenuOpen()) return;
  PopupMenuRoute* route = PopupMenuRoute::of(this);
  if (!route || !route->isCurrent()) return;
  QList<QWidget*> items = buildMenuItems(entries_, context_, config_);
  panel_ = new PopupMenuOverlay(context_.style, itemRect(route), items, [this] { dismissSubmenu(); }, route);
  panel_->show();
  panel_->raise();
  routeWatch_ << connect(route, &PopupMenuRoute::pointerMoved, this, [this](QPointF p) { watchPointer(p, false); });
  routeWatch_ << connect(route, &PopupMenuRoute::pointerDown, this, [this](QPointF p) { watchPointer(p, true); });
  update();
}

void PopupSubMenuItem::closeSubmenu() {
  cancelTimer();
  for (const auto& c : routeWatch_) disconnect(c);
  routeWatch_.clear();
  if (!panel_) return;
  PopupMenuOverlay* panel = panel_;
  panel_ = nullptr;
  panel->hide();
  panel->deleteLater();
  update();
}

void PopupSubMenuItem::dismissSubmenu() {
  PopupMenuRoute* route = PopupMenuRoute::of(this);
  closeSubmenu();
  if (route && route->isCurrent()) route->pop();
}

void PopupSubMenuItem::watchPointer(const QPointF& layerPos, bool down) {
  PopupMenuRoute* route = PopupMenuRoute::of(this);
  if (!panel_ || !route) return;
  const bool onSibling = parentMenuRect(route).contains(layerPos) && !itemRect(route).contains(layerPos) &&
                         !QRectF(panel_->geometry()).contains(layerPos);
  if (down) {
    if (onSibling) closeSubmenu();
    return;
  }
  if (onSibling) {
    if (!timerRunning_) startTimer(kCloseDelay, false);
  } else if (timerRunning_) {
    cancelTimer();
  }
}

}  // namespace kestrine::ui::desktop
