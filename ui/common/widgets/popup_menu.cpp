/*
 * Builds popup menus as child widgets of the window they open over. showMenu wraps item widgets in
 * a card and hands it to a modal route, a layer that covers the window, takes the focus and
 * reports pointer moves and presses as signals. The route and the submenu panel share the
 * placement geometry: size hint capped to the layer, then anchor, flip and fit. Items find their
 * route by walking up the parent chain, so a tap in a card without one runs its action and closes
 * nothing.
 */
#include "common/widgets/popup_menu.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/widgets/focus_return.h"

namespace kestrine::ui::desktop {

// ---- Placement -------------------------------------------------------------------------------

MenuAnchor MenuAnchor::atPoint(const QPointF& point, const QSizeF& overlay) {
  // A point (300, 200) in an 800 x 600 overlay becomes {300, 200, 500, 400}. The distances stay
  // fixed when the window is resized: at a width of 1000 a left-to-right card still starts at x =
  // 300, while a right-to-left one ends at x = 500.
  return {point.x(), point.y(), overlay.width() - point.x(), overlay.height() - point.y()};
}

MenuAnchor MenuAnchor::ofRect(const QRectF& rect, const QSizeF& overlay) {
  return {rect.left(), rect.top(), overlay.width() - rect.right(), overlay.height() - rect.bottom()};
}

QSizeF menuMaxSize(const QSizeF& overlay, const QMarginsF& safe) {
  return {std::max(0.0, overlay.width() - safe.left() - safe.right()),
          std::max(0.0, overlay.height() - safe.top() - safe.bottom())};
}

QList<QRectF> subScreens(const QRectF& bounds, const QList<QRectF>& avoidAreas) {
  // Each area cuts the screens left by the areas before it into up to four strips, which keep the
  // full extent along the other axis and so can overlap. Bounds of 800 x 600 with a full-height
  // area from x = 390 to 410 give 0 to 390 and 410 to 800. An area covering the whole bounds
  // leaves an empty list.
  QList<QRectF> screens{bounds};
  for (const QRectF& area : avoidAreas) {
    QList<QRectF> next;
    for (const QRectF& s : screens) {
      // Strict: an area on an edge leaves no empty sub-screen that could win the nearest-centre pick.
      if (s.top() < area.top() && area.top() < s.bottom())
        next.append(QRectF(s.left(), s.top(), s.width(), area.top() - s.top()));
      if (s.left() < area.left() && area.left() < s.right())
        next.append(QRectF(s.left(), s.top(), area.left() - s.left(), s.height()));
      if (s.top() < area.bottom() && area.bottom() < s.bottom())
        next.append(QRectF(s.left(), area.bottom(), s.width(), s.bottom() - area.bottom()));
      if (s.left() < area.right() && area.right() < s.right())
        next.append(QRectF(area.right(), s.top(), s.right() - area.right(), s.height()));
    }
    screens = next;
  }
  return screens;
}

namespace {

QRectF closestScreen(const QList<QRectF>& screens, const QPointF& point) {
  QRectF best = screens.value(0);
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const QRectF& s : screens) {
    const QPointF d = s.center() - point;
    const double distance = std::hypot(d.x(), d.y());
    if (distance < bestDistance) {  // strictly smaller: the first of equals wins
      best = s;
      bestDistance = distance;
    }
  }
  return best;
}

QPointF fitInsideScreen(const QRectF& r, const QSizeF& card, const QPointF& wanted, const QMarginsF& p) {
  double x = wanted.x(), y = wanted.y();
  // With a screen from 0 to 800, no padding and a 120 wide card wanted at 750, x becomes 680. A
  // card wider than the screen could end up left of it, so relayout() and place() cap the size to
  // the layer beforehand.
  if (x < r.left() + p.left())
    x = r.left() + p.left();
  else if (x + card.width() > r.right() - p.right())
    x = r.right() - card.width() - p.right();
  if (y < r.top() + p.top())
    y = p.top();
  else if (y + card.height() > r.bottom() - p.bottom())
    y = r.bottom() - card.height() - p.bottom();
  return {x, y};
}

}  // namespace

