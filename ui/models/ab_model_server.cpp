// The books of a current account server: the personal book and those shared with the user, read
// page by page and changed one request at a time.
#include "models/ab_model.h"

#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <exception>

#include "utils/text_helpers.h"
#include "models/ab_model_internal.h"
#include "models/account_pages.h"

namespace kestrine::ui {

namespace {

// The body of a change request, as compact JSON.
QString serverBookBodyText(const QJsonValue& body) {
  if (body.isArray()) return QString::fromUtf8(QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact));
  return QString::fromUtf8(QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace

Ab::Ab(AbModel& model, AbProfile profile, bool personal, QString key)
    : BaseAb(model), profile_(std::move(profile)), personal_(personal), key_(std::move(key)) {}

bool Ab::isFull() const { return model_.maxPeerOneAb > 0 && peers->size() >= model_.maxPeerOneAb; }

QString Ab::path(const QString& prefix) const {
  // The guid comes from the server: it stays one path segment whatever it holds.
  return prefix + QString::fromUtf8(QUrl::toPercentEncoding(profile_.guid));
}

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  AbPeerPageReader newPeers;
  auto peersPull = fetchPeers(newPeers, quiet);
  const bool peersOk = co_await std::move(peersPull);
  if (modelGone()) co_return false;
  QList<AbTag> newTags;
  auto tagsPull = fetchTags(newTags, quiet);
  const bool tagsOk = co_await std::move(tagsPull);
  if (modelGone()) co_return false;
  // A failed or partial read keeps what the book held: a network hiccup never empties it.
  if (!peersOk || !tagsOk) co_return false;
  *peers = std::move(newPeers.peers);
  tags.clear();
  tagColors.clear();
  for (const AbTag& t : newTags) {
    tags.append(t.name);
    tagColors.insert(t.name, t.color);
  }
  emit peersChanged();
  emit changed();
  co_return true;
}

void Ab::pullFailed(const AbRequestError& error, bool quiet) {
  if (!quiet) {
    pullError = model_.tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + model_.tr(error.text());
    emit changed();
  }
  if (!pullError.isEmpty() && error.status() == 401) {
    auto end = model_.endLogin();  // runs on; the model is reset by it
    Q_UNUSED(end);
  }
}

void AbPeerPageReader::read(const utils::HttpResponse& r) {
  auto page = decodeAbPeerPage(utils::decodeHttpResponse(r), r.statusCode);
  if (!page) throw AbRequestError(page.error().text, r.statusCode);
  for (models::Peer& record : page->records) {
    auto peer = std::make_shared<Peer>();
    static_cast<models::Peer&>(*peer) = std::move(record);
    const auto at = positions.constFind(peer->id);
    if (at != positions.constEnd()) {
      peers[*at] = std::move(peer);  // the later data, at the first place
    } else {
      positions.insert(peer->id, peers.size());
      peers.append(std::move(peer));
    }
  }
}

QCoro::Task<bool> Ab::fetchPeers(AbPeerPageReader& out, bool quiet) {
  std::exception_ptr failure;
  try {
    auto pages = model_.readPages(QStringLiteral("/api/ab/peers"), {{QStringLiteral("ab"), profile_.guid}},
                                  [&out](const utils::HttpResponse& r) { out.read(r); });
    co_await std::move(pages);
    co_return !modelGone();
  } catch (...) {
    failure = std::current_exception();
  }
  if (modelGone()) co_return false;
  pullFailed(AbRequestError(abFailureText(failure), abFailureStatus(failure)), quiet);
  co_return false;
}

QCoro::Task<bool> Ab::fetchTags(QList<AbTag>& out, bool quiet) {
  std::exception_ptr failure;
  try {
    auto post = model_.request(utils::HttpMethod::post, path(QStringLiteral("/api/ab/tags/")), {}, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (modelGone()) co_return false;
    const QJsonArray list = _jsonDecodeRespList(utils::decodeHttpResponse(r), r.statusCode);
    if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), r.statusCode);
    for (const QJsonValue& entry : list) {
      if (!entry.isObject()) throw AbRequestError(QStringLiteral("a tag is not an object"), r.statusCode);
      auto tag = AbTag::fromJson(entry.toObject());
      if (!tag) throw AbRequestError(tag.error(), r.statusCode);
      auto same = std::find_if(out.begin(), out.end(), [&](const AbTag& t) { return t.name == tag->name; });
      if (same != out.end()) {
        *same = *tag;
      } else {
        out.append(*tag);
      }
    }
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (modelGone()) co_return false;
  pullFailed(AbRequestError(abFailureText(failure), abFailureStatus(failure)), quiet);
  co_return false;
}

QCoro::Task<QString> Ab::action(utils::HttpMethod method, QString prefix, QJsonValue body) {
  auto send = model_.request(method, path(prefix), {}, serverBookBodyText(body));
  const utils::HttpResponse r = co_await std::move(send);
  co_return _jsonDecodeActionResp(r);
}

QCoro::Task<bool> Ab::toastedAction(const char* op, utils::HttpMethod method, QString prefix, QJsonValue body) {
  try {
    auto send = action(method, std::move(prefix), std::move(body));
    const QString error = co_await std::move(send);
    if (modelGone()) co_return false;
    if (!error.isEmpty()) {
      model_.errorToast(error);
      co_return false;
    }
    co_return true;
  } catch (...) {
    qCWarning(lcAbModel).noquote() << QString::fromLatin1(op) + QStringLiteral(" err: ") +
                                          abFailureText(std::current_exception());
  }
  co_return false;
}

QCoro::Task<std::optional<QString>> Ab::addPeers(QList<QJsonObject> list) {
  try {
    // The limit counts the peers this call has already added, too.
    qsizetype held = peers->size();
    for (QJsonObject peer : list) {
      const QString id = peer.value(QStringLiteral("id")).toString();
      if (std::any_of(peers->begin(), peers->end(), [&](const auto& p) { return p->id == id; })) continue;
      if (model_.maxPeerOneAb > 0 && held >= model_.maxPeerOneAb) {
        co_return model_.tr(QStringLiteral("exceed_max_devices"));
      }
      // A plain password never goes to the personal book, a hash never to a shared one.
      peer.remove(personal_ ? QStringLiteral("password") : QStringLiteral("hash"));
      auto send = action(utils::HttpMethod::post, QStringLiteral("/api/ab/peer/add/"), peer);
      const QString error = co_await std::move(send);
      if (!error.isEmpty()) co_return error;
      if (modelGone()) co_return std::nullopt;
      ++held;
    }
    co_return std::nullopt;
  } catch (...) {
    co_return abFailureText(std::current_exception());
  }
}

QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList newTags) {
  try {
    for (const QString& id : ids) {
      auto send = action(utils::HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                         QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("tags"), QJsonArray::fromStringList(newTags)}});
      const QString error = co_await std::move(send);
      if (modelGone()) co_return false;
      if (!error.isEmpty()) {
        model_.errorToast(error);
        co_return false;
      }
    }
    co_return true;
  } catch (...) {
    qCWarning(lcAbModel).noquote() << "changeTagForPeers err: " + abFailureText(std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> Ab::changeAlias(QString id, QString alias) {
  return toastedAction("changeAlias", utils::HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                       QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("alias"), alias}});
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
  return toastedAction("changeNote", utils::HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                       QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("note"), note}});
}

