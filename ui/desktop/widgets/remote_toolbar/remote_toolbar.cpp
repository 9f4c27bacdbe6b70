#include "desktop/widgets/remote_toolbar/remote_toolbar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "utils/option_helpers.h"
#include "common/theme.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {
namespace {

class SessionDockEnv final : public DockEnv {
 public:
  SessionDockEnv(model::FFI& ffi, QWidget* window) : ffi_(&ffi), window_(window) {}
  QCoro::Task<std::optional<QString>> sessionOption(QString key) override {
    QPointer<model::FFI> ffi = ffi_;
    if (!ffi) co_return std::nullopt;
    auto optionRead = ffi->platform().bind().sessionGetOption(ffi->sessionId, key);
    co_return co_await std::move(optionRead);
  }
  void setSessionOption(const QString& key, const QString& value) override {
    if (ffi_) ffi_->platform().bind().sessionPeerOption(ffi_->sessionId, key, value);
  }
  QString localOption(const QString& key) override {
    return ffi_ ? ffi_->platform().bind().mainGetLocalOption(key) : QString();
  }
  void setLocalOption(const QString& key, const QString& value) override {
    if (ffi_) ffi_->platform().bind().mainSetLocalOption(key, value);
  }
  bool multiEdge() override {
    return ffi_ && ffi_->options().mainGetLocalBoolOptionSync(QStringLiteral("allow-multi-edge-toolbar-dock"));
  }
  bool peerInfoReceived() override { return ffi_ && ffi_->ffiModel().pi().isSet.value(); }
  void afterNextRedraw(std::function<void()> callback) override {
    if (!window_) return;
    window_->update();
    QTimer::singleShot(0, window_, std::move(callback));
  }

 private:
  QPointer<model::FFI> ffi_;
  QPointer<QWidget> window_;
};

// The handle's box: a border, rounded only on the corners away from the edge.
class HandleFrame : public QWidget {
 public:
  using QWidget::QWidget;
  ToolbarEdge edge = ToolbarEdge::top;
  QColor border, fill;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(r, 5, 5);
    QRectF square = r;
    switch (edge) {
      case ToolbarEdge::top: square.setHeight(r.height() / 2); break;
      case ToolbarEdge::bottom: square.setTop(r.center().y()); break;
      case ToolbarEdge::left: square.setWidth(r.width() / 2); break;
      case ToolbarEdge::right: square.setLeft(r.center().x()); break;
    }
    QPainterPath squarePath;
    squarePath.addRect(square);
    const QPainterPath shape = rounded.united(squarePath).simplified();
    p.fillPath(shape, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
  }
};

// Where a drag would land.
class DragPreview : public QWidget {
 public:
  using QWidget::QWidget;
  QColor primary;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = primary, line = primary;
    fill.setAlphaF(0.10);
    line.setAlphaF(0.55);
    p.setPen(QPen(line, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
};

QToolButton* handleButton(QWidget* parent, const QColor& iconColor) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setFixedSize(RemoteToolbar::kHandleThickness - 2, RemoteToolbar::kHandleThickness - 2);
  b->setIconSize(QSize(14, 14));
  QColor hover = toolbar_theme::blue;
  hover.setAlphaF(0.15);
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; color: %1; }"
                                  "QToolButton:hover { background: %2; }")
                       .arg(iconColor.name(), hover.name(QColor::HexArgb)));
  return b;
}

QWidget* standInMenu(model::FFI& ffi, const char* asset, const char* tooltip, QWidget* parent) {
  // These menus are built elsewhere; until they are, the button says so.
  const QString notYet = ffi.dialogManager().translate(QStringLiteral("Not available yet"));
  return new IconSubmenuButton(
      ffi, [notYet](const std::function<void()>&) { return toolbar::MenuEntries{toolbar::TTextMenu{notYet, {}}}; },
      QString::fromLatin1(asset), ffi.dialogManager().translate(QString::fromLatin1(tooltip)), parent);
}

}  // namespace

std::unique_ptr<DockEnv> sessionDockEnv(model::FFI& ffi, QWidget* window) {
  return std::make_unique<SessionDockEnv>(ffi, window);
}

