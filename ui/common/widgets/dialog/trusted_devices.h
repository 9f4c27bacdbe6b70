// The devices this machine trusts after they passed its two-factor check: the trust-duration
// row, and the management dialog with its table (list, renew, delete). The dialog keeps nothing
// once it closes; each opening reads the list afresh.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "models/flows/flow_clock.h"
#include "models/global/global_values.h"

namespace kestrine::bridge {
class KestrineImpl;
}
namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::dialog {

using models::TrustedDevice;

// The keys of the trust duration in days ("0": for ever); any other stored value shows as "90".
QString trustDurationKey(const QString& stored);

// The management dialog's list and selection. The selection keeps the order of ticking and never
// holds an id twice. A failed call answers its error text and leaves list and selection as they
// were.
class TrustedDeviceTable {
 public:
  explicit TrustedDeviceTable(bridge::KestrineImpl& core) : core_(core) {}

  const QList<TrustedDevice>& devices() const { return devices_; }
  const QList<QByteArray>& selection() const { return selection_; }
  bool selectAll() const { return selectAll_; }

  // A ticked row moves to the end of the selection; an unticked one leaves it.
  void tick(const QByteArray& recordId, bool ticked);
  // Ticked: every listed device in list order; unticked: none.
  void tickAll(bool ticked);
  void setDevices(QList<TrustedDevice> devices);

  QCoro::Task<std::optional<QString>> load();
  // Renews one grant, then reloads the list and empties the selection.
  QCoro::Task<std::optional<QString>> renew(QByteArray recordId);
  // Removes exactly the selected grants. The clear call is used only when a fresh read of the
  // list holds nothing but the selection, so a device trusted since the dialog opened stays.
  QCoro::Task<std::optional<QString>> removeSelected();

 private:
  void updateSelectAll();

  bridge::KestrineImpl& core_;
  QList<TrustedDevice> devices_;
  QList<QByteArray> selection_;
  bool selectAll_ = false;
};

// The "Trust duration (days)" row: a 140 by 36 combo of "1", "7", "30", "90" and "Forever". A
// pick is stored (a failure shows a toast), then `onChanged` runs.
QWidget* trustedDeviceExpiration(OverlayDialogManager& dialogs, PlatformFFI& ffi, bool enabled,
                                 std::function<void()> onChanged, bool showLabel = true);

// Loads the list (a failure shows a toast and opens nothing), then opens the dialog. `nowMs`
// gives the time the days remaining count from (the system clock when empty).
void manageTrustedDeviceDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi,
                               std::function<qint64()> nowMs = {});

}  // namespace kestrine::ui::dialog
