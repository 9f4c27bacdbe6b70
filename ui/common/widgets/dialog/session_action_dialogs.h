// The confirmations behind actions on a running session: restarting the remote device, switching
// sides, the remote OS password and closing the connection. Each is a dialog of the session's own
// dialog manager and leaves the dialogs already open alone.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrine::ui::model {
class FFI;
class PeerInfo;
}  // namespace kestrine::ui::model

namespace kestrine::ui::dialog {

// "Are you sure you want to restart \n<user>@<host>(<id>) ?"
QString restartConfirmationText(const QString& question, const model::PeerInfo& pi, const QString& peerId);

// Asks; only OK (or Enter) restarts the remote device. True when confirmed.
QCoro::Task<bool> showRestartRemoteDevice(model::FFI& ffi, const model::PeerInfo& pi, QString peerId);

// Asks; OK (or Enter) switches sides and, once the core completed the switch, closes the peer's
// tab. A second OK while the switch runs sends nothing; a failed switch keeps the tab and the dialog.
void showConfirmSwitchSidesDialog(model::FFI& ffi, QString peerId);

// The remote OS password. Without a `password` the field says whether the core keeps one for the
// peer, never showing it; OK with the field left empty keeps that one. OK hands the password as
// typed and the Auto Login choice to the core's peer options (the UI keeps and logs neither) and,
// when `login`, types a non-empty password on the peer. Auto Login starts ticked only for a stored
// "Y". `onClose` runs after Cancel as after OK.
void showSetOSPassword(model::FFI& ffi, bool login, std::optional<QString> password, std::function<void()> onClose);

// Closing asked by a session page: the end-of-connection note when asking is allowed, else the
// "Close" confirmation.
QCoro::Task<void> clientClose(model::FFI& ffi);

}  // namespace kestrine::ui::dialog