RemoteToolbar::RemoteToolbar(RemoteToolbarContext context, QWidget* page)
    : QWidget(page), ctx_(std::move(context)), page_(page) {
  setObjectName(QStringLiteral("remote_toolbar_root"));
  DockEnv* env = ctx_.env;
  if (!env) {
    ownEnv_ = sessionDockEnv(ctx_.ffi, page);
    env = ownEnv_.get();
  }
  dock_ = std::make_unique<ToolbarDockModel>(*env, ctx_.cache, ctx_.ffi.sessionId.text());
  hideTimer_ = std::make_unique<toolbar::Debouncer<int>>(ctx_.timers ? *ctx_.timers : toolbar::TimerService::qt(),
                                                         std::chrono::milliseconds(kAutoHideMs), 0,
                                                         [this](const int&) { onAutoHide(); });
  outer_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  outer_->setContentsMargins(4, 4, 4, 4);  // room for the shadows
  outer_->setSpacing(0);
  buildMenus();
  buildHandle();
  auto* preview = new DragPreview(page);
  preview->primary = toolbar_theme::blue;
  preview_ = preview;
  preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
  preview_->hide();
  ghost_ = new QLabel(page);
  ghost_->setTextFormat(Qt::PlainText);
  ghost_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ghost_->hide();

  connect(dock_.get(), &ToolbarDockModel::changed, this, &RemoteToolbar::relayout);
  for (utils::ObservableFlag* f : {&ctx_.state.initialized, &ctx_.state.hide})
    connect(f, &utils::ObservableFlag::changed, this, &RemoteToolbar::relayout);
  connect(&ctx_.state.collapse, &utils::ObservableFlag::changed, this, [this] {
    relayout();
    if (!ctx_.state.collapse.value() && !dock_->dragging()) triggerAutoHide();
  });
  page->installEventFilter(this);
  // A menu button that appears or goes (the voice call's, the recording's) changes the menus' size;
  // the bar follows on the next turn, after the menus' own layout.
  menus_->installEventFilter(this);

  dock_->loadDragBounds();
  const bool force = dock_->start();
  relayout();
  if (!ctx_.state.collapse.value()) triggerAutoHide();
  // The first sync after the first redraw; the flags load once it has run.
  QPointer<RemoteToolbar> self(this);
  env->afterNextRedraw([self, force] {
    if (!self) return;
    [](QPointer<RemoteToolbar> self, bool force) -> QCoro::Task<void> {
      // The page may end its session while the toolbar still stands.
      QPointer<model::FFI> ffi(&self->ctx_.ffi);
      auto dockSync = self->dock_->syncDockingOptions(force);
      co_await std::move(dockSync);
      if (!self || !ffi) co_return;
      QPointer<ToolbarState> state(&self->ctx_.state);
      try {
        auto stateLoad = state->init(ffi->sessionId);
        co_await std::move(stateLoad);
      } catch (const std::exception& e) {
        qWarning() << "toolbar state not loaded:" << e.what();
      }
    }(self, force);
  });
}

RemoteToolbar::~RemoteToolbar() {
  dock_->dispose();
  delete preview_.data();
  delete ghost_.data();
}

