#include "qt_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>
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
  bool following_ = false;
  std::optional<std::pair<QPoint, QPoint>> anchor_;  // the pointer's and the window's position
  WId lastWinId_ = 0;
  QSet<xcb_window_t> ownDestroys_;
};

QtWindow::QtWindow() : window_(new HostWindow(*this)) {}
QtWindow::~QtWindow() { delete window_; }

void QtWindow::setContent(QWidget* content) { window_->layout()->addWidget(content); }
QWidget* QtWindow::window() { return window_; }

void QtWindow::applyOptions(const Options& o) {
  if (o.alwaysOnTop) window_->setWindowFlag(Qt::WindowStaysOnTopHint, *o.alwaysOnTop);
  if (o.hiddenTitleBar) window_->setWindowFlag(Qt::FramelessWindowHint, true);
  if (o.size) setSize(*o.size);
  if (o.center) center();
}

void QtWindow::show() {
  if (!sized_) window_->adjustSize();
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
}

void QtWindow::setMovable(bool on) { window_->movable = on; }
void QtWindow::startDragging() { window_->startDragging(); }
bool QtWindow::movable() const { return window_->movable; }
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
