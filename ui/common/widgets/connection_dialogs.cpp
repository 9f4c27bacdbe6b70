#include "common/widgets/connection_dialogs.h"

#include "common/option_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/model_log.h"
#include "models/native_model.h"

namespace kestrine::ui {

namespace {
void standIn(const char* what, const QString& got) {
  // Never the text of a password prompt's answer: these dialogs take no input.
  model::standinCall(what, QStringLiteral("stand-in, nothing shown: ") + got);
}
QString describe(const SessionId& sid, const QString& type) { return sid.text() + QLatin1Char(' ') + type; }
}  // namespace

void wrongPasswordDialog(const SessionId& sid, OverlayDialogManager&, const QString& type, const QString&,
                         const QString&) {
  standIn("ConnectionDialogs.wrongPasswordDialog", describe(sid, type));
}
void enter2FaDialog(const SessionId& sid, OverlayDialogManager&) {
  standIn("ConnectionDialogs.enter2FaDialog", sid.text());
}
void enterPasswordDialog(const SessionId& sid, OverlayDialogManager&) {
  standIn("ConnectionDialogs.enterPasswordDialog", sid.text());
}
void enterUserLoginDialog(const SessionId& sid, OverlayDialogManager&, bool waitForAccept) {
  standIn("ConnectionDialogs.enterUserLoginDialog",
          sid.text() + (waitForAccept ? QStringLiteral(" waitForAccept") : QString()));
}
void enterUserLoginAndPasswordDialog(const SessionId& sid, OverlayDialogManager&) {
  standIn("ConnectionDialogs.enterUserLoginAndPasswordDialog", sid.text());
}
void showWaitAcceptDialog(const QString& type, const QString&, const QString&, OverlayDialogManager&) {
  standIn("ConnectionDialogs.showWaitAcceptDialog", type);
}
void showOnBlockDialog(const SessionId& sid, const QString& type, const QString&, const QString&,
                       OverlayDialogManager&) {
  standIn("ConnectionDialogs.showOnBlockDialog", describe(sid, type));
}
void showWaitUacDialog(const SessionId& sid, OverlayDialogManager&, const QString& type) {
  standIn("ConnectionDialogs.showWaitUacDialog", describe(sid, type));
}
void showElevationError(const SessionId& sid, const QString& type, const QString&, const QString&,
                        OverlayDialogManager&) {
  standIn("ConnectionDialogs.showElevationError", describe(sid, type));
}
void showWindowsSessionsDialog(const QString&, const QString&, OverlayDialogManager&, const SessionId& sid,
                               const QString& windowsSessions) {
  standIn("ConnectionDialogs.showWindowsSessionsDialog", sid.text() + QLatin1Char(' ') + windowsSessions);
}
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(model::FFI& bundle, QString type, QString, QString) {
  standIn("ConnectionDialogs.showConnEndAuditDialogCloseCanceled", describe(bundle.sessionId, type));
  co_return false;
}

bool allowAskForNoteAtEndOfConnection(model::FFI& bundle) {
  if (!bundle.options().mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note"))) return false;
  auto& core = bundle.platform().bind();
  const SessionId& sid = bundle.sessionId;
  return !core.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty() &&
         !core.sessionGetAuditGuid(sid).isEmpty() && core.sessionGetLastAuditNote(sid).isEmpty();
}

}  // namespace kestrine::ui
