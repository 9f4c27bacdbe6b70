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

}  // namespace kestrine::models
