// How an outgoing session is opened (a page starts one with `connect`, common/connect_from_page.h), closing the session a window shows, and
// switching the incoming-connection service on or off.
#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "utils/launch.h"
#include "utils/session_requests.h"

namespace kestrine::ui {

class OptionHelpers;
class PlatformFFI;

struct ConnectRequest {
  QString id;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
  QString loginMethod;
};

// The session of the first kind that holds: file transfer, camera, port forward, terminal, remote
// desktop (which never carries a connection token).
QCoro::Task<void> connectMainDesktop(SessionWindowRequests& windows, QString id, bool forceRelay, bool isFileTransfer,
                                     bool isRDP, bool isTcpTunneling, bool isTerminal, bool isViewCamera,
                                     QString loginMethod, std::optional<QString> password,
                                     std::optional<QString> connToken = std::nullopt,
                                     std::optional<bool> isSharedPassword = std::nullopt);

// The map of the inter-window "connect" call, in its key order (absent values as null).
QString connectCallArguments(const ConnectRequest& cleaned, bool forceRelay);
// The main window's handler of "connect": every field of the map to connectMainDesktop.
QCoro::Task<void> onConnectCall(SessionWindowRequests& windows, QJsonObject map);

// Asks the core for super-user permission, then brings the window back.
QCoro::Task<bool> callMainCheckSuperUserPermission(PlatformFFI& ffi, std::function<void()> showWindow);
// "stop-service" as the negation of isStart, after the permission check when installed.
QCoro::Task<void> start_service(PlatformFFI& ffi, OptionHelpers& options, bool isStart,
                                std::function<void()> showWindow);

}  // namespace kestrine::ui
