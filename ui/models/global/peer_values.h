// Typed values of the global calls about peers, accounts, network, updates and local devices.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

#include "models/json_read.h"

namespace kestrine::models {

// ---- peers --------------------------------------------------------------------------------

struct Peer {
  // Every member initialized, so a designated initializer may name only some.
  QString id{}, hash{}, password{}, username{}, hostname{}, platform{}, alias{};
  QStringList tags{};
  bool forceAlwaysRelay = false;
  QString rdpPort{}, rdpUsername{}, loginName{}, deviceGroupName{}, note{};
  std::optional<bool> sameServer{};
  bool operator==(const Peer&) const = default;
};

// A key present with another type than its own is an error (of the text that holds the peer).
Decoded<Peer> decodePeer(const QJsonObject& object);
QJsonObject encodePeer(const Peer& peer, const QStringList& keys);

struct PeerListEvent {
  QList<Peer> peers;
  QStringList ids;
};

// A "load_*_peers" global event. "peers" that is empty or does not decode gives no peers.
PeerListEvent decodePeerListEvent(const QJsonObject& event);

struct ListedPeer {
  Peer peer;
  bool online = false;
  bool operator==(const ListedPeer&) const = default;
};

// The new list of a peer-list event: each peer keeps the online state its id had (new: offline).
QList<ListedPeer> replacePeerList(const QList<ListedPeer>& previous, const QList<Peer>& peers);

// ---- stored peer configuration ------------------------------------------------------------

struct PortForward {
  qint64 localPort = 0;
  QString remoteHost;
  qint64 remotePort = 0;
  bool operator==(const PortForward&) const = default;
};

struct StoredPeerConfig {
  QString hostname;
  QList<PortForward> portForwards;
};

Decoded<StoredPeerConfig> decodeStoredPeerConfig(const QString& text);
// The tab label with "@<host name>" appended unless empty or already contained (any case).
QString labelWithHostname(const QString& label, const QString& hostname);

// ---- recent peers for the address book ----------------------------------------------------

// Ids newly stored by the core; none for the empty text, an empty list or junk.
QStringList decodeNewStoredPeers(const QString& text);
// Object elements are peers, other elements are skipped; junk gives no peers.
QList<Peer> decodeRecentPeersForAb(const QString& text);

// ---- address-book and group caches --------------------------------------------------------

// A cache names the login it belongs to by this one-way fingerprint (hex SHA-256 of the token),
// never by the token itself.
QString loginFingerprint(const QString& accessToken);

struct AbEntry {
  QString guid;  // "" for the legacy book
  QString name;
  QStringList tags;
  QList<Peer> peers;  // never with a password or its hash: the next pull brings the hash back
  QMap<QString, quint32> tagColors;
  bool operator==(const AbEntry&) const = default;
};

inline constexpr const char* kPersonalAbName = "My address book";
inline constexpr const char* kLegacyAbName = "Legacy address book";

struct AbCache {
  QList<AbEntry> entries;  // in the order of the model's books
};

// Decodes the cache text of the login of `accessToken`; nullopt when the text is no object, or
// was written for another login (or by an older build that kept the token). Entries that are no
// object, and server books without a name or guid, are skipped. A fault (a peer that is no object
// or does not decode, colours that do not parse) stops the reading: `error` tells, and what was
// read before stays.
std::optional<AbCache> decodeAbCache(const QString& text, const QString& accessToken, QString* error = nullptr);
// "tag_colors" is written as the JSON text of the colour map, as the stored format wants.
QString encodeAbCache(const AbCache& cache, const QString& accessToken);

struct GroupUser {
  QString name;
  QString displayName;
  bool operator==(const GroupUser&) const = default;
};

struct GroupCache {
  QStringList deviceGroups;
  QList<GroupUser> users;
  QList<Peer> peers;
};

// As decodeAbCache: records are read one by one; the first fault stops and keeps what came before.
std::optional<GroupCache> decodeGroupCache(const QString& text, const QString& accessToken, QString* error = nullptr);
QString encodeGroupCache(const GroupCache& cache, const QString& accessToken);

// ---- single sign-on -----------------------------------------------------------------------

struct SsoState {
  QString stateMsg;
  QString failedMsg;
  QString url;
  bool urlLaunched = false;
  std::optional<QJsonObject> authBody;  // carries the access token: never logged
};

// nullopt for the empty text (nothing known yet) and for a text that does not decode.
std::optional<SsoState> decodeSsoState(const QString& text);

// ---- local devices ------------------------------------------------------------------------

QList<QRectF> decodeDisplays(const QString& text);
std::optional<QSize> decodeMainDisplay(const QString& text);

struct HwDecodings {
  bool h264 = false;
  bool h265 = false;
};
HwDecodings decodeHwDecodings(const QString& text);

using ChoiceList = QList<QPair<QString, QString>>;  // [key, label]
ChoiceList decodeChoiceList(const QString& text);

struct PrivacyModeChoice {
  bool permissionShown = false;  // the exact text "[]" hides the permission
  bool choiceOffered = false;    // two or more implementations
  QString selectedKey;           // the option, or the core's default when it is empty
};
PrivacyModeChoice privacyModeChoice(const QString& implsText, const QString& implKeyOption,
                                    const QString& defaultImplKey);

// The input-source section shows only with two or more sources.
bool inputSourceSectionShown(const QString& sourcesText);

struct ShortcutBinding {
  QString action;
  QString key;
  QStringList mods;
  bool operator==(const ShortcutBinding&) const = default;
};
QList<ShortcutBinding> decodeDefaultShortcuts(const QString& text);

// The printer names without the product's own printer ("<app name> Printer").
QStringList decodePrinterNames(const QString& text, const QString& appName);

// ---- small answers ------------------------------------------------------------------------

// The relay-id answer: the id to connect to and whether the relay is forced.
struct RelayDecision {
  QString id;
  bool forceRelay = false;
};
RelayDecision relayDecision(const QString& sentId, const QString& answer);

// The account server is usable only when its address is not blank.
bool hasApiServer(const QString& apiServer);

// The update address of a "check_software_update_finish" event, when its "url" is a text.
std::optional<QString> softwareUpdateUrl(const QJsonObject& event);

}  // namespace kestrine::models
