#include "models/global/peer_values.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QLoggingCategory>

#include <algorithm>

#include <nlohmann/json.hpp>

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

const QString kLoginKey = QStringLiteral("login_fingerprint");

// The cache object when it decodes and belongs to the login of `accessToken`.
std::optional<QJsonObject> cacheObject(const QString& text, const QString& accessToken, QString* error) {
  const auto object = json::parseObject(text);
  if (!object) {
    if (error) *error = object.error();
    return std::nullopt;
  }
  // An older cache holds the token under "access_token" and no fingerprint: it restores nothing.
  const QJsonValue login = object->value(kLoginKey);
  if (accessToken.isEmpty() || !login.isString() || login.toString() != loginFingerprint(accessToken)) {
    return std::nullopt;
  }
  return *object;
}

// Appends the peers of `list` until one fails; answers the failure.
QString appendPeers(const QJsonValue& list, QList<Peer>& out) {
  for (const QJsonValue& v : list.toArray()) {
    auto peer = v.isObject() ? decodePeer(v.toObject()) : Decoded<Peer>(tl::unexpected(QStringLiteral("a peer is not an object")));
    if (!peer) return peer.error();
    peer->hash.clear();  // a hash left by an older build is not taken back
    peer->password.clear();
    out.append(*peer);
  }
  return {};
}

// Tag name to 32-bit ARGB integer; an error for text that is no such object.
Decoded<QMap<QString, quint32>> decodeTagColors(const QString& text) {
  const auto object = json::parseObject(text);
  if (!object) return tl::unexpected(QStringLiteral("tag_colors: ") + object.error());
  QMap<QString, quint32> out;
  for (auto it = object->begin(); it != object->end(); ++it) {
    const auto n = json::integer(it.value());
    if (!n) return tl::unexpected(QStringLiteral("tag_colors: the colour of \"%1\" is not an integer").arg(it.key()));
    out.insert(it.key(), quint32(*n));
  }
  return out;
}

using Ordered = nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }

Ordered textList(const QStringList& list) {
  Ordered out = Ordered::array();
  for (const QString& s : list) out.push_back(utf8(s));
  return out;
}

}  // namespace

QString loginFingerprint(const QString& accessToken) {
  return QString::fromLatin1(QCryptographicHash::hash(accessToken.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<AbCache> decodeAbCache(const QString& text, const QString& accessToken, QString* error) {
  const auto object = cacheObject(text, accessToken, error);
  if (!object) return std::nullopt;
  AbCache cache;
  for (const QJsonValue& v : object->value(QStringLiteral("ab_entries")).toArray()) {
    if (!v.isObject()) continue;
    const QJsonObject o = v.toObject();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue guid = o.value(QStringLiteral("guid"));
    const bool legacy = name == QJsonValue(QLatin1String(kLegacyAbName));
    if (!legacy && (!guid.isString() || !name.isString())) continue;
    AbEntry entry{legacy ? QString() : guid.toString(), name.toString(), {}, {}, {}};
    if (o.value(QStringLiteral("tags")).isArray()) entry.tags = json::itemsAsText(o.value(QStringLiteral("tags")).toArray());
    QString failed = appendPeers(o.value(QStringLiteral("peers")), entry.peers);
    if (failed.isEmpty() && o.value(QStringLiteral("tag_colors")).isString()) {
      auto colors = decodeTagColors(o.value(QStringLiteral("tag_colors")).toString());
      if (colors) {
        entry.tagColors = *colors;
      } else {
        failed = colors.error();
      }
    }
    cache.entries.append(entry);
    if (!failed.isEmpty()) {
      if (error) *error = failed;
      break;
    }
  }
  return cache;
}

QString encodeAbCache(const AbCache& cache, const QString& accessToken) {
  Ordered entries = Ordered::array();
  for (const AbEntry& e : cache.entries) {
    Ordered peers = Ordered::array();
    for (const Peer& p : e.peers) {
      peers.push_back({{"id", utf8(p.id)},
                       {"username", utf8(p.username)},
                       {"hostname", utf8(p.hostname)},
                       {"platform", utf8(p.platform)},
                       {"alias", utf8(p.alias)},
                       {"tags", textList(p.tags)}});
    }
    Ordered colors = Ordered::object();
    for (auto it = e.tagColors.begin(); it != e.tagColors.end(); ++it) colors[utf8(it.key())] = it.value();
    entries.push_back({{"guid", utf8(e.guid)},
                       {"name", utf8(e.name)},
                       {"tags", textList(e.tags)},
                       {"peers", std::move(peers)},
                       {"tag_colors", colors.dump()}});
  }
  const Ordered out{{"login_fingerprint", utf8(loginFingerprint(accessToken))}, {"ab_entries", std::move(entries)}};
  return QString::fromStdString(out.dump(-1, ' ', false, Ordered::error_handler_t::replace));
}

std::optional<GroupCache> decodeGroupCache(const QString& text, const QString& accessToken, QString* error) {
  const auto object = cacheObject(text, accessToken, error);
  if (!object) return std::nullopt;
  GroupCache cache;
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return cache;
  };
  for (const QJsonValue& v : object->value(QStringLiteral("device_groups")).toArray()) {
    if (!v.isObject()) return fail(QStringLiteral("a device group is not an object"));
    auto name = json::optionalText(v.toObject(), QStringLiteral("name"));
    if (!name && !v.toObject().value(QStringLiteral("name")).isNull()) return fail(name.error());
    cache.deviceGroups.append(name.value_or(QString()));
  }
  for (const QJsonValue& v : object->value(QStringLiteral("users")).toArray()) {
    if (!v.isObject()) return fail(QStringLiteral("a user is not an object"));
    const QJsonObject u = v.toObject();
    GroupUser user;
    for (auto [key, field] : {std::pair{"name", &GroupUser::name}, {"display_name", &GroupUser::displayName}}) {
      if (u.value(QLatin1String(key)).isNull()) continue;
      auto text = json::optionalText(u, QLatin1String(key));
      if (!text) return fail(text.error());
      user.*field = *text;
    }
    cache.users.append(user);
  }
  const QString failed = appendPeers(object->value(QStringLiteral("peers")), cache.peers);
  if (!failed.isEmpty() && error) *error = failed;
  return cache;
}

QString encodeGroupCache(const GroupCache& cache, const QString& accessToken) {
  Ordered groups = Ordered::array(), users = Ordered::array(), peers = Ordered::array();
  for (const QString& g : cache.deviceGroups) groups.push_back({{"name", utf8(g)}});
  for (const GroupUser& u : cache.users) users.push_back({{"name", utf8(u.name)}, {"display_name", utf8(u.displayName)}});
  for (const Peer& p : cache.peers) {
    peers.push_back({{"id", utf8(p.id)},
                     {"username", utf8(p.username)},
                     {"hostname", utf8(p.hostname)},
                     {"platform", utf8(p.platform)},
                     {"loginName", utf8(p.loginName)},
                     {"device_group_name", utf8(p.deviceGroupName)}});
  }
  const Ordered out{{"login_fingerprint", utf8(loginFingerprint(accessToken))},
                    {"device_groups", std::move(groups)},
                    {"users", std::move(users)},
                    {"peers", std::move(peers)}};
  return QString::fromStdString(out.dump(-1, ' ', false, Ordered::error_handler_t::replace));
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
