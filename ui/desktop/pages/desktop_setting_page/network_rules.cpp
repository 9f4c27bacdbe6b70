#include "desktop/pages/desktop_setting_page/network_rules.h"

namespace kestrine::ui::settings {

QList<NetworkRow> networkRows(const NetworkCardFacts& f) {
  QList<NetworkRow> rows;
  if (f.hideServer && f.hideProxy && f.hideWebsocket) return rows;
  const bool server = !f.hideServer;
  const bool proxy = !f.hideProxy;
  const bool websocket = !f.hideWebsocket;
  if (server) rows << NetworkRow::server;
  if (server && proxy) rows << NetworkRow::divider;
  if (proxy) rows << NetworkRow::proxy;
  if (websocket && (server || proxy)) rows << NetworkRow::divider;
  if (websocket) rows << NetworkRow::websocket;
  // Only off the public server; an unknown answer counts as on it.
  if (f.publicServer != false) return rows;
  if (server || proxy || websocket) rows << NetworkRow::divider;
  rows << NetworkRow::insecureTls;
  if (!f.outgoingOnly) rows << NetworkRow::divider << NetworkRow::disableUdp;
  return rows;
}

QString joinedTip(const QString& first, const QString& second) {
  return first + QStringLiteral("\n\n") + second;
}

}  // namespace kestrine::ui::settings
