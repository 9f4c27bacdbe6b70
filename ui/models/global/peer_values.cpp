#include "models/global/peer_values.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <algorithm>

namespace kestrine::models {

Q_LOGGING_CATEGORY(lcPeerValues, "kestrine.models.peers")

// ---- peers --------------------------------------------------------------------------------

namespace {

struct TextField {
  const char* key;
  QString Peer::*field;
};

constexpr TextField kPeerTexts[] = {
    {"id", &Peer::id},           {"hash", &Peer::hash},
    {"password", &Peer::password}, {"username", &Peer::username},
    {"hostname", &Peer::hostname}, {"platform", &Peer::platform},
    {"alias", &Peer::alias},       {"rdpPort", &Peer::rdpPort},
    {"rdpUsername", &Peer::rdpUsername}, {"loginName", &Peer::loginName},
    {"device_group_name", &Peer::deviceGroupName},
};

QStringList textItems(const QJsonArray& array) { return json::itemsAsText(array); }

}  // namespace

Decoded<Peer> decodePeer(const QJsonObject& o) {
  Peer p;
  // Null reads as missing: servers write null for a member they have no value for.
  for (const TextField& f : kPeerTexts) {
    if (o.value(QLatin1String(f.key)).isNull()) continue;
    auto text = json::optionalText(o, QLatin1String(f.key));
    if (!text) return tl::unexpected(text.error());
    p.*f.field = *text;
  }
  const QJsonValue tags = o.value(QStringLiteral("tags"));
  if (!tags.isUndefined() && !tags.isNull()) {
    if (!tags.isArray()) return tl::unexpected(QStringLiteral("\"tags\" is not a list"));
    p.tags = textItems(tags.toArray());
  }
  // Only the text "true": older cores wrote the flag as text and a JSON true was never theirs.
  p.forceAlwaysRelay = o.value(QStringLiteral("forceAlwaysRelay")) == QJsonValue(QStringLiteral("true"));
  p.note = o.value(QStringLiteral("note")).toString();
  const QJsonValue same = o.value(QStringLiteral("same_server"));
  if (same.isBool()) {
    p.sameServer = same.toBool();
  } else if (!same.isUndefined() && !same.isNull()) {
    return tl::unexpected(QStringLiteral("\"same_server\" is not a boolean"));
  }
  return p;
}

QJsonObject encodePeer(const Peer& peer, const QStringList& keys) {
  QJsonObject o;
  for (const TextField& f : kPeerTexts) {
    if (keys.contains(QLatin1String(f.key))) o.insert(QLatin1String(f.key), peer.*f.field);
  }
  if (keys.contains(QLatin1String("tags"))) o.insert(QStringLiteral("tags"), QJsonArray::fromStringList(peer.tags));
  return o;
}

namespace {

// A list of peer objects; the first bad element makes the whole text fail.
Decoded<QList<Peer>> decodePeerArray(const QJsonArray& array) {
  QList<Peer> out;
  for (const QJsonValue& v : array) {
    if (!v.isObject()) return tl::unexpected(QStringLiteral("a peer is not an object"));
    auto peer = decodePeer(v.toObject());
    if (!peer) return tl::unexpected(peer.error());
    out.append(*peer);
  }
  return out;
}

}  // namespace

PeerListEvent decodePeerListEvent(const QJsonObject& event) {
  PeerListEvent out;
  const QString ids = event.value(QStringLiteral("ids")).toString();
  if (!ids.isEmpty()) out.ids = ids.split(QLatin1Char(','));
  const QString peers = event.value(QStringLiteral("peers")).toString();
  if (peers.isEmpty()) return out;
  const auto array = json::parseArray(peers);
  auto decoded = array ? decodePeerArray(*array) : Decoded<QList<Peer>>(tl::unexpected(array.error()));
  if (!decoded) {
    qCWarning(lcPeerValues).noquote() << "peers(): " + decoded.error();
    return out;
  }
  out.peers = *decoded;
  return out;
}

QList<ListedPeer> replacePeerList(const QList<ListedPeer>& previous, const QList<Peer>& peers) {
  QList<ListedPeer> out;
  for (const Peer& p : peers) {
    auto same = std::find_if(previous.begin(), previous.end(), [&](const ListedPeer& e) { return e.peer.id == p.id; });
    out.append({p, same != previous.end() && same->online});
  }
  return out;
}

// ---- stored peer configuration ------------------------------------------------------------

Decoded<StoredPeerConfig> decodeStoredPeerConfig(const QString& text) {
  const auto object = json::parseObject(text);
  if (!object) return tl::unexpected(object.error());
  StoredPeerConfig c;
  const QJsonValue info = object->value(QStringLiteral("info"));
  if (info.isObject()) {
    auto host = json::optionalText(info.toObject(), QStringLiteral("hostname"));
    if (!host) return tl::unexpected(host.error());
    c.hostname = *host;
  }
  for (const QJsonValue& v : object->value(QStringLiteral("port_forwards")).toArray()) {
    const QJsonArray t = v.toArray();
    const auto local = t.size() == 3 ? json::integer(t[0]) : std::nullopt;
    const auto remote = t.size() == 3 ? json::integer(t[2]) : std::nullopt;
    if (!local || !remote || !t[1].isString()) return tl::unexpected(QStringLiteral("a port forward is not a triple"));
    c.portForwards.append({*local, t[1].toString(), *remote});
  }
  return c;
}

QString labelWithHostname(const QString& label, const QString& hostname) {
  if (hostname.isEmpty() || label.contains(hostname, Qt::CaseInsensitive)) return label;
  return label + QLatin1Char('@') + hostname;
}

// ---- recent peers for the address book ----------------------------------------------------

QStringList decodeNewStoredPeers(const QString& text) {
  if (text.isEmpty()) return {};
  const auto array = json::parseArray(text);
  return array ? json::itemsAsText(*array) : QStringList();
}

QList<Peer> decodeRecentPeersForAb(const QString& text) {
  if (text.isEmpty()) return {};
  const auto array = json::parseArray(text);
  if (!array) {
    qCWarning(lcPeerValues).noquote() << "getRecentPeers: " + array.error();
    return {};
  }
  QList<Peer> out;
  for (const QJsonValue& v : *array) {
    if (!v.isObject()) continue;
    auto peer = decodePeer(v.toObject());
    if (!peer) {
      qCWarning(lcPeerValues).noquote() << "getRecentPeers: " + peer.error();
      return {};
    }
    out.append(*peer);
  }
  return out;
}

// ---- address-book and group caches --------------------------------------------------------

namespace {

// The cache object when it decodes and belongs to `accessToken`.
std::optional<QJsonObject> cacheObject(const QString& text, const QString& accessToken, QString* error) {
  const auto object = json::parseObject(text);
  if (!object) {
    if (error) *error = object.error();
    return std::nullopt;
  }
  if (object->value(QStringLiteral("access_token")).toString() != accessToken) return std::nullopt;
  return *object;
}

// Appends the peers of `list` until one fails; answers the failure.
QString appendPeers(const QJsonValue& list, QList<Peer>& out) {
  for (const QJsonValue& v : list.toArray()) {
    auto peer = v.isObject() ? decodePeer(v.toObject()) : Decoded<Peer>(tl::unexpected(QStringLiteral("a peer is not an object")));
    if (!peer) return peer.error();
    out.append(*peer);
  }
  return {};
}

const QStringList kAbPeerKeys{"id", "username", "hostname", "platform", "alias", "tags"};
const QStringList kGroupPeerKeys{"id", "username", "hostname", "platform", "loginName", "device_group_name"};

}  // namespace

std::optional<AbCache> decodeAbCache(const QString& text, const QString& accessToken, QString* error) {
  const auto object = cacheObject(text, accessToken, error);
  if (!object) return std::nullopt;
  AbCache cache;
  cache.accessToken = accessToken;
  for (const QJsonValue& v : object->value(QStringLiteral("ab_entries")).toArray()) {
    if (!v.isObject()) continue;
    const QJsonObject o = v.toObject();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const bool legacy = name == QJsonValue(QLatin1String(kLegacyAbName));
    if (!legacy && (!o.value(QStringLiteral("guid")).isString() || !name.isString())) continue;
    AbEntry entry{o.value(QStringLiteral("guid")).toString(), name.toString(), {}, {}, {}};
    if (o.value(QStringLiteral("tags")).isArray()) entry.tags = json::itemsAsText(o.value(QStringLiteral("tags")).toArray());
    if (o.value(QStringLiteral("tag_colors")).isString()) entry.tagColors = o.value(QStringLiteral("tag_colors")).toString();
    const QString failed = appendPeers(o.value(QStringLiteral("peers")), entry.peers);
    if (legacy) {
      cache.legacy = entry;
    } else {
      cache.serverBooks.append(entry);
    }
    if (!failed.isEmpty()) {
      if (error) *error = failed;
      break;
    }
  }
  return cache;
}

QString encodeAbCache(const AbCache& cache) {
  QJsonArray entries;
  auto add = [&](const AbEntry& e) {
    QStringList keys = kAbPeerKeys;
    if (e.name == QLatin1String(kPersonalAbName) || e.name == QLatin1String(kLegacyAbName)) keys << QStringLiteral("hash");
    QJsonArray peers;
    for (const Peer& p : e.peers) peers.append(encodePeer(p, keys));
    entries.append(QJsonObject{{"guid", e.guid},
                               {"name", e.name},
                               {"tags", QJsonArray::fromStringList(e.tags)},
                               {"peers", peers},
                               {"tag_colors", e.tagColors}});
  };
  if (cache.legacy) add(*cache.legacy);
  for (const AbEntry& e : cache.serverBooks) add(e);
  return json::compact(QJsonObject{{"access_token", cache.accessToken}, {"ab_entries", entries}});
}

std::optional<GroupCache> decodeGroupCache(const QString& text, const QString& accessToken, QString* error) {
  const auto object = cacheObject(text, accessToken, error);
  if (!object) return std::nullopt;
  GroupCache cache;
  cache.accessToken = accessToken;
  for (const QJsonValue& v : object->value(QStringLiteral("device_groups")).toArray()) {
    cache.deviceGroups.append(v.toObject().value(QStringLiteral("name")).toString());
  }
  for (const QJsonValue& v : object->value(QStringLiteral("users")).toArray()) {
    const QJsonObject u = v.toObject();
    cache.users.append({u.value(QStringLiteral("name")).toString(), u.value(QStringLiteral("display_name")).toString()});
  }
  const QString failed = appendPeers(object->value(QStringLiteral("peers")), cache.peers);
  if (!failed.isEmpty() && error) *error = failed;
  return cache;
}

QString encodeGroupCache(const GroupCache& cache) {
  QJsonArray groups, users, peers;
  for (const QString& g : cache.deviceGroups) groups.append(QJsonObject{{"name", g}});
  for (const GroupUser& u : cache.users) users.append(QJsonObject{{"name", u.name}, {"display_name", u.displayName}});
  for (const Peer& p : cache.peers) peers.append(encodePeer(p, kGroupPeerKeys));
  return json::compact(QJsonObject{
      {"access_token", cache.accessToken}, {"device_groups", groups}, {"users", users}, {"peers", peers}});
}

// ---- single sign-on -----------------------------------------------------------------------

std::optional<SsoState> decodeSsoState(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const auto object = json::parseObject(text);
  if (!object) return std::nullopt;
  SsoState s;
  s.stateMsg = object->value(QStringLiteral("state_msg")).toString();
  s.failedMsg = object->value(QStringLiteral("failed_msg")).toString();
  s.url = object->value(QStringLiteral("url")).toString();
  s.urlLaunched = object->value(QStringLiteral("url_launched")).toBool(false);
  const QJsonValue body = object->value(QStringLiteral("auth_body"));
  if (body.isObject()) s.authBody = body.toObject();
  return s;
}

// ---- local devices ------------------------------------------------------------------------

QList<QRectF> decodeDisplays(const QString& text) {
  if (text.isEmpty()) return {};
  const auto array = json::parseArray(text);
  QList<QRectF> out;
  if (array) {
    for (const QJsonValue& v : *array) {
      const QJsonObject o = v.toObject();
      const QJsonValue x = o.value(QStringLiteral("x")), y = o.value(QStringLiteral("y")),
                       w = o.value(QStringLiteral("w")), h = o.value(QStringLiteral("h"));
      if (!x.isDouble() || !y.isDouble() || !w.isDouble() || !h.isDouble()) {
        qCWarning(lcPeerValues) << "Failed to parse displays: a display lacks x, y, w or h";
        return {};
      }
      out.append(QRectF(x.toDouble(), y.toDouble(), w.toDouble(), h.toDouble()));
    }
    return out;
  }
  qCWarning(lcPeerValues).noquote() << "Failed to parse displays: " + array.error();
  return {};
}

std::optional<QSize> decodeMainDisplay(const QString& text) {
  const auto object = json::parseObject(text);
  if (!object) return std::nullopt;
  const auto w = json::integer(object->value(QStringLiteral("w")));
  const auto h = json::integer(object->value(QStringLiteral("h")));
  if (!w || !h) return std::nullopt;
  return QSize(static_cast<int>(*w), static_cast<int>(*h));
}

HwDecodings decodeHwDecodings(const QString& text) {
  const auto object = json::parseObject(text);
  if (!object) return {};
  return {object->value(QStringLiteral("h264")).toBool(false), object->value(QStringLiteral("h265")).toBool(false)};
}

ChoiceList decodeChoiceList(const QString& text) {
  if (text.isEmpty()) return {};
  const auto array = json::parseArray(text);
  ChoiceList out;
  if (!array) {
    qCWarning(lcPeerValues).noquote() << "Failed to decode " + text;
    return out;
  }
  for (const QJsonValue& v : *array) {
    const QJsonArray pair = v.toArray();
    if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
      qCWarning(lcPeerValues).noquote() << "Failed to decode " + text;
      return {};
    }
    out.append({pair[0].toString(), pair[1].toString()});
  }
  return out;
}

