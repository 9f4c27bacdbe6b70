// What the Network tab's card shows, decided without widgets: its rows and the dividers between
// them by the built-in hide options, the public-server answer and the outgoing-only switch.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrine::ui::settings {

enum class NetworkRow { server, proxy, websocket, insecureTls, disableUdp, divider };

struct NetworkCardFacts {
  bool hideServer = false;     // "hide-server-settings" is exactly "Y"
  bool hideProxy = false;      // "hide-proxy-settings"
  bool hideWebsocket = false;  // "hide-websocket-settings"
  // The answer of the public-server test; none when it failed (its rows stay absent then).
  std::optional<bool> publicServer;
  bool outgoingOnly = false;
};

// The card's rows top to bottom; empty when the card is replaced by nothing at all.
QList<NetworkRow> networkRows(const NetworkCardFacts& facts);

// Two translated tips as one: separated by an empty line.
QString joinedTip(const QString& first, const QString& second);

}  // namespace kestrine::ui::settings
