// Where and how large the remote image sits in a session window's canvas: the view style's scale
// and centred offset, the scroll state of the scrolling styles, the image following the pointer
// ("scrollauto") and scrolling at the edges ("scrolledge").
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "generated_bridge/session_id.h"
#include "models/model/canvas_math.h"
#include "utils/observable.h"

namespace kestrine::ui {
class StateGlobal;
}

namespace kestrine::ui::model {

class FFI;
class CanvasModel;

// One scroll axis of the image views; it has clients while a scroll bar is attached.
class ScrollController {
 public:
  // The view's scroll bar (a QScrollBar), read and moved through its slider calls; the bar's end
  // detaches it. A template, so the model needs no widget header: the view's call instantiates it.
  template <typename ScrollBar>
  void attach(ScrollBar* bar) {
    if (!bar) return detach();
    bar_ = Bar{bar, [bar] { return bar->value(); }, [bar] { return bar->maximum(); },
                [bar] { return bar->pageStep(); }, [bar](int value) { bar->setValue(value); }};
  }
  void attach(std::nullptr_t) { detach(); }
  void detach() { bar_ = {}; }
  bool hasClients() const { return !bar_.owner.isNull(); }
  double position() const { return hasClients() ? bar_.value() : 0; }
  double maximum() const { return hasClients() ? bar_.maximum() : 0; }
  double fraction() const {
    return hasClients() ? scrollFraction(bar_.value(), bar_.maximum(), bar_.pageStep()) : 0;
  }
  void jumpTo(double value) {
    if (hasClients()) bar_.setValue(static_cast<int>(std::lround(value)));
  }

 private:
  struct Bar {
    QPointer<QObject> owner;
    std::function<int()> value;
    std::function<int()> maximum;
    std::function<int()> pageStep;
    std::function<void(int)> setValue;
  };
  Bar bar_;
};

// The window the canvas follows (a QWidget), read through its size and device pixel ratio; the
// window's end leaves the canvas empty. Made from the view's pointer where the view passes it.
struct CanvasWindow {
  CanvasWindow() = default;
  template <typename Window>
  CanvasWindow(Window* window)  // NOLINT: the view passes its window as it is
      : owner(window),
        size([window] { return QSizeF(window->size()); }),
        devicePixelRatio([window] { return window->devicePixelRatioF(); }) {}
  CanvasWindow(std::nullptr_t) {}  // NOLINT: no window

  QPointer<QObject> owner;
  std::function<QSizeF()> size;
  std::function<double()> devicePixelRatio;
};

// Scrolls at the pointer's last edge depth every frame while the system pointer cannot be bumped.
class EdgeScrollFallbackState : public QObject {
  Q_OBJECT
 public:
  EdgeScrollFallbackState(CanvasModel& canvas, QObject* tickerProvider);
  QPointF velocity;
  bool firstTick = true;
  qint64 lastElapsed = 0;
  void start();
  void stop();
  bool running() const { return ticker_.isActive(); }
  // One frame, elapsedMs after the ticker started.
  void emitTick(qint64 elapsedMs);

 private:
  CanvasModel& canvas_;
  QTimer ticker_;
  QElapsedTimer started_;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(QPointer<FFI> parent);
  ~CanvasModel() override;

  QString id;  // peer id
  const bridge::SessionId sessionId;
  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  double yRatio() const { return yRatio_; }
  QSizeF size() const { return size_; }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  int edgeScrollEdgeThickness() const { return edgeScrollEdgeThickness_; }
  EdgeScrollState edgeScrollState() const { return edgeScrollState_; }
  bool bumpMouseAvailable() const { return bumpMouseAvailable_; }
  const ViewStyle& viewStyle() const { return viewStyle_; }
  EdgeScrollFallbackState* edgeScrollFallback() { return fallback_.get(); }
  ScrollController horizontal;
  ScrollController vertical;
  utils::ObservableFlag imageOverflow{false};

  // The window whose size and device pixel ratio the canvas follows, and its border and tab bar
  // (none: no edges). Without a window the canvas is empty.
  void attachWindow(CanvasWindow window, StateGlobal* state = nullptr);
  WindowEdges edges() const;

  QSizeF getSize() const;
  QSizeF updateSize();
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
  QCoro::Task<void> tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<QString> style);
  QCoro::Task<void> updateScrollStyle();
  void updateScrollPercent();
  void setScrollPercent(double x, double y);
  void resetOffset();
  void panX(double delta);
  void panY(double delta);
  void moveDesktopMouse(double x, double y);
  QCoro::Task<void> edgeScrollMouse(double x, double y);
  void performEdgeScroll(QPointF vector);
  void pushScrollPositionToUI(double x, double y);
  // (position, maximum) of the two controllers.
  std::pair<QPointF, QPointF> getScrollInfo() const;
  void initializeEdgeScrollFallback(QObject* tickerProvider);
  QCoro::Task<void> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int thickness);
  void rearmEdgeScroll() { edgeScrollState_ = EdgeScrollState::armed; }
  void cancelEdgeScroll();
  void disableEdgeScroll();
  void updateLocalCursor();
  void activateLocalCursor();
  double getAdjustY() const { return 0; }  // no on-screen keyboard on the desktop
  bool cursorEmbedded() const;
  void clear();

 signals:
  void changed();

 private:
  void resetScroll() { setScrollPercent(0, 0); }
  void resetCanvasOffset(int displayWidth, int displayHeight);
  double windowDevicePixelRatio() const;
  void setRemoteCursorMoved(bool value);

  QPointer<FFI> parent_;
  CanvasWindow window_;
  QPointer<StateGlobal> state_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1.0;
  double yRatio_ = 1.0;
  double devicePixelRatio_ = 1.0;
  QSizeF size_{0, 0};
  double scrollX_ = 0;
  double scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness_ = 100;
  EdgeScrollState edgeScrollState_ = EdgeScrollState::inactive;
  std::unique_ptr<EdgeScrollFallbackState> fallback_;
  bool bumpMouseAvailable_ = true;
  ViewStyle viewStyle_ = kDefaultViewStyle;
};

}  // namespace kestrine::ui::model
