// Where and how large the remote image sits in a session window's canvas: the view style's scale
// and centred offset, the scroll state of the scrolling styles, the image following the pointer
// ("scrollauto") and scrolling at the edges ("scrolledge").
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QScrollBar>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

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
  void attach(QScrollBar* bar) { bar_ = bar; }
  bool hasClients() const { return !bar_.isNull(); }
  double position() const { return bar_ ? bar_->value() : 0; }
  double maximum() const { return bar_ ? bar_->maximum() : 0; }
  double fraction() const { return bar_ ? scrollFraction(bar_->value(), bar_->maximum(), bar_->pageStep()) : 0; }
  void jumpTo(double value) {
    if (bar_) bar_->setValue(static_cast<int>(std::lround(value)));
  }

 private:
  QPointer<QScrollBar> bar_;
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
  double devicePixelRatio() const { return devicePixelRatio_; }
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
  void attachWindow(QWidget* window, StateGlobal* state = nullptr);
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
  void update(double x, double y, double scale);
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
  QPointer<QWidget> window_;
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
