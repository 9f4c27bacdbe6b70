// Local input of a session. Stand-in: logs the calls that reach it.
#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

class InputModel : public QObject {
  Q_OBJECT
 public:
  explicit InputModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  QCoro::Task<void> updateTrackpadSpeed() {
    standinCall("InputModel.updateTrackpadSpeed");
    co_return;
  }
  void resetModifiers() { standinCall("InputModel.resetModifiers"); }
  // Sends the pointer to a remote point.
  QCoro::Task<void> moveMouse(double x, double y) {
    standinCall("InputModel.moveMouse", QStringLiteral("%1,%2").arg(x).arg(y));
    co_return;
  }
  void refreshMousePos() { standinCall("InputModel.refreshMousePos"); }
  void disposeRelativeMouseMode() { standinCall("InputModel.disposeRelativeMouseMode"); }
  void disposeSideButtonTracking() { standinCall("InputModel.disposeSideButtonTracking"); }
  void exitRelativeMouseModeWithKeyRelease() { standinCall("InputModel.exitRelativeMouseModeWithKeyRelease"); }

 private:
  QPointer<FFI> parent_;
};

}  // namespace kestrine::ui::model