QPointF menuPosition(const MenuPlacement& placement, const QSizeF& overlay, const QSizeF& card) {
  const MenuAnchor& a = placement.anchor;
  const double top = a.top;
  // In right-to-left layouts the card ends at the anchor's right edge: a point at x = 300 and a
  // 120 wide card give 180.
  double left = placement.direction == Qt::RightToLeft ? overlay.width() - a.right - card.width() : a.left;
  const QRectF anchorRect(QPointF(a.left, a.top), QPointF(overlay.width() - a.right, overlay.height() - a.bottom));
  const QRectF screen =
      closestScreen(subScreens(QRectF(QPointF(0, 0), overlay), placement.avoidAreas), anchorRect.center());
  // For an item from 600 to 750 in an 800 wide layer the wanted left is 750; a 120 wide card would
  // reach 870, so it moves to 600 - 120 = 480. This has to precede the fit, which would otherwise
  // push the panel over its own item.
  if (placement.parentItemRect && left + card.width() > screen.right() - placement.safePadding.right())
    left = placement.parentItemRect->left() - card.width();
  return fitInsideScreen(screen, card, {left, top}, placement.safePadding);
}

// ---- Look ------------------------------------------------------------------------------------

MenuStyle MenuStyle::of(const ToolkitTheme& theme) {
  MenuStyle s;
  s.card = theme.dark ? QColor(0x2B, 0x2C, 0x33) : QColor(Qt::white);
  s.text = theme.titleLarge.isValid() ? theme.titleLarge : theme.text;
  s.disabledText = QColor(0x9E, 0x9E, 0x9E);  // the palette's standard grey
  s.onSurface = theme.dark ? QColor(Qt::white) : QColor(Qt::black);
  s.divider = theme.dark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 31);
  s.unselectedControl = theme.dark ? QColor(255, 255, 255, 179) : QColor(0, 0, 0, 138);
  s.font = QApplication::font();
  s.font.setPixelSize(14);
  s.font.setWeight(QFont::Normal);
  return s;
}

namespace {
QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(opacity);
  return c;
}
}  // namespace

void setTextColor(QWidget* widget, const QColor& color) {
  // The palette serves code that reads its colours from there; the widget's own style sheet is
  // what wins over a colour set by an ancestor's sheet. It replaces any sheet the widget had.
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  widget->setPalette(pal);
  widget->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4); background: transparent;")
                            .arg(color.red())
                            .arg(color.green())
                            .arg(color.blue())
                            .arg(color.alpha()));
}

// ---- Items -----------------------------------------------------------------------------------

PopupMenuItem::PopupMenuItem(const MenuStyle& style, QWidget* child, std::function<void()> onTap,
                             std::optional<QMarginsF> padding, QWidget* parent, bool fillWidth)
    : QWidget(parent), style_(style), child_(child), onTap_(std::move(onTap)) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(static_cast<int>(kMenuItemMinHeight));
  const QMarginsF pad = padding.value_or(QMarginsF(16, 0, 16, 0));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(pad.toMargins());
  layout->setSpacing(0);
  if (child_) {
    child_->setFont(style_.font);
    if (fillWidth)
      layout->addWidget(child_, 0, Qt::AlignVCenter);
    else
      layout->addWidget(child_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  }
}

void PopupMenuItem::handleTap() {
  // The action runs while the menu is still open and may close the route itself, so the route is
  // looked up afterwards and popped only if canPop() still holds.
  if (onTap_) onTap_();
  if (PopupMenuRoute* route = PopupMenuRoute::of(this); route && route->canPop()) route->pop();
}

QColor PopupMenuItem::overlayColor() const {
  // The order settles overlapping states: a pressed item is usually hovered and focused too, and
  // has to show the press.
  if (pressed_) return withOpacity(style_.onSurface, 0.10);
  if (hovered_) return withOpacity(style_.onSurface, 0.08);
  if (hasFocus()) return withOpacity(style_.onSurface, 0.10);
  return Qt::transparent;
}

void PopupMenuItem::paintEvent(QPaintEvent*) {
  const QColor c = overlayColor();
  if (c.alpha() == 0) return;
  QPainter p(this);
  p.fillRect(rect(), c);
}

void PopupMenuItem::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void PopupMenuItem::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void PopupMenuItem::mousePressEvent(QMouseEvent* event) {
  // Without a call to the base class the event stays accepted, so a right press does not travel up
  // to the route, where it would close the menu.
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
  event->accept();
}

void PopupMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Qt sends the release to the pressed widget even after a drag elsewhere, so a tap needs both a
  // press that began here and a release inside the item. The state is reset before handleTap(),
  // which may close the menu.
  const bool wasPressed = pressed_;
  pressed_ = false;
  update();
  event->accept();
  if (wasPressed && rect().contains(event->position().toPoint())) handleTap();
}

void PopupMenuItem::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    handleTap();
    return;
  }
  // The base class ignores the key, which lets Escape climb to the route.
  QWidget::keyPressEvent(event);
}

PopupMenuDivider::PopupMenuDivider(const MenuStyle& style, double height, QWidget* parent)
    : QWidget(parent), color_(style.divider) {
  setFixedHeight(static_cast<int>(std::lround(height)));
}

void PopupMenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() / 2, width(), 1), color_);
}

// ---- The card --------------------------------------------------------------------------------

PopupMenuCard::PopupMenuCard(const MenuStyle& style, QList<QWidget*> items, double elevation, QWidget* parent)
    : QWidget(parent), style_(style), elevation_(elevation) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // The card paints itself; nothing inside paints the window's background over it.
  setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
  list_ = new QWidget;
  auto* layout = new QVBoxLayout(list_);
  const int pad = static_cast<int>(kMenuVerticalPadding);
  layout->setContentsMargins(0, pad, 0, pad);
  layout->setSpacing(0);
  // items_ and measured_ run in parallel: an item's index is also that of its size, which stays
  // empty until a resize reaches eventFilter(). The layout makes the items children of the list.
  for (QWidget* item : items) {
    layout->addWidget(item);
    items_.append(item);
    measured_.append(std::nullopt);
    item->installEventFilter(this);
  }
  // Takes up spare height, so the items are not stretched when the card is taller than its
  // contents.
  layout->addStretch(1);
  scroll_->setWidget(list_);
  outer->addWidget(scroll_);
  if (elevation_ > 0) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(elevation_ * 2);
    shadow->setOffset(0, elevation_ / 4);
    shadow->setColor(QColor(0, 0, 0, style_.onSurface == QColor(Qt::white) ? 160 : 90));
    setGraphicsEffect(shadow);
  }
}

QSize PopupMenuCard::sizeHint() const {
  // A 120 x 15 item with a minimum height of 20 and a 90 x 20 one give 120 x 56: the widest width,
  // and 16 of padding plus twice 20. Items deleted meanwhile are skipped.
  int width = 0, height = 2 * static_cast<int>(kMenuVerticalPadding);
  for (const QPointer<QWidget>& item : items_) {
    if (!item) continue;
    const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
    width = std::max(width, hint.width());
    height += hint.height();
  }
  return {width, height};
}

QRectF PopupMenuCard::visibleListRect(QWidget* to) const {
  const QWidget* viewport = scroll_->viewport();
  // Mapping the viewport's origin into the list yields the scroll offset: a 400 high list scrolled
  // by 100 in a 200 high viewport gives y = 100 to 300. `to` must be an ancestor of the list, as
  // mapTo() requires.
  const QRect inList = QRect(list_->mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(list_->rect());
  return QRectF(list_->mapTo(to, inList.topLeft()), inList.size());
}

void PopupMenuCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(path, style_.card);
}

bool PopupMenuCard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    const qsizetype i = items_.indexOf(qobject_cast<QWidget*>(watched));
    if (i >= 0) measured_[i] = QSizeF(static_cast<QWidget*>(watched)->size());
  }
  return QWidget::eventFilter(watched, event);
}

// ---- The modal route -------------------------------------------------------------------------

PopupMenuRoute::PopupMenuRoute(QWidget* context, QWidget* content, MenuAnchor anchor)
    : QWidget(context->window()), window_(context->window()), content_(content), anchor_(anchor) {
  setObjectName(QStringLiteral("PopupMenuRoute"));
  // Read before the setFocus() below moves the focus to the layer.
  previousFocus_ = window_->focusWidget();
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setGeometry(window_->rect());
  window_->installEventFilter(this);
  // Moves over widgets that do not track the mouse reach only the application's filters.
  qApp->installEventFilter(this);
  // The route becomes the content's owner. Changing the parent hides a widget, hence the explicit
  // show() below, after relayout() has placed it.
  content_->setParent(this);
  relayout();
  raise();
  show();
  content_->show();
  setFocus(Qt::PopupFocusReason);
}

PopupMenuRoute::~PopupMenuRoute() {
  // The window is the route's parent, so this can run during the window's own destruction; the
  // QPointer is null by then.
  if (window_) window_->removeEventFilter(this);
}

PopupMenuRoute* PopupMenuRoute::of(const QWidget* widget) {
  for (QObject* o = widget ? widget->parent() : nullptr; o; o = o->parent()) {
    if (auto* route = qobject_cast<PopupMenuRoute*>(o)) return route;
  }
  return nullptr;
}

bool PopupMenuRoute::isCurrent() const {
  if (popped_ || !window_) return false;
  const QObjectList& siblings = window_->children();
  // Later children stand higher, so the search runs from the end. A popped route stays among the
  // children until its deferred deletion and must not mask the one beneath it.
  for (qsizetype i = siblings.size() - 1; i >= 0; --i) {
    auto* route = qobject_cast<PopupMenuRoute*>(siblings[i]);
    if (route && !route->popped_) return route == this;
  }
  return false;
}

