// What a UI instance becomes, read from its launch arguments, and the window titles.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "utils/window_state.h"

namespace kestrine::ui {

enum class LaunchKind { Main, MultiWindow, ConnectionManager, Install };

// The role of an instance; none in the install page.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

struct LaunchPlan {
  LaunchKind kind = LaunchKind::Main;
  std::optional<int> windowId;           // multi_window only
  WindowType windowType = WindowType::Unknown;
  QJsonObject windowArgs;                // multi_window only, with "windowId" written in
  std::optional<DesktopType> role;
  QString appType;                       // the core role the runner starts with; empty: no runner
  QString error;                         // why a multi_window launch opens no window, for the user
  bool startsRunner() const { return !appType.isEmpty(); }
};

// "multi_window" <id> <json>; "--cm" as the first argument; "--install" anywhere; else the main window.
LaunchPlan parseLaunch(const QStringList& args);

// The argument list with the values of "--password", and of password and key query parameters in
// links, replaced by "***", fit for a log.
QStringList redactLaunchArgs(const QStringList& args);
// One link, its password and key query parameters redacted.
QString redactLink(const QString& link);
// A JSON text of inter-window arguments with its "password", "key", "switch_uuid" and token members
// (any name holding "token") redacted, at any depth.
QString redactJsonArgs(const QString& json);

// The title of the window kind ("File Transfer - Kestrine", ...).
QString windowName(WindowType type, const QString& appName);
// The tab label of a peer: the alias or the id, "@" and the stored host name unless it is already in
// the label (any letter case). `peerJson` is main_get_peer_sync's answer.
QString desktopTabLabel(const QString& peerId, const QString& alias, const QString& peerJson);

}  // namespace kestrine::ui
