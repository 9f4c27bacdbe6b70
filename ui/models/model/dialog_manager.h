// The dialogs, toasts and message boxes of a bundle as its models see them. The view layer
// implements it (common/overlay_dialogs.h) and installs the implementation, so a model shows a
// dialog without knowing a widget.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "generated_bridge/session_id.h"
#include "utils/launch.h"

namespace kestrine::ui {

using DialogTranslator = std::function<QString(const QString&)>;

// What a message box needs of its window besides the dialog manager.
struct MsgBoxEnv {
  // session_set_common "continue-insecure-connection"; not awaited by Continue, awaited by Disconnect.
  std::function<QCoro::Task<void>(::kestrine::bridge::SessionId session, QString value)> setContinueInsecure;
  // closeConnection of the window.
  std::function<void()> closeConnection;
  std::optional<DesktopType> windowRole;
  // The system browser.
  std::function<void(const QUrl&)> openUrl;
};

enum class ToastKind { info, error };
// Over the page's overlay (the window's navigator root without one), or over the navigator root.
enum class ToastPlace { overlay, navigator };

class DialogManager : public QObject {
 public:
  using QObject::QObject;
  ~DialogManager() override = default;

  virtual QString translate(const QString& text) const = 0;
  virtual bool existing(const QString& tag) const = 0;
  virtual QStringList tags() const = 0;
  // How many dialogs were shown so far: a prompt that waited can tell whether a newer one came.
  virtual quint64 shownCount() const = 0;
  virtual void dismissByTag(const QString& tag) = 0;
  virtual void dismissAll() = 0;
  // The loading dialog; its tag. Escape and Cancel close every dialog, then run onCancel.
  virtual QString showLoading(const QString& text, std::function<void()> onCancel = {}) = 0;
  // A toast removed after a few seconds; false when there is nowhere to show it. `alignmentY` runs
  // from -1 (top) to 1 (bottom) from the centre.
  virtual bool showToast(const QString& text, ToastKind kind = ToastKind::info, ToastPlace place = ToastPlace::overlay,
                         double alignmentY = 0.8) = 0;
  // The session's message box (closing every dialog first).
  virtual void msgBox(const ::kestrine::bridge::SessionId& sessionId, const QString& type, const QString& title,
                      const QString& text, const QString& link, const MsgBoxEnv& env) = 0;
};

// What a session does with the core's message boxes and notices (the view layer's
// common/msg_box_handling.h): the session's model hands each such event on.
class SessionNotices {
 public:
  virtual ~SessionNotices() = default;
  virtual QCoro::Task<void> handleMsgBox(QJsonObject event, ::kestrine::bridge::SessionId sessionId) = 0;
  virtual void handleToast(const QJsonObject& event) = 0;
  virtual void handleMultipleWindowsSession(const QJsonObject& event, const ::kestrine::bridge::SessionId& sessionId) = 0;
  virtual void cancelMsgBox(const QJsonObject& event, const ::kestrine::bridge::SessionId& sessionId) = 0;
  virtual QCoro::Task<void> onUrlSchemeReceived(QJsonObject event) = 0;
  virtual void handleUseTextureRender(const QJsonObject& event, const ::kestrine::bridge::SessionId& sessionId) = 0;
  virtual void handlePrinterRequest(const QJsonObject& event, const ::kestrine::bridge::SessionId& sessionId) = 0;
  virtual void handleScreenshot(const QJsonObject& event, const ::kestrine::bridge::SessionId& sessionId) = 0;
  // Connects the session again (the end-of-connection note's retry).
  virtual void reconnect(const ::kestrine::bridge::SessionId& sessionId, bool forceRelay) = 0;
  // Looks up the GUID under which the audit server records this connection, for the note at its end.
  virtual QCoro::Task<void> queryAuditGuid(QString peerId) = 0;
};

}  // namespace kestrine::ui

namespace kestrine::ui {
struct FileDialogs;
}
namespace kestrine::ui::desktop {
class DesktopTabController;
}

namespace kestrine::ui::model {

class FFI;
class FfiModel;
struct FfiEnv;

// Makes a bundle's dialog manager from the bundle's environment.
using DialogManagerFactory = std::function<std::unique_ptr<DialogManager>(const FfiEnv&)>;

// The view layer's dialogs of every bundle whose environment names none; installed once when the
// view layer loads.
struct BundleDialogViews {
  DialogManagerFactory makeDialogs;
  // The dialogs of a file-transfer session's file operations.
  std::function<FileDialogs(QPointer<FFI> bundle)> fileDialogs;
  // Before a tab of the peer closes: the end-of-connection note when asked for; true when the user
  // cancelled the close.
  std::function<QCoro::Task<bool>(QString peerId, desktop::DesktopTabController& tabs)> tabAuditCloseCancelled;
  // The session's handling of the core's message boxes and notices, one per session model.
  std::function<SessionNotices&(FfiModel& model)> sessionNotices;
};
void setDefaultBundleDialogViews(BundleDialogViews views);
const BundleDialogViews& defaultBundleDialogViews();

}  // namespace kestrine::ui::model
