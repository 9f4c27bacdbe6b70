// The connection's own dialogs that the message-box handling opens: the session password, the
// remote OS account, the two-factor code, the retry after a rejected password, the waits for the
// remote side, the notice of input blocked by an elevated window, the choice of a remote Windows
// session, and the elevation request with its wait and error boxes. Each answers the core on the
// session id; passwords go out as typed and are never logged. The end-of-connection note lives in
// common/widgets/dialog/audit_dialog.h.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "generated_bridge/session_id.h"

namespace kestrine::ui {
class OverlayDialogManager;
namespace model {
class FFI;
}

using bridge::SessionId;

// Ties a session's dialog manager to its bundle, through which the prompts reach the core and close
// the connection. Prompts on a manager without a bundle log that and show nothing.
void attachPromptSession(OverlayDialogManager& dialogs, model::FFI& bundle);

inline constexpr int kPromptMaxWidth = 500;

void wrongPasswordDialog(const SessionId& sessionId, OverlayDialogManager& dialogs, const QString& type,
                         const QString& title, const QString& text);
void enter2FaDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void enterPasswordDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void enterUserLoginDialog(const SessionId& sessionId, OverlayDialogManager& dialogs, bool waitForAccept);
void enterUserLoginAndPasswordDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text, OverlayDialogManager& dialogs);
void showOnBlockDialog(const SessionId& sessionId, const QString& type, const QString& title, const QString& text,
                       OverlayDialogManager& dialogs);
void showRequestElevationDialog(const SessionId& sessionId, OverlayDialogManager& dialogs);
void showWaitUacDialog(const SessionId& sessionId, OverlayDialogManager& dialogs, const QString& type);
void showElevationError(const SessionId& sessionId, const QString& type, const QString& title, const QString& text,
                        OverlayDialogManager& dialogs);
void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& dialogs,
                               const SessionId& sessionId, const QString& windowsSessions);
// The chooser's entries read from the sessions text: parallel ids and names, or none when the text
// is not a list of objects with text "sid" and "name" (the reason goes to `error`).
struct WindowsSessions {
  QStringList sids, names;
};
std::optional<WindowsSessions> parseWindowsSessions(const QString& text, QString* error = nullptr);

}  // namespace kestrine::ui
