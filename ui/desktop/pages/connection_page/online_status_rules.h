// What the service and server status line shows, as pure rules over the core's answers.
#pragma once

#include <QColor>
#include <QString>

#include <optional>

#include "utils/state_global.h"

namespace kestrine::ui::connection {

inline constexpr QRgb kStatusOrange = 0xFFF5853B;
inline constexpr QRgb kStatusGreen = 0xFF32BEA6;
inline constexpr QRgb kStatusRed = 0xFFE04F5F;
inline constexpr int kStatusStripHeight = 42;

// One main_get_connect_status answer: none unless it is an object with an integer "status_num";
// the video connection count only when it is an integer.
struct ConnectStatusReply {
  SvcStatus status = SvcStatus::notReady;
  std::optional<int> videoConnCount;
};
std::optional<ConnectStatusReply> decodeConnectStatus(const QString& text);

struct StatusDisplay {
  QColor dot;
  QString textKey;       // a translation key
  bool startServiceLink;  // "Start service", while stopped
  bool publicServerHint;  // ", " + "setup_server_tip"
};
StatusDisplay statusDisplay(bool serviceStopped, SvcStatus status, bool usingPublicServer, bool incomingOnly);

}  // namespace kestrine::ui::connection
