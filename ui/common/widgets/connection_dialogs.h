// The connection's own dialogs that the message-box handling opens (passwords, two-factor code,
// operating-system login, approval and elevation waits, Windows sessions, the end-of-connection
// note). Only `allowAskForNoteAtEndOfConnection` is real here; the dialogs are stand-ins that log
// that they were asked and show nothing, so no login, code or approval is ever answered for the
// user.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "generated_bridge/session_id.h"

namespace kestrine::ui {
class OverlayDialogManager;
namespace model {
class FFI;
}

using bridge::SessionId;

void wrongPasswordDialog(const SessionId& sessionId, OverlayDialogManager& dialogs, const QString& type,
                         const QString& title, const QString& text);
void enter2FaDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void enterPasswordDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void enterUserLoginDialog(const SessionId& sessionId, OverlayDialogManager& dialogs, bool waitForAccept);
void enterUserLoginAndPasswordDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text, OverlayDialogManager& dialogs);
void showOnBlockDialog(const SessionId& sessionId, const QString& type, const QString& title, const QString& text,
                       OverlayDialogManager& dialogs);
void showWaitUacDialog(const SessionId& sessionId, OverlayDialogManager& dialogs, const QString& type);
void showElevationError(const SessionId& sessionId, const QString& type, const QString& title, const QString& text,
                        OverlayDialogManager& dialogs);
void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& dialogs,
                               const SessionId& sessionId, const QString& windowsSessions);
// True only when the user cancelled the close. The stand-in never cancels it.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(model::FFI& bundle, QString type, QString title, QString text);

// The local option "allow-ask-for-note" is on, the session has a "conn" audit server and an audit
// GUID, and no note was written yet. Whether closing a tab would end the session is for the tab
// page to add: the tabs are not known here.
bool allowAskForNoteAtEndOfConnection(model::FFI& bundle);

}  // namespace kestrine::ui
