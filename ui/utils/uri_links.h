// Links of the product's URL scheme and the launch switches they become, and the handling that
// turns either into a session request of the main window.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "utils/session_requests.h"

namespace kestrine::ui {

class PlatformFFI;

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// A link split into its parts: the authority in lower case (host names are case-insensitive), the
// path as written, and the query parameters percent-decoded in their order.
struct ParsedLink {
  QString scheme;
  QString authority;
  QString path;
  std::vector<std::pair<QString, QString>> query;
};

// None for a text that is not "<scheme>://...".
std::optional<ParsedLink> parseLink(const QString& text);

// The switch list of a link; an empty list: only bring the main window to the front; none: not a
// link of this product's kinds.
std::optional<QStringList> urlLinkToCmdArgs(const ParsedLink& url);

// What a switch list asks for.
struct LinkRequest {
  UriLinkType type = UriLinkType::remoteDesktop;
  SessionRequest session;
  bool operator==(const LinkRequest&) const = default;
};

// Walks the switches; the last session switch decides the kind and the peer id. None without a kind
// or a peer id. A value switch standing last has no value and is ignored.
std::optional<LinkRequest> walkSwitches(const QStringList& args);

// Why the program's own command line is not one it understands; empty when it is. A link walks
// its switches leniently, but a user who typed an unknown switch or left a value out is told:
// "multi_window" lines are for others to judge; after a first "--cm" or link, and around
// "--install", everything else must be a switch of the table with its value.
QString commandLineError(const QStringList& args);

// "IS_TERMINAL_ADMIN" to "Y" in the core's environment, right before the one terminal request that
// runs as administrator (the core clears it when that terminal's session is added).
void setEnvTerminalAdmin(PlatformFFI& ffi);

// The link handling of one window.
class UriLinks : public QObject {
 public:
  // `windows` receives the session requests; `windowOnTop` brings the main window to the front.
  UriLinks(PlatformFFI& ffi, SessionWindowRequests* windows, std::function<void()> windowOnTop,
           QObject* parent = nullptr);

  // A switch list (its first entry may be a link), a link or a link text; whether it acted. The
  // session is requested on the next turn of the event loop.
  bool handleCmdArgs(const QStringList& cmdArgs);
  bool handleUri(const ParsedLink& uri);
  bool handleUriString(const QString& uriString);

  // The link that launched the program (none or empty: nothing), handled as a link text.
  bool initUniLinks(const std::optional<QString>& initialLink);

  // The main window's handler of "on_url_scheme_received": false when the text was not handled,
  // in which case the caller closes everything on "close" or brings the window to the front.
  bool onUrlSchemeReceived(const QString& url);

 private:
  bool handle(std::optional<QStringList> args);
  QCoro::Task<void> request(LinkRequest request);

  PlatformFFI& ffi_;
  SessionWindowRequests* windows_;
  std::function<void()> windowOnTop_;
};

}  // namespace kestrine::ui
