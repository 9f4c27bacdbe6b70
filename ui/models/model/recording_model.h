// Recording of the session's screen by the core.
#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kestrine::ui::model {

class FFI;

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

  bool start() const { return start_; }
  // Asks the core to start or stop; the state follows only the core's record_status.
  QCoro::Task<void> toggle();
  void updateStatus(bool start) {
    start_ = start;
    emit changed();
  }

 signals:
  void changed();

 private:
  QPointer<FFI> parent_;
  bool start_ = false;
};

}  // namespace kestrine::ui::model
