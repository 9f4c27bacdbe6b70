#include "desktop/widgets/remote_toolbar/monitor_menu.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

#include "utils/option_helpers.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "common/theme.h"
#include "common/widgets/toolbar/control_menu.h"
#include "common/overlay_dialogs.h"
#include "desktop/widgets/remote_toolbar/remote_toolbar.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/shortcut_model.h"
#include "models/input_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {

namespace {

constexpr double kThumbnailHeight = 32;
const QColor kThumbnailBorder{0xFF9E9E9E};

QString tx(model::FFI& ffi, const QString& text) { return ffi.dialogManager().translate(text); }

int currentDisplayOf(model::FFI& ffi, const QString& peerId) {
  if (const auto* state = CurrentDisplayState::find(ffi.states(), peerId)) return state->value();
  return ffi.ffiModel().pi().currentDisplay;
}

bool individualWindows(model::FFI& ffi) {
  if (!ffi.platform().isBound()) return false;
  return ffi.platform().bind().sessionGetDisplaysAsIndividualWindows(ffi.sessionId).value_or(QString()) ==
         QLatin1String("Y");
}

QFont boldFont(int pointSize) {
  QFont font;
  font.setPixelSize(pointSize);
  font.setBold(true);
  return font;
}

// An icon with a number written over it.
QPixmap labelled(const char* asset, int side, const std::optional<QColor>& tint, const QString& text, int fontSize,
                 const QColor& textColor, int raise) {
  QPixmap pixmap = svgColor(toolbarAsset(QString::fromLatin1(asset)), QSize(side, side), tint);
  QPainter p(&pixmap);
  p.setFont(boldFont(fontSize));
  p.setPen(textColor);
  p.drawText(QRect(0, -raise, side, side), Qt::AlignCenter, text);
  return pixmap;
}

QPixmap upright(const QPixmap& pixmap, ToolbarEdge edge) {
  if (edge == ToolbarEdge::left) return pixmap.transformed(QTransform().rotate(90));
  if (edge == ToolbarEdge::right) return pixmap.transformed(QTransform().rotate(270));
  return pixmap;
}

void connectRebuild(model::FFI& ffi, const QString& peerId, QWidget* widget, const std::function<void()>& rebuild) {
  QObject::connect(&ffi.ffiModel().pi().displaysCount, &utils::ObservableCount::changed, widget, rebuild);
  if (auto* current = CurrentDisplayState::find(ffi.states(), peerId))
    QObject::connect(current, &utils::ObservableCount::changed, widget, rebuild);
  if (auto* privacy = PrivacyModeState::find(ffi.states(), peerId))
    QObject::connect(privacy, &utils::ObservableText::changed, widget, rebuild);
}

}  // namespace

// ---- the cycle ------------------------------------------------------------------------------------

MonitorCycle MonitorCycle::of(model::FFI& ffi, const QString& peerId) {
  return {static_cast<int>(ffi.ffiModel().pi().displays().size()), currentDisplayOf(ffi, peerId)};
}

QString MonitorCycle::label() const { return inRange() ? QString::number(current + 1) : QStringLiteral("*"); }

QString MonitorCycle::tooltip(const std::function<QString(const QString&)>& translate) const {
  return translate(QStringLiteral("Switch display")) + QStringLiteral(" (") + label() + QLatin1Char('/') +
         QString::number(total) + QLatin1Char(')');
}

std::optional<int> MonitorCycle::nextTarget() const {
  if (total <= 1) return std::nullopt;
  const int from = inRange() ? current : -1;
  return ((from + 1) % total + total) % total;
}

// ---- the thumbnail --------------------------------------------------------------------------------

std::optional<DisplaysThumbnail> displaysThumbnail(const QList<model::Display>& displays,
                                                   const std::optional<QRectF>& bounds, int current) {
  // A bounding box without height has nothing to scale to; it would divide by zero.
  if (!bounds || !(bounds->height() > 0)) return std::nullopt;
  const QRectF r = *bounds;
  const double k = kThumbnailHeight / r.height() * 0.75;
  const double m = (kThumbnailHeight - r.height() * k) / 2;
  DisplaysThumbnail out;
  for (qsizetype i = 0; i < displays.size(); ++i) {
    const model::Display& d = displays[i];
    const double s = d.scale < 1 ? 1.0 : d.scale;
    const auto w = static_cast<double>(static_cast<long long>(d.width / s));
    const auto h = static_cast<double>(static_cast<long long>(d.height / s));
    out.boxes.push_back({QRectF((d.x - r.left()) * k + m, (d.y - r.top()) * k + m, w * k, h * k),
                         static_cast<int>(i) + 1, i == current});
  }
  out.size = QSizeF(r.width() * k + 2 * m, r.height() * k + 2 * m);
  return out;
}

