// The legacy book: the whole-document address book of an older account server.
#include "models/ab_model.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <exception>

#include "utils/text_helpers.h"
#include "models/ab_model_internal.h"

namespace kestrine::ui {

namespace {

// Tag name to 32-bit ARGB integer; raises AbRequestError for anything else.
QMap<QString, quint32> readTagColors(const QString& text) {
  const auto object = models::json::parseObject(text);
  if (!object) throw AbRequestError(QStringLiteral("tag_colors: ") + object.error(), std::nullopt);
  QMap<QString, quint32> out;
  for (auto it = object->begin(); it != object->end(); ++it) {
    const auto n = models::json::integer(it.value());
    if (!n) throw AbRequestError(QStringLiteral("tag_colors: a colour is not an integer"), std::nullopt);
    out.insert(it.key(), quint32(*n));
  }
  return out;
}

std::shared_ptr<Peer> firstWithId(const PeerList& peers, const QString& id) {
  auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p->id == id; });
  return it == peers.end() ? nullptr : *it;
}

// The existing peer takes what the incoming one knows and keeps an alias of its own.
void mergeInto(Peer& existing, const Peer& incoming) {
  for (auto field : {&models::Peer::hash, &models::Peer::username, &models::Peer::hostname, &models::Peer::platform}) {
    if (!(incoming.*field).isEmpty()) existing.*field = incoming.*field;
  }
  if (existing.alias.isEmpty()) existing.alias = incoming.alias;
}

bool peerSyncEqual(const Peer& a, const Peer& b) {
  return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname &&
         a.alias == b.alias;
}

}  // namespace

void LegacyAb::deriveMissingColors() {
  QList<QRgb> used;
  for (quint32 c : tagColors) used.append(QRgb(c));
  for (const QString& tag : tags) {
    if (tagColors.contains(tag)) continue;
    const QRgb color = str2color2(tag, used).rgba();
    tagColors.insert(tag, quint32(color));
    used.append(color);
  }
}

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  std::optional<int> status;
  bool result = false;
  try {
    auto get = model_.request(utils::HttpMethod::get, QStringLiteral("/api/ab"), {}, std::nullopt);
    const utils::HttpResponse r = co_await std::move(get);
    if (modelGone()) co_return false;
    status = r.statusCode;
    const QString body = utils::decodeHttpResponse(r);
    if (body.toLower() == QLatin1String("null")) {
      // The account has no book yet: an empty book is a whole copy of it.
      tags.clear();
      tagColors.clear();
      peers->clear();
      readWhole_ = true;
      emit peersChanged();
    } else if (!body.isEmpty()) {
      const QJsonObject reply = _jsonDecodeRespMap(body, r.statusCode);
      if (reply.contains(QStringLiteral("error"))) {
        throw AbRequestError(abMemberText(reply.value(QStringLiteral("error"))), status);
      }
      if (reply.contains(QStringLiteral("data"))) {
        if (const auto n = models::json::integer(reply.value(QStringLiteral("licensed_devices")))) {
          licensedDevices = int(*n);
        }
        const QJsonValue data = reply.value(QStringLiteral("data"));
        if (!data.isString()) throw AbRequestError(QStringLiteral("\"data\" is not a text"), status);
        if (data.toString().trimmed() != QLatin1String("null")) {
          QJsonParseError error;
          const QJsonDocument document = QJsonDocument::fromJson(data.toString().toUtf8(), &error);
          if (error.error != QJsonParseError::NoError) throw AbRequestError(error.errorString(), status);
          _deserialize(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        }
        readWhole_ = true;
        result = true;
      }
    }
  } catch (...) {
    if (modelGone()) co_return false;
    readWhole_ = false;  // what the book holds now may be part of the server's only
    const QString error = abFailureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "pull legacy ab: " + error;
    if (!quiet) {
      pullError = model_.tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + model_.tr(error);
      emit changed();
    }
  }
  if (!pullError.isEmpty() && status == 401) {
    auto end = model_.endLogin();  // runs on; the model is reset by it
    Q_UNUSED(end);
  }
  co_return result;
}

