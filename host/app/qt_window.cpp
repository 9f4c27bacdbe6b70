#include "qt_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>
#include <QScreen>
#include <QVBoxLayout>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

#include <optional>
#include <utility>

#include <xcb/xcb.h>

namespace kestrine::host {

// What the system draws at the left end of a window whose title bar is hidden: close, minimise and
// zoom, over the blank area the window's own title bar leaves for them. Zoom is greyed out while
// the window's size is fixed.
class WindowButtons final : public QWidget {
 public:
  static constexpr int kWidth = 78, kHeight = 28, kDiameter = 12, kGap = 8, kLead = 9;
  WindowButtons(QWidget* window, ui::WindowPlugin& plugin) : QWidget(window), window_(window), plugin_(plugin) {
    setObjectName(QStringLiteral("systemWindowButtons"));
    // Over the title bar's own colour, whatever style the window's content gives its widgets.
    setStyleSheet(QStringLiteral("QWidget#systemWindowButtons { background: transparent; }"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(0, 0, kWidth, kHeight);
    setMouseTracking(true);
  }
  QRect buttonRect(int i) const {
    return QRect(kLead + i * (kDiameter + kGap), (kHeight - kDiameter) / 2, kDiameter, kDiameter);
  }
  bool zoomable() const { return window_->minimumSize() != window_->maximumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[3] = {QColor(0xFF5F57), QColor(0xFEBC2E), zoomable() ? QColor(0x28C840) : QColor(0xC8C8C8)};
    for (int i = 0; i < 3; ++i) {
      p.setPen(QPen(colours[i].darker(115), 0.8));
      p.setBrush(colours[i]);
      p.drawEllipse(QRectF(buttonRect(i)).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = hit(e->position().toPoint());
    if (pressed_ < 0) e->ignore();  // between the buttons: the window's own title bar
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (pressed_ < 0) e->ignore();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int on = hit(e->position().toPoint());
    const int pressed = std::exchange(pressed_, -1);
    if (pressed < 0) {
      e->ignore();
      return;
    }
    if (on != pressed) return;
    if (on == 0) {
      // The window's own close: the page may ask before it ends anything. Without one, a close
      // request as the system's button makes one.
      if (plugin_.onCloseButton) {
        plugin_.onCloseButton();
      } else {
        window_->close();
      }
    } else if (on == 1) {
      window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
    } else if (zoomable()) {
      window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    }
  }

 private:
  int hit(QPoint at) const {
    for (int i = 0; i < 3; ++i) {
      if (buttonRect(i).adjusted(-2, -2, 2, 2).contains(at)) return i;
    }
    return -1;
  }
  QWidget* window_;
  ui::WindowPlugin& plugin_;
  int pressed_ = -1;
};

// The top-level window: reports moves, resizes and state changes, and hands the close button to
// the UI while close is prevented. A window manager's or a tool's request to close reaches
// closeEvent; one that destroys the X window outright (as "xdotool windowclose" does) is taken as
// the same request, so the program does not run on with no window.
class HostWindow final : public QWidget, private QAbstractNativeEventFilter {
 public:
  explicit HostWindow(ui::WindowPlugin& plugin) : plugin_(plugin) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~HostWindow() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  bool preventClose = false;
  bool forceClose = false;

  // Moves the window with the pointer until the left button is let go: the window system's own
  // move where it offers one, else a move by the pointer's travel (no window manager runs).
  // The system's window buttons, drawn by the host where the hidden title bar had them.
  void showWindowButtons() {
    if (!buttons_) buttons_ = new WindowButtons(this, plugin_);
    buttons_->show();
    buttons_->raise();
  }
  void raiseWindowButtons() {
    if (!buttons_) return;
    buttons_->raise();
    buttons_->update();
  }

  void startDragging() {
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    following_ = true;
    anchor_.reset();
    qApp->installEventFilter(this);
  }
  // Dragging the window's background moves it, as with a hidden title bar, until turned off.
  bool movable = true;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (preventClose && !forceClose) {
      e->ignore();
      if (plugin_.onCloseRequested) plugin_.onCloseRequested();
      return;
    }
    QWidget::closeEvent(e);
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    changed();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    changed();
  }
  // Presses that no view took reach the window itself: its background.
  void mousePressEvent(QMouseEvent* e) override {
    if (movable && e->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
      e->accept();
      return;
    }
    QWidget::mousePressEvent(e);
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) changed();
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!following_) return QWidget::eventFilter(watched, e);
    if (e->type() == QEvent::MouseMove) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (!(m->buttons() & Qt::LeftButton)) {
        stopFollowing();
      } else if (!anchor_) {
        // The first move after the drag began: the window keeps its offset to the pointer from here.
        anchor_ = {m->globalPosition().toPoint(), pos()};
      } else {
        move(anchor_->second + (m->globalPosition().toPoint() - anchor_->first));
      }
    } else if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      stopFollowing();
    }
    return QWidget::eventFilter(watched, e);
  }