QImage paintDisplaysThumbnail(const DisplaysThumbnail& thumbnail, const QColor& active) {
  const QSize size(static_cast<int>(std::ceil(thumbnail.size.width())),
                   static_cast<int>(std::ceil(std::max(thumbnail.size.height(), kThumbnailHeight))));
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  for (const ThumbnailBox& box : thumbnail.boxes) {
    p.setPen(QPen(kThumbnailBorder, 1));
    p.setBrush(box.current ? active : QColor(Qt::white));
    p.drawRect(box.rect);
    const double side = std::min(box.rect.width(), box.rect.height()) * 0.65;
    if (side < 1) continue;
    p.setFont(boldFont(static_cast<int>(side)));
    p.setPen(box.current ? QColor(Qt::white) : toolbar_theme::inactive);
    p.drawText(box.rect, Qt::AlignCenter, QString::number(box.number));
  }
  return image;
}

// ---- the display buttons --------------------------------------------------------------------------

QList<MonitorButtonEntry> monitorButtons(model::FFI& ffi, const QString& peerId, bool onToolbar) {
  const model::PeerInfo& pi = ffi.ffiModel().pi();
  const int total = static_cast<int>(pi.displays().size());
  const int current = currentDisplayOf(ffi, peerId);
  QList<MonitorButtonEntry> out;
  for (int i = 0; i < total; ++i) {
    const QString tip = onToolbar ? QString() : tx(ffi, QStringLiteral("#{") + QString::number(i + 1) + QStringLiteral("} monitor"));
    out.push_back({i, tip, i == current});
  }
  if (pi.isSupportMultiUiSession && total > 1)
    out.push_back({-1, onToolbar ? QString() : tx(ffi, QStringLiteral("All monitors")), current == -1});
  return out;
}

void pressMonitorButton(model::FFI& ffi, const QString& peerId, int index, bool onToolbar, int windowId,
                        const std::function<void()>& dismiss) {
  if (!onToolbar && dismiss) dismiss();
  if (index == currentDisplayOf(ffi, peerId)) return;
  QPointer<model::FFI> b(&ffi);
  toolbar::runMenuTask([b, index, onToolbar, windowId] { return model::openSessionDisplay(b, index, !onToolbar, windowId); },
                       "open display");
}

void stepToNextMonitor(model::FFI& ffi, const QString& peerId, int windowId) {
  const auto target = MonitorCycle::of(ffi, peerId).nextTarget();
  if (!target) return;
  QPointer<model::FFI> b(&ffi);
  const int display = *target;
  toolbar::runMenuTask([b, display, windowId] { return model::openSessionDisplay(b, display, false, windowId); },
                       "next display");
}

// ---- the menu -------------------------------------------------------------------------------------

MonitorMenu::MonitorMenu(model::FFI& ffi, QString peerId, ToolbarEdge edge, StateGlobal* state, QWidget* parent)
    : QWidget(parent), ffi_(&ffi), peerId_(std::move(peerId)), edge_(edge), state_(state) {
  setObjectName(QStringLiteral("monitorMenu"));
  auto* layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout->setContentsMargins(0, 0, 0, 0);
  connectRebuild(ffi, peerId_, this, [this] { rebuild(); });
  rebuild();
}

void MonitorMenu::setEdge(ToolbarEdge edge) {
  if (edge == edge_) return;
  edge_ = edge;
  rebuild();
}

bool MonitorMenu::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) followDock();
  return QWidget::event(event);
}

void MonitorMenu::followDock() {
  RemoteToolbar* toolbar = nullptr;
  for (QWidget* w = parentWidget(); w && !toolbar; w = w->parentWidget()) toolbar = qobject_cast<RemoteToolbar*>(w);
  if (!toolbar || followed_ == &toolbar->dock()) return;
  followed_ = &toolbar->dock();
  QPointer<RemoteToolbar> owner(toolbar);
  const auto follow = [this, owner] {
    if (!owner || owner->dock().edge() == edge_) return;
    setEdge(owner->dock().edge());
    // The turned menu has another size: the toolbar places itself again once it is laid out.
    QTimer::singleShot(0, owner, [owner] {
      if (owner) owner->relayout();
    });
  };
  connect(&toolbar->dock(), &ToolbarDockModel::changed, this, follow);
  follow();
}