void LegacyAb::_deserialize(const QJsonValue& value) {
  if (!value.isObject()) throw AbRequestError(QStringLiteral("the address book is not an object"), std::nullopt);
  const QJsonObject document = value.toObject();
  QSet<QString> online;
  for (const auto& p : *peers) {
    if (p->online) online.insert(p->id);
  }
  tags.clear();
  tagColors.clear();
  peers->clear();
  emit peersChanged();
  if (document.value(QStringLiteral("tags")).isArray()) {
    for (const QJsonValue& t : document.value(QStringLiteral("tags")).toArray()) tags.append(abMemberText(t));
  }
  if (document.value(QStringLiteral("peers")).isArray()) {
    for (const QJsonValue& v : document.value(QStringLiteral("peers")).toArray()) {
      if (!v.isObject()) throw AbRequestError(QStringLiteral("a peer is not an object"), std::nullopt);
      auto peer = Peer::fromJson(v.toObject());
      if (!peer) throw AbRequestError(peer.error(), std::nullopt);
      (*peer)->online = online.contains((*peer)->id);
      peers->append(*peer);
    }
  }
  // Every peer read is kept, also beyond the licence: the next write must not lose any.
  if (document.value(QStringLiteral("tag_colors")).isString()) {
    tagColors = readTagColors(document.value(QStringLiteral("tag_colors")).toString());
  }
  deriveMissingColors();
  emit peersChanged();
}

