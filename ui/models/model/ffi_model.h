// The state of one session and the router of its events: peer information, permissions,
// connection flags, the reconnect back-off and the waiting-for-first-image flags, and the
// dispatcher that hands every event of the core's catalogue to the model or handler acting on it.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/session_id.h"
#include "models/model/display_handling.h"
#include "models/model/model_timer.h"
#include "models/model/peer_info.h"
#include "utils/observable.h"

namespace kestrine::ui::model {

class FFI;

// One decoded session event; completes when it has been handled.
using SessionEventHandler = std::function<QCoro::Task<void>(QJsonObject event)>;

class FfiModel : public QObject {
  Q_OBJECT

 public:
  explicit FfiModel(QPointer<FFI> parent);
  ~FfiModel() override;

  CachedPeerData cachedPeerData;  // its permissions are this model's permissions
  PeerInfo& pi() { return *pi_; }
  const PeerInfo& pi() const { return *pi_; }
  std::optional<int> lastSelectedDisplay;
  std::optional<int> pendingMonitorRestore;
  QTimer pendingMonitorRestoreTimer;  // 1500 ms, one shot
  std::optional<QRectF> rect;
  QMap<QString, bool>& permissions() { return cachedPeerData.permissions; }
  const QMap<QString, bool>& permissions() const { return cachedPeerData.permissions; }
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  ModelTimer reconnectTimer;
  ModelTimer restartReconnectTimer;  // 5 s
  int reconnectDelay = 1;
  std::optional<QDateTime> offlineRetryStart;
  bool viewOnly = false;
  bool showMyCursor = false;
  QPointer<FFI> parent;
  const bridge::SessionId sessionId;
  utils::ObservableFlag waitForImageDialogShow{true};
  ModelTimer waitForImageTimer;  // 1500 ms
  utils::ObservableFlag waitForFirstImage{true};
  bool refreshingRender = false;
  QTimer screenshotTimer;  // 30 s

  void clear();
  // Installs this model's dispatcher as the instance's fallback for unhandled global events.
  void updateEventListener(const bridge::SessionId& sessionId, const QString& peerId);
  // The dispatcher bound to (this model, session id, peer id).
  SessionEventHandler startEventListener(const bridge::SessionId& sessionId, const QString& peerId);
  QCoro::Task<void> dispatch(QJsonObject event, bridge::SessionId sessionId, QString peerId);

  bool keyboard() const { return permissions().value(QStringLiteral("keyboard"), true); }
  bool isPeerAndroid() const { return pi_->platform == QLatin1String("Android"); }
  bool isPeerLinux() const { return pi_->platform == QLatin1String("Linux"); }
  bool isPeerWindows() const { return pi_->platform == QLatin1String("Windows"); }
  void setPermissions(const QMap<QString, bool>& map);
  void clearPermissions() { permissions().clear(); }
  void setShowMyCursor(bool value);

  // Peer information and displays (display_handling.cpp).
  DisplayWindowHooks displayWindows;
  QCoro::Task<void> handlePeerInfo(QJsonObject event, QString peerId, bool isCache);
  void handleSyncPeerInfo(const QJsonObject& event, const bridge::SessionId& sessionId, const QString& peerId);
  void handlePlatformAdditions(const QJsonObject& event);
  void handleSwitchDisplay(const QJsonObject& event, const bridge::SessionId& sessionId, const QString& peerId);
  void handleFollowCurrentDisplay(const QJsonObject& event, const bridge::SessionId& sessionId, const QString& peerId);
  void handleResolutions(const QString& text);
  QCoro::Task<void> updateCurDisplay(bridge::SessionId sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const bridge::SessionId& sessionId, const QString& peerId,
                          bool updateCursorPos = false);
  std::optional<QRectF> displaysRect() const;
  std::optional<QRectF> globalDisplaysRect() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;
  bool isOriginalResolution() const;
  QCoro::Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
  void cancelPendingMonitorRestore();

  // Permissions, flags and the moved-tab replay (session_flags.cpp).
  void updatePermission(const QJsonObject& event, const QString& peerId);
  void setViewOnly(const QString& peerId, bool value);
  QCoro::Task<void> handleSyncPeerOption(QJsonObject event, QString peerId);
  QCoro::Task<void> updatePrivacyMode(bridge::SessionId sessionId, QString peerId);
  void updateBlockInputState(const QJsonObject& event, const QString& peerId);
  // False (nothing changed) when the event has no text "id".
  bool updateLastCursorId(const QJsonObject& event);
  void handleCursorId(const QJsonObject& event);
  QCoro::Task<void> handleCursorData(bridge::EventToUI::Cursor cursor);
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);
  QCoro::Task<void> checkDesktopKeyboardMode();
  QCoro::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);
  void resetRestartReconnectState();

 signals:
  void changed();

 private:
  int connTypeIndex() const;
  void setCurrentDisplayState(const QString& peerId, int display);
  void updateSessionWidthHeight(const bridge::SessionId& sessionId);
  std::unique_ptr<PeerInfo> pi_;
};

}  // namespace kestrine::ui::model
