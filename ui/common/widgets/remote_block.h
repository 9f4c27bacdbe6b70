// Blocking local input on the home, settings and connection-manager pages while the machine is
// controlled from a remote side. This is only a view state: the access right itself must be
// enforced where the options are written.
#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "utils/observable.h"
#include "utils/ui_clock.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::utils {

inline constexpr qint64 kLocalMouseWindowMs = 120;

using PermissionCheck = std::function<QCoro::Task<bool>()>;

// Whether the remote side's rights allow blocking local changes of the settings.
QCoro::Task<bool> canBeBlocked(PlatformFFI& ffi);

// Sets `flag` true when the local mouse moved less than 120 ms before the check began. The caller
// keeps `ffi`, `clock` and `flag` alive until the task ends.
QCoro::Task<> shouldBeBlocked(PlatformFFI& ffi, UiClock& clock, ObservableFlag& flag, PermissionCheck use = {});
// Checks of shouldBeBlocked still running, in every window of the process: a program ends its loop
// only once none is, so that none is left suspended on its wait or its core calls.
int remoteBlockChecksRunning();

// The child with pointer input absorbed and focus excluded while `block` is true.
void preventMouseKey(QWidget* child, bool block);

// The blocking wrapper: entering runs shouldBeBlocked, leaving clears the flag; with `mask`, a
// black layer at 50 % covers the child while blocked.
class RemoteBlock : public QWidget {
  Q_OBJECT
 public:
  RemoteBlock(PlatformFFI& ffi, ObservableFlag& flag, QWidget* child, bool mask, PermissionCheck use = {},
              UiClock& clock = UiClock::system(), QWidget* parent = nullptr);
  // Also run when the application becomes active again.
  void recheck();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyFlag();

  PlatformFFI& ffi_;
  ObservableFlag& flag_;
  QWidget* child_;
  QWidget* mask_ = nullptr;
  PermissionCheck use_;
  UiClock& clock_;
};

}  // namespace kestrine::ui::utils