// The toolbar's colours are the application's: the page below it lies on black.
void RemoteToolbar::buildMenus() {
  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("toolbarMenus"));
  bar_->setAttribute(Qt::WA_StyledBackground, true);
  const QColor border = ctx_.ffi.env().theme ? ctx_.ffi.env().theme->color().toolbarBorderColor : QColor(0xC8C8C8);
  bar_->setStyleSheet(QStringLiteral("#toolbarMenus { background: %1; border: 1px solid %2; border-radius: 4px; }")
                          .arg(QApplication::palette(this).color(QPalette::Window).name(), border.name()) +
                      toolbar_theme::menuStyleSheet(border, QColor(0xDDDDDD)));
  auto* shadow = new QGraphicsDropShadowEffect(bar_);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  bar_->setGraphicsEffect(shadow);
  auto* frame = new QVBoxLayout(bar_);
  frame->setContentsMargins(2, 2, 2, 2);
  scroll_ = new QScrollArea(bar_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  // The menus and the scroll area fill with the bar's colour: see-through children would be drawn
  // black through the bar's shadow.
  QPalette fill = scroll_->palette();
  fill.setColor(QPalette::Window, QApplication::palette(this).color(QPalette::Window));
  scroll_->viewport()->setPalette(fill);
  scroll_->viewport()->setAutoFillBackground(true);
  menus_ = new QWidget;
  menus_->setPalette(fill);
  menus_->setAutoFillBackground(true);
  barLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, menus_);
  barLayout_->setSizeConstraint(QLayout::SetFixedSize);
  barLayout_->setContentsMargins(4, 0, 4, 0);
  barLayout_->setSpacing(0);
  model::FFI& ffi = ctx_.ffi;
  const auto tr = [&ffi](const char* t) { return ffi.dialogManager().translate(QString::fromLatin1(t)); };
  const auto add = [this](QWidget* w) {
    if (w) barLayout_->addWidget(w);
  };
  const auto parentOfMenus = menus_;
  const auto slot = [&](const std::function<QWidget*(QWidget*)>& builder, const char* asset,
                        const char* tooltip) -> QWidget* {
    if (builder) return builder(parentOfMenus);
    return asset ? standInMenu(ffi, asset, tooltip, parentOfMenus) : nullptr;
  };
  add(new PinMenu(ctx_.state, [tr](const QString& t) { return tr(t.toLatin1().constData()); }, menus_));
  // The monitor entries and the mobile actions show themselves by the peer's displays, privacy mode
  // and platform, which their own builders decide; without a builder they are absent.
  add(slot(ctx_.menus.mainMonitorSwitch, nullptr, nullptr));
  add(slot(ctx_.menus.mobileActions, nullptr, nullptr));
  add(slot(ctx_.menus.monitor, nullptr, nullptr));
  add(slot(ctx_.menus.control, "assets/actions.svg", "Control Actions"));
  add(slot(ctx_.menus.display, "assets/display.svg", "Display Settings"));
  if (ffi.connType == model::ConnType::defaultConn) add(slot(ctx_.menus.keyboard, "assets/keyboard.svg", "Keyboard Settings"));
  add(new ChatMenu(ffi, ctx_.peerId, page_, menus_));
  add(new VoiceCallMenu(ffi, ctx_.endHooks, menus_));
  add(new RecordMenu(ffi, menus_));
  add(new CloseMenu(ffi, ctx_.peerId, ctx_.endHooks, menus_));
  scroll_->setWidget(menus_);
  frame->addWidget(scroll_);
  outer_->addWidget(bar_);
}

void RemoteToolbar::buildHandle() {
  auto* frame = new HandleFrame(this);
  frame->border = ctx_.ffi.env().theme ? ctx_.ffi.env().theme->color().toolbarBorderColor : QColor(0xC8C8C8);
  frame->fill = QApplication::palette(this).color(QPalette::Window);
  auto* shadow = new QGraphicsDropShadowEffect(frame);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  frame->setGraphicsEffect(shadow);
  handle_ = frame;
  handleLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, frame);
  handleLayout_->setContentsMargins(6, 1, 6, 1);
  handleLayout_->setSpacing(2);
  const QColor iconColor = QApplication::palette(this).color(QPalette::WindowText);

  auto* grip = new QLabel(frame);
  grip->setTextFormat(Qt::PlainText);
  grip->setPixmap(svgColor(toolbarAsset(QStringLiteral("assets/grip.svg")), QSize(16, 16), iconColor));
  grip->setFixedSize(18, 18);
  grip->setAlignment(Qt::AlignCenter);
  grip->setCursor(Qt::OpenHandCursor);
  grip->installEventFilter(this);
  grip_ = grip;
  handleLayout_->addWidget(grip);

  if (ctx_.menus.minMonitorSwitch) minMonitor_ = ctx_.menus.minMonitorSwitch(frame);
  if (minMonitor_) handleLayout_->addWidget(minMonitor_);

  auto* full = handleButton(frame, iconColor);
  connect(full, &QToolButton::clicked, this, [this] {
    if (ctx_.setFullscreen) ctx_.setFullscreen(!(ctx_.isFullscreen && ctx_.isFullscreen()));
    updateHandleButtons();
  });
  fullscreenButton_ = full;
  handleLayout_->addWidget(full);

  auto* collapse = handleButton(frame, iconColor);
  connect(collapse, &QToolButton::clicked, this, [this] { ctx_.state.switchCollapse(ctx_.ffi.sessionId); });
  collapseButton_ = collapse;
  handleLayout_->addWidget(collapse);
  outer_->addWidget(handle_, 0, Qt::AlignCenter);
}