QCoro::Task<bool> Ab::setPassword(QJsonObject update) {
  return toastedAction("changeSharedPassword", utils::HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                       std::move(update));
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) co_return false;
  auto set = setPassword(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("password"), password}});
  co_return co_await std::move(set);
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) co_return false;
  if (std::none_of(peers->begin(), peers->end(), [&](const auto& p) { return p->id == id; })) co_return true;
  auto set = setPassword(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("hash"), hash}});
  co_return co_await std::move(set);
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
  return toastedAction("deletePeers", utils::HttpMethod::delete_, QStringLiteral("/api/ab/peer/"),
                       QJsonArray::fromStringList(ids));
}

QCoro::Task<bool> Ab::addTags(QStringList newTags, QMap<QString, quint32> colors) {
  QList<QRgb> used;
  for (quint32 c : tagColors) used.append(QRgb(c));
  for (const QString& tag : newTags) {
    const quint32 color = colors.contains(tag) ? colors.value(tag) : quint32(str2color2(tag, used).rgba());
    auto send = toastedAction("addTags", utils::HttpMethod::post, QStringLiteral("/api/ab/tag/add/"),
                              QJsonObject{{QStringLiteral("name"), tag}, {QStringLiteral("color"), qint64(color)}});
    if (!co_await std::move(send) || modelGone()) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.contains(newName)) {
    model_.errorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  auto send = toastedAction("renameTag", utils::HttpMethod::put, QStringLiteral("/api/ab/tag/rename/"),
                            QJsonObject{{QStringLiteral("old"), oldName}, {QStringLiteral("new"), newName}});
  co_return co_await std::move(send);
}

QCoro::Task<bool> Ab::setTagColor(QString tag, quint32 color) {
  return toastedAction("setTagColor", utils::HttpMethod::put, QStringLiteral("/api/ab/tag/update/"),
                       QJsonObject{{QStringLiteral("name"), tag}, {QStringLiteral("color"), qint64(color)}});
}

QCoro::Task<bool> Ab::deleteTag(QString tag) {
  return toastedAction("deleteTag", utils::HttpMethod::delete_, QStringLiteral("/api/ab/tag/"), QJsonArray{tag});
}

QCoro::Task<void> Ab::syncFromRecent(PeerList recent) {
  try {
    bool updated = false, hashTaken = false;
    const PeerList held = *peers;  // the book may be pulled again meanwhile
    for (const auto& peer : held) {
      auto match = std::find_if(recent.begin(), recent.end(), [&](const auto& r) { return r->id == peer->id; });
      if (match == recent.end()) continue;
      auto one = trySyncOnePeer(peer, *match, &hashTaken);
      const bool sent = co_await std::move(one);
      if (modelGone()) co_return;
      if (sent) updated = true;
    }
    if (updated && model_.currentName == name()) emit peersChanged();
    if (hashTaken) model_._saveCache();
  } catch (...) {
    qCWarning(lcAbModel).noquote() << "syncFromRecent err: " + abFailureText(std::current_exception());
  }
}

QCoro::Task<bool> Ab::trySyncOnePeer(std::shared_ptr<Peer> peer, std::shared_ptr<Peer> recent, bool* hashTaken) {
  QJsonObject update;
  if (peer->sameServer != true) {
    for (auto [key, field] : {std::pair{"username", &models::Peer::username},
                              {"hostname", &models::Peer::hostname},
                              {"platform", &models::Peer::platform}}) {
      const QString& value = (*recent).*field;
      if (!value.isEmpty() && value != (*peer).*field) {
        (*peer).*field = value;
        update.insert(QLatin1String(key), value);
      }
    }
  }
  if (personal_ && !recent->hash.isEmpty() && recent->hash != peer->hash) {
    peer->hash = recent->hash;
    update.insert(QStringLiteral("hash"), recent->hash);
    if (hashTaken) *hashTaken = true;
  }
  if (update.isEmpty()) co_return false;
  update.insert(QStringLiteral("id"), peer->id);
  auto send = action(utils::HttpMethod::put, QStringLiteral("/api/ab/peer/update/"), update);
  const QString error = co_await std::move(send);
  if (!error.isEmpty()) {
    qCWarning(lcAbModel).noquote() << "syncOnePeer errMsg: " + error;
    co_return false;
  }
  co_return true;
}

}  // namespace kestrine::ui