 private:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    // This widget's window, and not one Qt destroyed itself (it does when flags change).
    if (internalWinId() == 0 || destroyed->window != static_cast<xcb_window_t>(internalWinId())) return false;
    if (ownDestroys_.remove(destroyed->window)) return false;
    QTimer::singleShot(0, this, [this, dead = destroyed->window] {
      // Qt lets go of the dead window without touching it and makes a new one, unmapped, so the
      // close below and a later show work on a live window.
      destroy(false, true);
      create();
      ownDestroys_.remove(dead);
      if (preventClose && !forceClose) {
        if (plugin_.onCloseRequested) plugin_.onCloseRequested();
      } else {
        close();
      }
    });
    return false;
  }
  // Every window Qt itself lets go of (it does when flags change) passes through a change of the
  // id, and the X server may hand the same id to the next one.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WinIdChange) {
      if (lastWinId_ != 0 && lastWinId_ != internalWinId()) ownDestroys_.insert(static_cast<xcb_window_t>(lastWinId_));
      lastWinId_ = internalWinId();
    }
    return QWidget::event(e);
  }
  void changed() {
    if (isVisible() && plugin_.onGeometryChanged) plugin_.onGeometryChanged();
  }
  void stopFollowing() {
    following_ = false;
    anchor_.reset();
    qApp->removeEventFilter(this);
  }
  ui::WindowPlugin& plugin_;
  WindowButtons* buttons_ = nullptr;
  bool following_ = false;
  std::optional<std::pair<QPoint, QPoint>> anchor_;  // the pointer's and the window's position
  WId lastWinId_ = 0;
  QSet<xcb_window_t> ownDestroys_;
};

QtWindow::QtWindow() : window_(new HostWindow(*this)) {}
QtWindow::~QtWindow() { delete window_; }

void QtWindow::setContent(QWidget* content) {
  window_->layout()->addWidget(content);
  window_->raiseWindowButtons();
}
QWidget* QtWindow::window() { return window_; }

void QtWindow::applyOptions(const Options& o) {
  if (o.alwaysOnTop) window_->setWindowFlag(Qt::WindowStaysOnTopHint, *o.alwaysOnTop);
  if (o.hiddenTitleBar) {
    window_->setWindowFlag(Qt::FramelessWindowHint, true);
    window_->showWindowButtons();
  }
  if (o.size) setSize(*o.size);
  if (o.center) center();
}

void QtWindow::show() {
  // Only the first show fits the content: from then on the size is the one the user or the
  // window manager gave it, and showing the window again (bringing it to the front) keeps it.
  if (!std::exchange(sized_, true)) window_->adjustSize();
  if (!placed_) center();
  window_->show();
}
void QtWindow::hide() { window_->hide(); }
void QtWindow::focus() {
  window_->raise();
  window_->activateWindow();
}
void QtWindow::minimize() { window_->setWindowState(window_->windowState() | Qt::WindowMinimized); }
void QtWindow::restore() { window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized); }
void QtWindow::setOpacity(double opacity) { window_->setWindowOpacity(opacity); }
double QtWindow::opacity() { return window_->windowOpacity(); }

QRect QtWindow::availableOfScreen() const {
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

void QtWindow::alignTopRight(const QSizeF& size) {
  placed_ = true;
  const QRect area = availableOfScreen();
  setSize(size);
  // The frame's outer width, so the decorated window touches the corner.
  const int frameExtra = window_->frameGeometry().width() - window_->width();
  window_->move(area.right() + 1 - size.toSize().width() - frameExtra, area.top());
}

void QtWindow::setTitle(const QString& title) { window_->setWindowTitle(title); }

void QtWindow::setResizable(bool on) {
  if (on) {
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    window_->setFixedSize(window_->size());
  }
  window_->raiseWindowButtons();  // zoom follows
}

void QtWindow::setMovable(bool on) { window_->movable = on; }
void QtWindow::startDragging() { window_->startDragging(); }
void QtWindow::setPreventClose(bool on) { window_->preventClose = on; }
void QtWindow::close() {
  window_->forceClose = true;
  window_->close();
}

std::optional<ui::Rect> QtWindow::frame() {
  if (!window_->isVisible()) return std::nullopt;
  const QRect g = window_->geometry();
  return ui::Rect{double(g.x()), double(g.y()), double(g.x() + g.width()), double(g.y() + g.height())};
}
bool QtWindow::isMaximized() { return window_->isMaximized(); }
void QtWindow::center() {
  placed_ = true;
  const QRect area = availableOfScreen();
  window_->move(area.x() + (area.width() - window_->width()) / 2, area.y() + (area.height() - window_->height()) / 2);
}
void QtWindow::setFrame(const ui::Rect& f) {
  sized_ = true;
  placed_ = true;
  window_->setGeometry(QRectF(f.left, f.top, f.width(), f.height()).toRect());
}
void QtWindow::setPosition(const QPointF& p) {
  placed_ = true;
  // Positions are saved as the client area's top-left; place the client area there.
  window_->setGeometry(QRect(p.toPoint(), window_->size()));
}
void QtWindow::setSize(const QSizeF& size) {
  sized_ = true;
  window_->resize(size.toSize());
}
void QtWindow::maximize() { window_->showMaximized(); }
void QtWindow::setFullscreen(bool on) { on ? window_->showFullScreen() : window_->showNormal(); }

bool bumpPointer(int dx, int dy) {
  const QPoint target = QCursor::pos() + QPoint(dx, dy);
  QCursor::setPos(target);
  return QCursor::pos() == target;
}

std::vector<ui::Rect> QtWindow::screens() {
  std::vector<ui::Rect> out;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    out.push_back({double(a.x()), double(a.y()), double(a.x() + a.width()), double(a.y() + a.height())});
  }
  return out;
}

}  // namespace kestrine::host