void RemoteToolbar::updateHandleButtons() {
  const QColor iconColor = QApplication::palette(this).color(QPalette::WindowText);
  model::FFI& ffi = ctx_.ffi;
  const bool full = ctx_.isFullscreen && ctx_.isFullscreen();
  auto* fb = static_cast<QToolButton*>(fullscreenButton_);
  fb->setToolTip(ffi.dialogManager().translate(full ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")));
  fb->setIcon(QIcon(svgColor(toolbarAsset(full ? QStringLiteral("assets/fullscreen_exit.svg")
                                              : QStringLiteral("assets/fullscreen.svg")),
                             QSize(28, 28), iconColor)));
  const bool collapsed = ctx_.state.collapse.value();
  auto* cb = static_cast<QToolButton*>(collapseButton_);
  cb->setToolTip(ffi.dialogManager().translate(collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")));
  // Toward the edge while expanded, away from it while collapsed.
  static const char* toward[] = {"assets/arrow_up.svg", "assets/arrow_right.svg", "assets/arrow_down.svg",
                                 "assets/arrow_left.svg"};
  static const char* away[] = {"assets/arrow_down.svg", "assets/arrow_left.svg", "assets/arrow_up.svg",
                               "assets/arrow_right.svg"};
  const auto e = static_cast<size_t>(dock_->edge());
  cb->setIcon(QIcon(svgColor(toolbarAsset(QString::fromLatin1(collapsed ? away[e] : toward[e])), QSize(28, 28), iconColor)));
  if (minMonitor_) minMonitor_->setVisible(collapsed);
}

void RemoteToolbar::relayout() {
  if (!page_) return;
  const bool shown =
      !withheld_ && ctx_.state.initialized.value() && dock_->dockingReady() && !ctx_.state.hide.value();
  if (!shown) {
    hide();
    preview_->hide();
    return;
  }
  const ToolbarEdge edge = dock_->edge();
  const bool horizontal = isHorizontal(edge);
  static_cast<HandleFrame*>(handle_)->edge = edge;
  barLayout_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  barLayout_->setContentsMargins(horizontal ? 4 : 0, horizontal ? 0 : 4, horizontal ? 4 : 0, horizontal ? 0 : 4);
  handleLayout_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  handleLayout_->setContentsMargins(horizontal ? 6 : 1, horizontal ? 1 : 6, horizontal ? 6 : 1, horizontal ? 1 : 6);
  if (horizontal) {
    handle_->setFixedHeight(kHandleThickness);
    handle_->setMinimumWidth(0);
    handle_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    handle_->setFixedWidth(kHandleThickness);
    handle_->setMinimumHeight(0);
    handle_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  // The handle lies on the side away from the edge.
  static const QBoxLayout::Direction outerDirection[] = {QBoxLayout::TopToBottom, QBoxLayout::RightToLeft,
                                                         QBoxLayout::BottomToTop, QBoxLayout::LeftToRight};
  outer_->setDirection(outerDirection[static_cast<size_t>(edge)]);
  bar_->setVisible(!ctx_.state.collapse.value());
  updateHandleButtons();
  // The menus take what they need along the edge, up to the window's length; beyond that they scroll.
  barLayout_->activate();
  const QSize content = menus_->sizeHint();
  scrolledMenusSize_ = content;
  menus_->resize(content);
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int room = (horizontal ? page_->width() : page_->height()) - 2 * 4 - 4;
  const int along = horizontal ? content.width() : content.height();
  const bool clipped = along > room && room > 0;
  const int length = clipped ? room : along;
  scroll_->setHorizontalScrollBarPolicy(horizontal && clipped ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(!horizontal && clipped ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  scroll_->setFixedSize(horizontal ? QSize(length, content.height() + (clipped ? extent : 0))
                                   : QSize(content.width() + (clipped ? extent : 0), length));
  bar_->adjustSize();
  handle_->adjustSize();
  outer_->activate();
  const QSize size = sizeHint();
  if (!dock_->dragging()) dock_->setToolbarSize(size);
  const QPointF at = toolbarOffsetForEdge(edge, page_->size(), size, dock_->fraction());
  setGeometry(QRect(at.toPoint(), size));
  show();  // its place among the page's layers is the mount's
  showPreview();
}

void RemoteToolbar::setWithheld(bool withheld) {
  if (withheld_ == withheld) return;
  withheld_ = withheld;
  relayout();
}

void RemoteToolbar::showPreview() {
  if (!dock_->dragging() || !dock_->previewEdge() || !dock_->previewFraction()) {
    preview_->hide();
    return;
  }
  const QSizeF s = toolbarSizeForEdge(*dock_->previewEdge(), dock_->toolbarSize());
  const QPointF at = toolbarOffsetForEdge(*dock_->previewEdge(), page_->size(), s, *dock_->previewFraction());
  preview_->setGeometry(QRectF(at, s).toRect());
  preview_->show();
  preview_->stackUnder(this);
}

void RemoteToolbar::pointerOverImage(bool over) {
  if (over) triggerAutoHide();
  pointerOverImage_ = over;
}

void RemoteToolbar::triggerAutoHide() { hideTimer_->setValue(hideTimer_->value() + 1); }

void RemoteToolbar::parentRebuilt() { dock_->deferDockingOptionsSync(); }

void RemoteToolbar::onAutoHide() {
  if (ctx_.state.pin.value()) return;
  if (!ctx_.state.collapse.value() && pointerOverImage_ && !dock_->dragging()) ctx_.state.collapse.set(true);
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_ && event->type() == QEvent::Resize) {
    relayout();
  } else if (watched == menus_ && event->type() == QEvent::Resize) {
    if (!relayoutQueued_ && static_cast<QResizeEvent*>(event)->size() != scrolledMenusSize_) {
      relayoutQueued_ = true;
      QTimer::singleShot(0, this, [this] {
        relayoutQueued_ = false;
        relayout();
      });
    }
  } else if (watched == grip_ && page_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        const auto* me = static_cast<QMouseEvent*>(event);
        const QPointF at = page_->mapFromGlobal(me->globalPosition());
        pressAt_ = at;
        dock_->pressAt(at);
        ghostGrab_ = at - QPointF(handle_->mapTo(page_, QPoint(0, 0)));
        return true;
      }
      case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (!pressAt_ || !(me->buttons() & Qt::LeftButton)) return false;
        const QPointF at = page_->mapFromGlobal(me->globalPosition());
        if (!dock_->dragging()) {
          if ((at - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return true;
          ghost_->setPixmap(handle_->grab());
          ghost_->adjustSize();
          dock_->dragStart(page_->size());
          auto* hidden = new QGraphicsOpacityEffect(handle_);
          hidden->setOpacity(0);
          handle_->setGraphicsEffect(hidden);
        }
        dock_->dragUpdate(at, page_->size());
        QPointF ghostAt = at - ghostGrab_;
        if (!dock_->allowMultiEdge()) ghostAt.setY(handle_->mapTo(page_, QPoint(0, 0)).y());
        ghost_->move(ghostAt.toPoint());
        ghost_->show();
        ghost_->raise();
        return true;
      }
      case QEvent::MouseButtonRelease: {
        pressAt_.reset();
        if (dock_->dragging()) {
          auto* shadow = new QGraphicsDropShadowEffect(handle_);
          shadow->setBlurRadius(6);
          shadow->setOffset(0, 1);
          handle_->setGraphicsEffect(shadow);
          ghost_->hide();
          dock_->dragEnd();
        }
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrine::ui::desktop
