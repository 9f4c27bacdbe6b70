// Where and how large the remote image sits in the view. Stand-in: keeps the offset and scale the
// view paints with, and logs the style updates that reach it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

  QString id;  // peer id
  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  void setView(double x, double y, double scale) {
    x_ = x;
    y_ = y;
    scale_ = scale;
    emit changed();
  }

  QCoro::Task<void> updateViewStyle() {
    standinCall("CanvasModel.updateViewStyle");
    co_return;
  }
  QCoro::Task<void> updateScrollStyle() {
    standinCall("CanvasModel.updateScrollStyle");
    co_return;
  }
  QCoro::Task<void> initializeEdgeScrollEdgeThickness() {
    standinCall("CanvasModel.initializeEdgeScrollEdgeThickness");
    co_return;
  }
  void clear() {
    standinCall("CanvasModel.clear");
    setView(0, 0, 1.0);
  }

 signals:
  void changed();

 private:
  QPointer<FFI> parent_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1.0;
};

}  // namespace kestrine::ui::model
