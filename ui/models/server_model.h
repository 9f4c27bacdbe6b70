// This machine as the side others connect to: the incoming connections the connection-manager
// window shows (one tab per connection), kept in step with the core through its events and a
// 500 ms poll, the window's showing, hiding and closing, and the one-time password and approval
// settings the home and settings pages read.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/tab_controller.h"
#include "models/json_read.h"
#include "utils/native_model.h"

namespace kestrine::ui {

namespace model {
class FFI;
}
namespace utils {
class UiClock;
}

enum class ClientType { remote, file, camera, portForward, terminal };

// One incoming connection. Shared by reference between the list, its card and its permission
// board, which changes the permission fields in place.
struct Client {
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Chat messages not yet seen; not part of the JSON form.
  int unreadChatMessageCount = 0;

  // Every key is required except "is_terminal", "avatar" and "privacy_mode"; null counts as
  // missing and a value of another JSON type fails the record.
  static models::Decoded<Client> fromJson(const QJsonValue& value);
  // The JSON text with the keys in their fixed order.
  QString toJson() const;
  ClientType type_() const;
  // The field of a permission by the name the core knows it by ("keyboard", ..., "privacy_mode");
  // null for any other name.
  bool* permission(const QString& name);
};

using ClientPtr = std::shared_ptr<Client>;

// What the model does to the connection-manager window. Only the --cm instance gives one.
class CmWindow {
 public:
  virtual ~CmWindow() = default;
  virtual void showCmWindow() = 0;
  virtual void hideCmWindow() = 0;
  virtual void windowOnTop() = 0;
  virtual void minimize() = 0;
  // Closes the window, which ends the instance.
  virtual void close() = 0;
  // Shows the window (restored when minimised) at this size in the screen's top-right corner: the
  // side page opening or closing.
  virtual void placeTopRight(int width, int height) {
    (void)width;
    (void)height;
  }
};

inline constexpr std::chrono::milliseconds kServerPollInterval{500};
inline constexpr std::chrono::milliseconds kCmMinimiseDelay{3000};
// Consecutive empty ticks before the one that closes the window.
inline constexpr int kCmEmptyTicksBeforeClose = 12;

class ServerModel : public QObject {
  Q_OBJECT

 public:
  // `dispatcher` is the bundle's handler of events nobody registered for; `bundle` the model
  // bundle that owns the model, when one does.
  explicit ServerModel(PlatformFFI& ffi, EventHandler dispatcher = {}, model::FFI* bundle = nullptr,
                       QObject* parent = nullptr);
  ~ServerModel() override;

  // The connection-manager role: the model drives this window from now on.
  void attachCmWindow(CmWindow* window);
  bool isCm() const { return window_ != nullptr; }
  CmWindow* cmWindow() const { return window_; }
  // The 500 ms poll; the connection manager's process-wide bundle runs it.
  void startPolling(std::chrono::milliseconds interval = kServerPollInterval);
  void setMinimiseDelay(std::chrono::milliseconds delay) { minimiseDelay_ = delay; }
  // Builds the page of a client's tab; without one the tabs carry no page.
  std::function<QPointer<QWidget>(const ClientPtr&)> cardBuilder;
  // Shows a short error note (a toast in the window).
  std::function<void(const QString&)> showError;

  // Marks the service started, makes the dispatcher the fallback handler, asks the core to start
  // the service and reloads the clients.
  QCoro::Task<void> startService();
  // Reloads the whole list (and the tabs, in the same order) from the core.
  QCoro::Task<void> updateClientState();
  // One poll tick: connection status, the client count check, the password model.
  QCoro::Task<void> tick();
  QCoro::Task<void> updatePasswordModel();
  QCoro::Task<void> fetchID();
  // Ends every incoming connection and forgets them (no tab callback, no notification).
  QCoro::Task<void> closeAll();

  bool serviceStarted() const { return serviceStarted_; }
  const QList<ClientPtr>& clients() const { return clients_; }
  ClientPtr clientById(int id) const;
  int indexOfClient(int id) const;
  desktop::DesktopTabController& tabController() { return *tabController_; }
  // Set at start from "hide_cm".
  bool hideCm = false;
  model::FFI* bundle() const;
  PlatformFFI& platform() { return ffi_; }
  utils::UiClock& clock() const;

  // The core's events.
  void addConnection(const QJsonObject& event);
  void onClientRemove(const QJsonObject& event);
  void updateVoiceCallState(const QJsonObject& event);
  void setShowElevation(bool show);
  bool showElevation() const { return showElevation_; }

  // Accepts a pending client.
  void sendLoginResponse(const ClientPtr& client, bool res);
  // Switches one permission in the core; the field changes only once the core took it. A refusal
  // keeps the field, tells the user and reloads the list. True when switched.
  QCoro::Task<bool> switchPermission(ClientPtr client, QString name, bool enabled);
  void jumpTo(int connId);

  // The pending minimise of the window after an authorized client came; false when none was.
  bool minimiseTimerPending() const { return minimiseTimer_ != nullptr; }
  bool cancelMinimiseTimer();

  // Seconds the client has been connected: from when this model first saw it authorized, frozen
  // once it is disconnected; 0 while pending.
  qint64 connectedSeconds(const Client& client) const;

  int emptyTickCount() const { return emptyTickCount_; }
  int connectStatus() const { return connectStatus_; }
  const QString& serverId() const { return serverId_; }
  const QString& serverPasswd() const { return serverPasswd_; }
  QString verificationMethod() const;
  QString temporaryPasswordLength() const;
  bool allowNumericOneTimePassword() const { return allowNumericOneTimePassword_; }
  const QString& approveMode() const { return approveMode_; }
  QCoro::Task<void> setVerificationMethod(QString method);
  QCoro::Task<void> setTemporaryPasswordLength(QString length);
  QCoro::Task<void> setApproveMode(QString mode);
  QCoro::Task<void> switchAllowNumericOneTimePassword();

 signals:
  void changed();

 private:
  static QCoro::Task<void> firstTick(QPointer<ServerModel> self);
  // Rebuilds list and tabs from the core's client list text, in one step.
  void applyClientsState(const QString& text);
  desktop::TabInfo tabFor(const ClientPtr& client) const;
  void addTab(const ClientPtr& client);
  // What follows a client's tab: the raise, the pending minimise (for a client authorized just
  // now), the conversation's connection id and the file log.
  void afterTabPlaced(const ClientPtr& client, bool raise, bool startMinimise);
  void removeAt(int index);
  void noteAuthorized(const Client& client);
  void raiseLater();
  void notifyChanged() { emit changed(); }

  PlatformFFI& ffi_;
  EventHandler dispatcher_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  CmWindow* window_ = nullptr;
  std::unique_ptr<desktop::DesktopTabController> tabController_;
  bool serviceStarted_ = false;
  QList<ClientPtr> clients_;
  bool showElevation_ = false;
  int connectStatus_ = 0;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  bool allowNumericOneTimePassword_ = false;
  QString approveMode_;
  int emptyTickCount_ = 0;
  QString serverId_;
  QString serverPasswd_;
  QTimer poll_;
  QPointer<QTimer> minimiseTimer_;
  std::chrono::milliseconds minimiseDelay_ = kCmMinimiseDelay;
  struct Connected {
    qint64 since = 0;
    std::optional<qint64> until;  // when it was seen disconnected
  };
  QHash<int, Connected> connected_;
};

}  // namespace kestrine::ui
