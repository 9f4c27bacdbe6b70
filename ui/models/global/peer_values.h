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

}  // namespace kestrine::models