void PopupMenuRoute::pop() {
  if (popped_) return;
  // Set first, because hiding, the focus change and closed() can run code that calls pop() again.
  popped_ = true;
  // Asked before hide(), which moves the focus off the layer.
  const bool heldFocus = focusIsOnLayer(this);
  hide();
  // The keyboard goes back to where it was before the menu opened, unless an item moved it.
  if (heldFocus && canTakeFocusBack(previousFocus_)) previousFocus_->setFocus(Qt::PopupFocusReason);
  emit closed();
  // Deferred, since pop() is called from event handlers of this layer and of items on it.
  deleteLater();
}

void PopupMenuRoute::relayout() {
  if (!window_) return;
  setGeometry(window_->rect());
  const QSizeF overlay = size();
  const QSizeF max = menuMaxSize(overlay, {});
  const QSizeF hint = content_->sizeHint();
  // A card taller than the window is cut to its height and scrolls.
  const QSizeF card(std::min(hint.width(), max.width()), std::min(hint.height(), max.height()));
  MenuPlacement placement;
  placement.anchor = anchor_;
  placement.direction = layoutDirection();
  const QPointF at = menuPosition(placement, overlay, card);
  content_->setGeometry(QRectF(at, card).toRect());
}

bool PopupMenuRoute::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) relayout();
  const bool move = event->type() == QEvent::MouseMove, press = event->type() == QEvent::MouseButtonPress;
  // The application's filter also sees mouse events sent to objects that are not widgets, such as
  // window handles; the check keeps the cast valid.
  if ((move || press) && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w == this || isAncestorOf(w)) {
      const QPointF at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
      if (move) emit pointerMoved(at);
      if (press && w != this) emit pointerDown(at);  // the layer's own press is reported below
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PopupMenuRoute::mousePressEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  emit pointerDown(pos);
  // A press on the layer itself (not on a card) is outside every card: the barrier closes it.
  event->accept();
  pop();
}

void PopupMenuRoute::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    pop();
    return;
  }
  QWidget::keyPressEvent(event);
}

PopupMenuRoute* showMenu(QWidget* context, const MenuStyle& style, QList<QWidget*> items, const QPointF& position,
                         std::optional<double> elevation) {
  // Created without a parent; the route adopts it. The route deletes itself after closing, so the
  // returned pointer must not be used long past closed().
  auto* card = new PopupMenuCard(style, std::move(items), elevation.value_or(kMenuDefaultElevation));
  QWidget* window = context->window();
  const QPointF at = context->mapTo(window, position);
  return new PopupMenuRoute(context, card, MenuAnchor::atPoint(at, window->size()));
}

// ---- The submenu panel -----------------------------------------------------------------------

PopupMenuOverlay::PopupMenuOverlay(const MenuStyle& style, QRectF parentItemRect, QList<QWidget*> items,
                                   std::function<void()> onDismiss, QWidget* layer)
    : PopupMenuCard(style, std::move(items), kMenuDefaultElevation, layer),
      parentItemRect_(parentItemRect),
      onDismiss_(std::move(onDismiss)) {
  setObjectName(QStringLiteral("PopupMenuOverlay"));
  // This sets the geometry only; the panel still has to be shown by its creator.
  place();
}

PopupMenuOverlay* PopupMenuOverlay::of(const QWidget* widget) {
  for (QObject* o = widget ? widget->parent() : nullptr; o; o = o->parent()) {
    if (auto* panel = qobject_cast<PopupMenuOverlay*>(o)) return panel;
  }
  return nullptr;
}

bool PopupMenuOverlay::dismiss(const QWidget* context) {
  PopupMenuOverlay* panel = of(context);
  if (!panel) return false;
  PopupMenuRoute* route = PopupMenuRoute::of(context);
  // A route that is already popped does not count as current either.
  if (!route || !route->isCurrent()) return false;
  if (panel->onDismiss_) panel->onDismiss_();
  return true;
}

void PopupMenuOverlay::place() {
  QWidget* layer = parentWidget();
  if (!layer) return;
  const QSizeF overlay = layer->size();
  const QSizeF max = menuMaxSize(overlay, {});
  const QSizeF hint = sizeHint();
  const QSizeF card(std::min(hint.width(), max.width()), std::min(hint.height(), max.height()));
  MenuPlacement placement;
  // Wanted top-left corner: the parent item's top-right corner.
  placement.anchor = MenuAnchor::ofRect(parentItemRect_.translated(parentItemRect_.width(), 0), overlay);
  placement.parentItemRect = parentItemRect_;
  placement.direction = layoutDirection();
  setGeometry(QRectF(menuPosition(placement, overlay, card), card).toRect());
}

}  // namespace kestrine::ui::desktop