PrivacyModeChoice privacyModeChoice(const QString& implsText, const QString& implKeyOption,
                                    const QString& defaultImplKey) {
  PrivacyModeChoice c;
  c.permissionShown = implsText != QLatin1String("[]");
  c.choiceOffered = c.permissionShown && decodeChoiceList(implsText).size() >= 2;
  c.selectedKey = implKeyOption.isEmpty() ? defaultImplKey : implKeyOption;
  return c;
}

bool inputSourceSectionShown(const QString& sourcesText) { return decodeChoiceList(sourcesText).size() >= 2; }

QList<ShortcutBinding> decodeDefaultShortcuts(const QString& text) {
  static const QStringList known{"primary", "ctrl", "alt", "shift"};
  const auto array = json::parseArray(text);
  QList<ShortcutBinding> out;
  if (!array) return out;
  for (const QJsonValue& v : *array) {
    const QJsonObject o = v.toObject();
    const QJsonValue action = o.value(QStringLiteral("action")), key = o.value(QStringLiteral("key")),
                     mods = o.value(QStringLiteral("mods"));
    if (!v.isObject() || !action.isString() || !key.isString() || !mods.isArray()) continue;
    QStringList modList;
    bool usable = true;
    for (const QJsonValue& m : mods.toArray()) {
      usable = usable && m.isString() && known.contains(m.toString());
      modList << m.toString();
    }
    if (usable) out.append({action.toString(), key.toString(), modList});
  }
  return out;
}

QStringList decodePrinterNames(const QString& text, const QString& appName) {
  if (text.isEmpty()) return {};
  const auto array = json::parseArray(text);
  if (!array) {
    qCWarning(lcPeerValues).noquote() << "failed to parse printer names, err: " + array.error();
    return {};
  }
  QStringList names = json::itemsAsText(*array);
  names.removeAll(appName + QStringLiteral(" Printer"));
  return names;
}

// ---- small answers ------------------------------------------------------------------------

RelayDecision relayDecision(const QString& sentId, const QString& answer) {
  return {answer, answer != sentId};
}

bool hasApiServer(const QString& apiServer) { return !apiServer.trimmed().isEmpty(); }

std::optional<QString> softwareUpdateUrl(const QJsonObject& event) {
  const QJsonValue url = event.value(QStringLiteral("url"));
  if (!url.isString()) return std::nullopt;
  return url.toString();
}

}  // namespace kestrine::models
