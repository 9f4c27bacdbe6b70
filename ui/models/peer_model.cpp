#include "models/peer_model.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>

#include <stdexcept>

#include "utils/native_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcPeerModel, "kestrine.ui.peer_model")

namespace {

std::string text(const QString& s) { return s.toStdString(); }

nlohmann::ordered_json tagList(const QStringList& tags) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const QString& t : tags) list.push_back(text(t));
  return list;
}

// The event's member as text; missing or another type fails the handler.
QString requiredText(const QJsonObject& event, const char* key) {
  const QJsonValue v = event.value(QLatin1String(key));
  if (!v.isString()) throw std::runtime_error(std::string("the event has no text \"") + key + "\"");
  return v.toString();
}

QStringList splitIds(const QString& ids) {
  return ids.isEmpty() ? QStringList() : ids.split(QLatin1Char(','));
}

}  // namespace

models::Decoded<std::shared_ptr<Peer>> Peer::fromJson(const QJsonObject& object) {
  auto decoded = models::decodePeer(object);
  if (!decoded) return tl::unexpected(decoded.error());
  auto peer = std::make_shared<Peer>();
  static_cast<models::Peer&>(*peer) = *decoded;
  return peer;
}

std::shared_ptr<Peer> Peer::copy(const Peer& other) { return std::make_shared<Peer>(other); }

std::shared_ptr<Peer> Peer::empty() { return std::make_shared<Peer>(); }

nlohmann::ordered_json Peer::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = text(id);
  j["hash"] = text(hash);
  j["password"] = text(password);
  j["username"] = text(username);
  j["hostname"] = text(hostname);
  j["platform"] = text(platform);
  j["alias"] = text(alias);
  j["tags"] = tagList(tags);
  j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
  j["rdpPort"] = text(rdpPort);
  j["rdpUsername"] = text(rdpUsername);
  j["loginName"] = text(loginName);
  j["device_group_name"] = text(deviceGroupName);
  j["note"] = text(note);
  j["same_server"] = sameServer ? nlohmann::ordered_json(*sameServer) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json Peer::toCustomJson(bool includingHash) const {
  nlohmann::ordered_json j;
  j["id"] = text(id);
  j["username"] = text(username);
  j["hostname"] = text(hostname);
  j["platform"] = text(platform);
  j["alias"] = text(alias);
  j["tags"] = tagList(tags);
  if (includingHash) j["hash"] = text(hash);
  return j;
}

QString Peer::getId() const { return alias.isEmpty() ? id : alias; }

models::Decoded<DecodedPeers> decodePeers(const QString& text) {
  DecodedPeers out;
  if (text.isEmpty()) return out;
  const auto array = models::json::parseArray(text);
  if (!array) return tl::unexpected(array.error());
  out.peers.reserve(array->size());
  for (const QJsonValue& v : *array) {
    auto peer = v.isObject() ? Peer::fromJson(v.toObject())
                             : models::Decoded<std::shared_ptr<Peer>>(tl::unexpected(QStringLiteral("a peer is not an object")));
    if (!peer) {
      if (out.skipped++ == 0) out.firstSkipReason = peer.error();
      continue;
    }
    out.peers.append(std::move(*peer));
  }
  return out;
}

Peers::Peers(PlatformFFI& ffi, PeerSource peerSource, QString loadEventName, QString handlerTag, QObject* parent)
    : QObject(parent),
      peerSource_(std::move(peerSource)),
      loadEventName_(std::move(loadEventName)),
      handlerTag_(std::move(handlerTag)),
      peers_(fromSource()) {
  QPointer<Peers> self(this);
  ffi.registerEventHandler(QStringLiteral("callback_query_onlines"), handlerTag_,
                           [self](const QJsonObject& event) -> QCoro::Task<void> {
                             if (self) self->updateOnlineState(event);
                             co_return;
                           });
  ffi.registerEventHandler(loadEventName_, handlerTag_, [self](const QJsonObject& event) -> QCoro::Task<void> {
    if (self) self->updatePeers(event);
    co_return;
  });
}

PeerListPtr Peers::fromSource() const {
  PeerListPtr list = peerSource_ ? peerSource_() : nullptr;
  return list ? list : std::make_shared<PeerList>();
}

void Peers::updatePeers(const QJsonObject& event) {
  // Read first, so a bad event changes nothing.
  PeerListPtr next;
  if (peerSource_) {
    next = fromSource();
  } else {
    auto decoded = decodePeers(requiredText(event, "peers"));
    if (!decoded) {
      // The cards shown stay: a list that does not read says nothing about the peers.
      qCWarning(lcPeerModel).noquote() << loadEventName_ + ": the peer list does not read, the shown one is kept: " +
                                              decoded.error();
      return;
    }
    if (decoded->skipped > 0) {
      qCWarning(lcPeerModel).noquote() << loadEventName_ +
                                              QStringLiteral(": skipped %1 peer(s) that do not read: ").arg(decoded->skipped) +
                                              decoded->firstSkipReason;
    }
    next = std::make_shared<PeerList>(std::move(decoded->peers));
  }
  QHash<QString, bool> marks;
  marks.reserve(peers_->size());
  for (const auto& p : *peers_) marks.insert(p->id, p->online);  // of two equal ids the later wins
  peers_ = std::move(next);
  ids_ = splitIds(event.value(QStringLiteral("ids")).toString());
  for (const auto& p : *peers_) p->online = marks.value(p->id, false);
  lastEvent_ = UpdateEvent::load;
  emit changed();
}

void Peers::updateOnlineState(const QJsonObject& event) {
  const QStringList onlines = splitIds(requiredText(event, "onlines"));
  const QStringList offlines = splitIds(requiredText(event, "offlines"));
  int flips = 0;
  const auto mark = [&](const QStringList& ids, bool online) {
    if (ids.isEmpty()) return;
    QHash<QString, int> wanted;
    wanted.reserve(ids.size());
    for (const QString& id : ids) wanted.insert(id, 0);
    for (const auto& p : *peers_) {
      if (p->online != online && wanted.contains(p->id)) {
        p->online = online;
        ++flips;
      }
    }
  };
  mark(onlines, true);
  mark(offlines, false);
  if (flips == 0) return;
  lastEvent_ = UpdateEvent::online;
  emit changed();
}

}  // namespace kestrine::ui
