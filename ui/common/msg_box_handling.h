// What a session does with the core's message boxes and notices: the dialog, toast or reconnect
// for each `msgbox`, the automatic reconnect with its growing delay, the restart fallback, the
// waiting-for-image dialog, toasts, links, and the lookup of the connection's audit GUID.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

#include "models/model/dialog_manager.h"
#include "generated_bridge/session_id.h"
#include "models/model/model_timer.h"
#include "utils/http_service.h"

namespace kestrine::ui {
class OverlayDialogManager;
}

namespace kestrine::ui::model {

class FFI;
class FfiModel;

using bridge::SessionId;

// The longest wait between two automatic reconnects: a core that keeps asking for retries must not
// push the next one out without end.
inline constexpr int kMaxReconnectDelaySeconds = 60;
inline constexpr std::chrono::seconds kRestartFallback{5};
inline constexpr std::chrono::milliseconds kWaitForImageTimeout{1500};
inline constexpr std::chrono::seconds kPrivacyFailedDelay{3};
inline constexpr int kOfflineRetrySeconds = 30;

// The window and platform services the handling reaches; each can be replaced (tests, windows that
// serve them). Unset window hooks are logged and skipped.
struct SessionNoticeHooks {
  // The connection dialogs, by default those of common/widgets/connection_dialogs.
  std::function<void(const SessionId&, OverlayDialogManager&, const QString& type, const QString& title,
                     const QString& text)>
      wrongPassword;
  std::function<void(const SessionId&, OverlayDialogManager&)> enter2Fa;
  std::function<void(const SessionId&, OverlayDialogManager&)> enterPassword;
  std::function<void(const SessionId&, OverlayDialogManager&, bool waitForAccept)> enterUserLogin;
  std::function<void(const SessionId&, OverlayDialogManager&)> enterUserLoginAndPassword;
  std::function<void(const QString& type, const QString& title, const QString& text, OverlayDialogManager&)>
      waitAccept;
  std::function<void(const SessionId&, const QString& type, const QString& title, const QString& text,
                     OverlayDialogManager&)>
      onBlock;
  std::function<void(const SessionId&, OverlayDialogManager&, const QString& type)> waitUac;
  std::function<void(const SessionId&, const QString& type, const QString& title, const QString& text,
                     OverlayDialogManager&)>
      elevationError;
  std::function<void(const QString& title, const QString& text, OverlayDialogManager&, const SessionId&,
                     const QString& windowsSessions)>
      windowsSessions;
  std::function<bool(FFI&)> allowAskForNote;
  // True when the user cancelled the close.
  std::function<QCoro::Task<bool>(FFI&, QString type, QString title, QString text)> connEndAuditDialog;

  // The link handler of the window: true when it handled the link.
  std::function<bool(const QString&)> handleUriLink;
  std::function<QCoro::Task<void>()> closeAllSubWindows;
  std::function<void()> closeWindow;
  std::function<void()> windowOnTop;
  std::function<void(const QUrl&)> openUrl;  // the system browser by default

  // The platform's save-file dialog: title, proposed file name, allowed extensions; none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString title, QString fileName, QStringList extensions)> saveFile;
  // One GET of the audit lookup; the UI's HTTP service by default.
  std::function<QCoro::Task<utils::HttpResponse>(QUrl url, utils::HttpHeaders headers)> httpGet;

  static SessionNoticeHooks defaults();
};

// Lives as a child of its FfiModel and dies with it, its timers too.
class MsgBoxHandling : public QObject, public SessionNotices {
  Q_OBJECT

 public:
  // The model's handling, made on first use.
  static MsgBoxHandling& of(FfiModel& model);

  SessionNoticeHooks& hooks() { return hooks_; }

  QCoro::Task<void> handleMsgBox(QJsonObject event, SessionId sessionId) override;
  void showMsgBox(const SessionId& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link, bool hasRetry, OverlayDialogManager& dialogs);
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  void showPrivacyFailedDialog(const SessionId& sessionId, const QString& type, const QString& title,
                               const QString& text, const QString& link, bool hasRetry, OverlayDialogManager& dialogs);
  QCoro::Task<void> showRelayHintDialog(SessionId sessionId, QString type, QString title, QString text,
                                        OverlayDialogManager& dialogs);
  void showConnectedWaitingForImage(OverlayDialogManager& dialogs, const SessionId& sessionId, const QString& type,
                                    const QString& title, const QString& text);
  void handleUseTextureRender(const QJsonObject& event, const SessionId& sessionId) override;
  void reconnect(OverlayDialogManager& dialogs, const SessionId& sessionId, bool forceRelay);
  // The same over the bundle's own dialogs.
  void reconnect(const SessionId& sessionId, bool forceRelay) override;
  void cancelMsgBox(const QJsonObject& event, const SessionId& sessionId) override;
  void handleToast(const QJsonObject& event) override;
  void handleMultipleWindowsSession(const QJsonObject& event, const SessionId& sessionId) override;
  QCoro::Task<void> onUrlSchemeReceived(QJsonObject event) override;
  // Looks up and stores the GUID under which the audit server records this connection.
  QCoro::Task<void> queryAuditGuid(QString peerId) override;

  // The Incoming Print Job dialog and the screenshot's save, copy or discard (print_screenshot.cpp).
  void handlePrinterRequest(const QJsonObject& event, const SessionId& sessionId) override;
  void handleScreenshot(const QJsonObject& event, const SessionId& sessionId) override;

  // What the session's message boxes need of the window.
  MsgBoxEnv msgBoxEnv();

  bool privacyFailedPending() const { return privacyFailedTimer_.isActive(); }

 private:
  explicit MsgBoxHandling(FfiModel& model);
  FFI* bundle() const;
  void restartReconnect(const SessionId& sessionId, OverlayDialogManager& dialogs);
  void closeConnection();
  void leaveRelativeMouseMode();
  void cancelPendingMonitorRestore();
  QCoro::Task<void> askNoteThenClose(QString type, QString title, QString text);
  QCoro::Task<void> queryAuditGuidUnguarded(QString peerId);
  QCoro::Task<void> saveScreenshot(SessionId sessionId);

  FfiModel& model_;
  SessionNoticeHooks hooks_;
  ModelTimer privacyFailedTimer_;
};

// The audit lookup's address: the endpoint with the query values percent-encoded.
QUrl auditGuidQueryUrl(const QString& endpoint, const QString& peerId, const QString& connSessionId, int connType);
// The token of the account goes only to the account server itself, over https (or plain http on
// this machine): same scheme, host and port as `accountServer`.
bool mayCarryAccountToken(const QUrl& target, const QUrl& accountServer);

}  // namespace kestrine::ui::model