int MonitorMenu::windowId() const { return state_ ? state_->windowId : 0; }

QWidget* MonitorMenu::buildList(bool onToolbar, bool upright) {
  auto* list = new QWidget;
  auto* row = new QBoxLayout(upright ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, list);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  model::FFI& ffi = *ffi_;
  QPointer<model::FFI> b(ffi_);
  QPointer<MonitorMenu> self(this);
  const QString peerId = peerId_;
  for (const MonitorButtonEntry& entry : monitorButtons(ffi, peerId_, onToolbar)) {
    IconButtonLook button;
    button.tooltip = entry.tooltip;
    button.color = entry.current ? toolbar_theme::blue : toolbar_theme::inactive;
    button.hoverColor = entry.current ? toolbar_theme::hoverBlue : toolbar_theme::hoverInactive;
    if (!onToolbar) {
      button.hMargin = 6;
      button.vMargin = 12;
    }
    QPixmap icon;
    if (entry.index == -1) {
      const auto thumb = displaysThumbnail(ffi.ffiModel().pi().displays(), ffi.ffiModel().globalDisplaysRect(),
                                           currentDisplayOf(ffi, peerId_));
      if (thumb) icon = QPixmap::fromImage(paintDisplaysThumbnail(*thumb, toolbar_theme::blue));
    } else {
      icon = labelled("assets/screen.svg", 32, QColor(Qt::white), QString::number(entry.index + 1), 12,
                      entry.current ? toolbar_theme::blue : toolbar_theme::inactive, 2);
    }
    if (icon.isNull()) {
      button.asset = QStringLiteral("assets/screen.svg");
    } else {
      button.pixmap = upright ? desktop::upright(icon, edge_) : icon;
      button.width = upright ? 32 : icon.width();
    }
    const int index = entry.index;
    button.onPressed = [b, self, peerId, index, onToolbar] {
      if (!b || !self) return;
      const int window = self->windowId();
      QPointer<QMenu> menu = self->submenu_;
      pressMonitorButton(*b, peerId, index, onToolbar, window, [b, menu] {
        if (menu) menu->close();
        if (b) b->inputModel().refreshMousePos();
      });
    };
    row->addWidget(new IconMenuButton(std::move(button)));
  }
  return list;
}

QWidget* MonitorMenu::buildSubmenuContent() {
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("monitorSubmenu"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(buildList(false, false));
  const model::PeerInfo& pi = ffi_->ffiModel().pi();
  if (pi.isSupportMultiUiSession) {
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("monitorDivider"));
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto* box = new QCheckBox(tx(*ffi_, QStringLiteral("Show displays as individual windows")));
    box->setObjectName(QStringLiteral("individualWindows"));
    box->setChecked(individualWindows(*ffi_));
    QPointer<model::FFI> b(ffi_);
    connect(box, &QCheckBox::toggled, box, [b](bool on) {
      if (!b || !b->platform().isBound()) return;
      const bridge::SessionId sid = b->sessionId;
      bridge::KestrineImpl* core = &b->platform().bind();
      toolbar::runMenuTask(
          [core, sid, on] { return core->sessionSetDisplaysAsIndividualWindows(sid, on ? QStringLiteral("Y") : QStringLiteral("N")); },
          "individual windows");
    });
    layout->addWidget(box);
  }
  return column;
}