QString LegacyAb::_serialize() {
  deriveMissingColors();
  nlohmann::ordered_json document;
  nlohmann::ordered_json tagList = nlohmann::ordered_json::array();
  for (const QString& t : tags) tagList.push_back(t.toStdString());
  document["tags"] = std::move(tagList);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : *peers) list.push_back(p->toCustomJson(true));
  document["peers"] = std::move(list);
  nlohmann::ordered_json colors = nlohmann::ordered_json::object();
  for (auto it = tagColors.begin(); it != tagColors.end(); ++it) colors[it.key().toStdString()] = it.value();
  document["tag_colors"] = colors.dump();
  return QString::fromStdString(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  qCInfo(lcAbModel).noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2")
                                     .arg(toastIfFail ? "true" : "false", toastIfSucc ? "true" : "false");
  if (!model_.account() || model_.account()->userName().isEmpty()) co_return false;
  if (!readWhole_) {
    // Writing now would replace the server's book by a part of it.
    qCWarning(lcAbModel) << "pushAb: the book was not read whole, nothing is written";
    co_return false;
  }
  pushError.clear();
  emit peersChanged();
  QString failure;
  try {
    const QString body = models::json::compact(QJsonObject{{QStringLiteral("data"), _serialize()}});
    auto post = model_.request(utils::HttpMethod::post, QStringLiteral("/api/ab"), {}, body);
    const utils::HttpResponse r = co_await std::move(post);
    if (modelGone()) co_return false;
    const QString text = utils::decodeHttpResponse(r);
    if (!(r.statusCode == 200 && (text.isEmpty() || text.toLower() == QLatin1String("null")))) {
      const QJsonObject reply = _jsonDecodeRespMap(text, r.statusCode);
      if (reply.contains(QStringLiteral("error"))) {
        failure = abMemberText(reply.value(QStringLiteral("error")));
      } else if (r.statusCode != 200) {
        failure = QStringLiteral("HTTP %1").arg(r.statusCode);
      }
    }
  } catch (...) {
    if (modelGone()) co_return false;
    failure = abFailureText(std::current_exception());
  }
  const bool ok = failure.isEmpty();
  if (!ok) {
    pushError = model_.tr(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + model_.tr(failure);
    qCWarning(lcAbModel).noquote() << "pushAb: " + failure;
    emit changed();
    if (toastIfFail) model_.errorToast(pushError);
  } else if (toastIfSucc) {
    model_.infoToast(model_.tr(QStringLiteral("Successful")));
  }
  co_return ok;
}

void LegacyAb::_mergePeerFromGroup(Peer& peer) {
  const PeerListPtr accessible = model_.groupPeers();
  if (!accessible) return;
  const auto device = firstWithId(*accessible, peer.id);
  if (!device) return;
  for (auto field : {&models::Peer::username, &models::Peer::hostname, &models::Peer::platform}) {
    if ((peer.*field).isEmpty()) peer.*field = (*device).*field;
  }
}

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(QList<QJsonObject> list) {
  bool limitReached = false;
  for (QJsonObject object : list) {
    if (isFull()) {
      limitReached = true;
      break;
    }
    object.remove(QStringLiteral("password"));
    auto incoming = Peer::fromJson(object);
    if (!incoming) {
      qCWarning(lcAbModel).noquote() << "addPeers: " + incoming.error();
      continue;
    }
    if (const auto existing = firstWithId(*peers, (*incoming)->id)) {
      mergeInto(*existing, **incoming);
      _mergePeerFromGroup(*existing);
    } else {
      peers->append(*incoming);
    }
  }
  auto push = pushAb();
  const bool pushed = co_await std::move(push);
  if (modelGone()) co_return std::nullopt;
  if (!pushed) co_return QStringLiteral("Failed to push to server");
  if (limitReached) co_return model_.tr(QStringLiteral("exceed_max_devices"));
  co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags) {
  for (const auto& p : *peers) {
    if (ids.contains(p->id)) p->tags = newTags;
  }
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias) {
  const auto peer = firstWithId(*peers, id);
  if (!peer) co_return false;
  peer->alias = alias;
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  peers->removeIf([&](const auto& p) { return ids.contains(p->id); });
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<bool> LegacyAb::addTags(QStringList newTags, QMap<QString, quint32>) {
  for (const QString& t : newTags) {
    if (!tags.contains(t)) tags.append(t);
  }
  deriveMissingColors();
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  if (tags.contains(newName)) {
    model_.errorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  for (QString& t : tags) {
    if (t == oldName) t = newName;
  }
  for (const auto& p : *peers) {
    for (QString& t : p->tags) {
      if (t == oldName) t = newName;
    }
  }
  if (tagColors.contains(oldName)) tagColors.insert(newName, tagColors.take(oldName));
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, quint32 color) {
  if (tags.contains(tag)) tagColors.insert(tag, color);
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag) {
  model_.current().selectedTags.removeAll(tag);
  tags.removeAll(tag);
  tagColors.remove(tag);
  for (const auto& p : *peers) p->tags.removeAll(tag);
  auto push = pushAb();
  co_return co_await std::move(push);
}

QCoro::Task<void> LegacyAb::syncFromRecent(PeerList recent) {
  bool changedBook = false;
  for (const auto& r : recent) {
    const auto peer = firstWithId(*peers, r->id);
    if (!peer) {
      if (isFull()) continue;
      auto added = Peer::copy(*r);
      added->password.clear();  // the book keeps the hash only
      peers->append(added);
      changedBook = true;
      continue;
    }
    const auto before = Peer::copy(*peer);
    mergeInto(*peer, *r);
    if (!peerSyncEqual(*peer, *before)) changedBook = true;
  }
  if (!changedBook) co_return;
  auto push = pushAb(false, false);
  co_await std::move(push);
  if (modelGone()) co_return;
  model_._refreshTab();
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  const auto peer = firstWithId(*peers, id);
  if (!peer || peer->hash == hash) co_return true;
  peer->hash = hash;
  auto push = pushAb(false, false);
  co_return co_await std::move(push);
}

}  // namespace kestrine::ui