void MonitorMenu::rebuild() {
  if (!ffi_) return;
  if (current_) {
    current_->hide();
    current_->deleteLater();
  }
  if (submenu_) submenu_->deleteLater();
  model::FFI& ffi = *ffi_;
  const MonitorCycle cycle = MonitorCycle::of(ffi, peerId_);
  const bool shown = cycle.total >= 2 && model::displaySwitchAllowed(ffi);
  if (!shown) {
    hide();
    return;
  }
  // A loose widget would turn into a window of its own.
  if (isHidden() && parentWidget()) show();
  const bool upright = edge_ == ToolbarEdge::left || edge_ == ToolbarEdge::right;
  const bool row = ffi.platform().isBound() &&
                   ffi.platform().bind().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) ==
                       QLatin1String("Y");
  if (row) {
    current_ = buildList(true, upright);
  } else {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("monitorMenuPopup"));
    menu->setStyleSheet(QStringLiteral("QMenu { padding: 0 6px; }"));
    auto* content = new QWidgetAction(menu);
    content->setDefaultWidget(buildSubmenuContent());
    menu->addAction(content);
    submenu_ = menu;
    IconButtonLook look;
    look.tooltip = tx(ffi, QStringLiteral("Select Monitor"));
    const auto thumb = displaysThumbnail(ffi.ffiModel().pi().displays(), ffi.ffiModel().globalDisplaysRect(), cycle.current);
    if (thumb) {
      const QPixmap icon = QPixmap::fromImage(paintDisplaysThumbnail(*thumb, QColor(0, 0, 0, 97)));
      look.pixmap = upright ? desktop::upright(icon, edge_) : icon;
      look.width = upright ? 32 : icon.width();
    } else {
      look.asset = QStringLiteral("assets/screen.svg");
    }
    QPointer<MonitorMenu> self(this);
    look.onPressed = [self] {
      if (self) self->openSubmenu();
    };
    auto* button = new IconMenuButton(std::move(look));
    submenuButton_ = button->button();
    current_ = button;
  }
  layout()->addWidget(current_);
}

void MonitorMenu::openSubmenu() {
  if (!submenu_ || !submenuButton_) return;
  const bool upright = edge_ == ToolbarEdge::left || edge_ == ToolbarEdge::right;
  const QPoint at = upright ? QPoint(edge_ == ToolbarEdge::left ? submenuButton_->width() : -submenu_->sizeHint().width(), 0)
                            : QPoint(0, submenuButton_->height());
  submenu_->popup(submenuButton_->mapToGlobal(at));
}

// ---- the cycle buttons ----------------------------------------------------------------------------

MonitorSwitchButton::MonitorSwitchButton(model::FFI& ffi, QString peerId, bool minimized, StateGlobal* state,
                                         QWidget* parent)
    : QWidget(parent), ffi_(&ffi), peerId_(std::move(peerId)), minimized_(minimized), state_(state) {
  setObjectName(minimized ? QStringLiteral("minMonitorSwitch") : QStringLiteral("mainMonitorSwitch"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connectRebuild(ffi, peerId_, this, [this] { rebuild(); });
  rebuild();
}

void MonitorSwitchButton::rebuild() {
  if (!ffi_) return;
  if (button_) {
    button_->hide();
    button_->deleteLater();
  }
  model::FFI& ffi = *ffi_;
  const MonitorCycle cycle = MonitorCycle::of(ffi, peerId_);
  const bool mainOn = ffi.options().mainGetLocalBoolOptionSync(QStringLiteral("allow-monitor-switch-main-toolbar"));
  const bool shown = mainOn && cycle.total >= 2 && model::displaySwitchAllowed(ffi) &&
                     (!minimized_ || ffi.options().mainGetLocalBoolOptionSync(QStringLiteral("allow-monitor-switch-min-toolbar")));
  if (!shown) {
    hide();
    return;
  }
  // A loose widget would turn into a window of its own.
  if (isHidden() && parentWidget()) show();
  const QString tip = cycle.tooltip([&ffi](const QString& t) { return tx(ffi, t); });
  QPointer<model::FFI> b(ffi_);
  QPointer<MonitorSwitchButton> self(this);
  const QString peerId = peerId_;
  auto next = [b, self, peerId] {
    if (b && self) stepToNextMonitor(*b, peerId, self->state_ ? self->state_->windowId : 0);
  };
  if (minimized_) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setIcon(labelled("assets/display_switcher.svg", 20, toolbar_theme::blue, cycle.label(), 9, Qt::white, 0));
    button->setIconSize(QSize(20, 20));
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"
                                         "QToolButton:hover { background: rgba(44, 140, 255, 38); }"));
    connect(button, &QToolButton::clicked, button, next);
    button_ = button;
  } else {
    IconButtonLook look;
    look.tooltip = tip;
    look.pixmap = labelled("assets/display_switcher.svg", 32, QColor(Qt::white), cycle.label(), 11, Qt::black, 2);
    look.onPressed = next;
    button_ = new IconMenuButton(std::move(look));
  }
  layout()->addWidget(button_);
}

}  // namespace kestrine::ui::desktop
