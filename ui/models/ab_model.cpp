#include "models/ab_model.h"

#include <QJsonDocument>
#include <QSet>
#include <QTimer>
#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

#include "utils/option_helpers.h"
#include "utils/text_helpers.h"
#include "models/flows/peer_flows.h"
#include "models/model/ffi.h"
#include "models/user_model.h"
#include "utils/account_paging.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcAbModel, "kestrine.ui.ab_model")

namespace {

QString compactJson(const QJsonValue& value) { return models::json::compact(value); }

QString bodyText(const QJsonValue& body) {
  if (body.isArray()) return QString::fromUtf8(QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact));
  return QString::fromUtf8(QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact));
}

QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AbRequestError& e) {
    return e.text();
  } catch (const utils::HttpError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

std::optional<int> failureStatus(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AbRequestError& e) {
    return e.status();
  } catch (...) {
    return std::nullopt;
  }
}

QString memberAsText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  return compactJson(v);
}

}  // namespace

// ---- records and decoders -----------------------------------------------------------------

QString ShareRule::desc(PlatformFFI& ffi, int rule) {
  switch (rule) {
    case read:
      return translate(ffi, QStringLiteral("Read-only"));
    case readWrite:
      return translate(ffi, QStringLiteral("Read/Write"));
    case fullControl:
      return translate(ffi, QStringLiteral("Full Control"));
    default:
      return QString::number(rule);
  }
}

void _setEmptyBody(utils::HttpHeaders& headers) { headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0")); }

bool shouldSortTags(PlatformFFI& ffi) {
  return ffi.bind().mainGetLocalOption(QStringLiteral("sync-ab-tags")) == QStringLiteral("Y");
}

bool shouldSyncAb(PlatformFFI& ffi) {
  return ffi.bind().mainGetLocalOption(QStringLiteral("sync-ab-with-recent-sessions")) == QLatin1String("Y");
}

bool filterAbTagByIntersection(PlatformFFI& ffi) {
  return ffi.bind().mainGetLocalOption(QStringLiteral("filter-ab-by-intersection")) == QStringLiteral("Y");
}

namespace {
// Raised by a request that resumes after its model went: whoever awaits it ends without touching
// the model.
struct AbModelGone : std::runtime_error {
  AbModelGone() : std::runtime_error("the address books are gone") {}
};
}  // namespace

// ---- BaseAb -------------------------------------------------------------------------------

BaseAb::BaseAb(AbModel& model) : model_(model), modelAlive_(&model) {}

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  pulling = true;
  if (!quiet) {
    abLoading = true;
    pullError.clear();
  }
  initialized = false;
  emit changed();
  qCDebug(lcAbModel).noquote() << "pull ab " + name();
  try {
    auto impl = pullAbImpl(quiet);
    const bool ok = co_await std::move(impl);
    if (modelGone()) co_return;
    initialized = ok;
    if (initialized) fromCache = false;
  } catch (...) {
    if (modelGone()) co_return;
    qCWarning(lcAbModel).noquote() << "Error occurred while pulling address book: " +
                                          failureText(std::current_exception());
    initialized = false;
  }
  abLoading = false;
  pulling = false;
  emit changed();
}

void BaseAb::removeNonExistentTags(QJsonObject& peer) const {
  const QJsonValue value = peer.take(QStringLiteral("tags"));
  if (!value.isArray()) return;
  QJsonArray kept;
  for (const QJsonValue& tag : value.toArray()) {
    if (!tag.isString()) {
      qCWarning(lcAbModel) << "removeNonExistentTags: a tag is not a text";
      return;
    }
    if (tags.contains(tag.toString())) kept.append(tag);
  }
  peer.insert(QStringLiteral("tags"), kept);
}

// ---- LegacyAb -----------------------------------------------------------------------------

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
        throw AbRequestError(memberAsText(reply.value(QStringLiteral("error"))), status);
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
    const QString error = failureText(std::current_exception());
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
    for (const QJsonValue& t : document.value(QStringLiteral("tags")).toArray()) tags.append(memberAsText(t));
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
    const QString body = compactJson(QJsonObject{{QStringLiteral("data"), _serialize()}});
    auto post = model_.request(utils::HttpMethod::post, QStringLiteral("/api/ab"), {}, body);
    const utils::HttpResponse r = co_await std::move(post);
    if (modelGone()) co_return false;
    const QString text = utils::decodeHttpResponse(r);
    if (!(r.statusCode == 200 && (text.isEmpty() || text.toLower() == QLatin1String("null")))) {
      const QJsonObject reply = _jsonDecodeRespMap(text, r.statusCode);
      if (reply.contains(QStringLiteral("error"))) {
        failure = memberAsText(reply.value(QStringLiteral("error")));
      } else if (r.statusCode != 200) {
        failure = QStringLiteral("HTTP %1").arg(r.statusCode);
      }
    }
  } catch (...) {
    if (modelGone()) co_return false;
    failure = failureText(std::current_exception());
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

// ---- Ab -----------------------------------------------------------------------------------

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
  const QJsonObject reply = _jsonDecodeRespMap(utils::decodeHttpResponse(r), r.statusCode);
  if (reply.contains(QStringLiteral("error"))) {
    throw AbRequestError(memberAsText(reply.value(QStringLiteral("error"))), r.statusCode);
  }
  if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), r.statusCode);
  if (!reply.contains(QStringLiteral("total"))) return;
  const QJsonValue data = reply.value(QStringLiteral("data"));
  if (!data.isArray()) return;
  for (const QJsonValue& entry : data.toArray()) {
    if (!entry.isObject()) throw AbRequestError(QStringLiteral("a peer is not an object"), r.statusCode);
    auto peer = Peer::fromJson(entry.toObject());
    if (!peer) throw AbRequestError(peer.error(), r.statusCode);
    const auto at = positions.constFind((*peer)->id);
    if (at != positions.constEnd()) {
      peers[*at] = std::move(*peer);  // the later data, at the first place
    } else {
      positions.insert((*peer)->id, peers.size());
      peers.append(std::move(*peer));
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
  pullFailed(AbRequestError(failureText(failure), failureStatus(failure)), quiet);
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
  pullFailed(AbRequestError(failureText(failure), failureStatus(failure)), quiet);
  co_return false;
}

QCoro::Task<QString> Ab::action(utils::HttpMethod method, QString prefix, QJsonValue body) {
  auto send = model_.request(method, path(prefix), {}, bodyText(body));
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
                                          failureText(std::current_exception());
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
    co_return failureText(std::current_exception());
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
    qCWarning(lcAbModel).noquote() << "changeTagForPeers err: " + failureText(std::current_exception());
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
    qCWarning(lcAbModel).noquote() << "syncFromRecent err: " + failureText(std::current_exception());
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

// ---- AbModel ------------------------------------------------------------------------------

AbModel::AbModel(PlatformFFI& ffi, OptionHelpers& options, model::FFI* bundle, QObject* parent)
    : QObject(parent), ffi_(ffi), options_(options), bundle_(bundle), dummyAb_(std::make_unique<DummyAb>(*this)) {
  peersModel_ = std::make_unique<Peers>(
      ffi_, [this] { return currentAbPeers(); }, QStringLiteral("load_address_book_peers"),
      QStringLiteral("address book peer"));
  if (ffi_.isBound()) {
    sortTags = shouldSortTags(ffi_);
    filterByIntersection = filterAbTagByIntersection(ffi_);
  }
}

AbModel::~AbModel() = default;

namespace {
class UserModelAccount final : public AbAccount {
 public:
  explicit UserModelAccount(UserModel& user) : user_(&user) {}
  bool isLogin() const override { return user_ && user_->isLogin(); }
  QString networkError() const override { return user_ ? user_->networkError() : QString(); }
  QString userName() const override { return user_ ? user_->userName() : QString(); }
  QCoro::Task<void> resetLogin() override {
    if (!user_) co_return;
    auto reset = user_->reset(true);
    co_await std::move(reset);
  }

 private:
  QPointer<UserModel> user_;
};
}  // namespace

std::unique_ptr<AbAccount> accountOf(UserModel& user) { return std::make_unique<UserModelAccount>(user); }

void AbModel::setUserModel(UserModel& user) {
  userAccount_ = accountOf(user);
  account_ = userAccount_.get();
}

model::FFI* AbModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

QCoro::Task<void> AbModel::loadCache() {
  if (cacheLoaded) co_return;
  // A pull under way brings fresher books; a later call may still restore.
  if (current().abLoading || pullRunning) co_return;
  cacheLoaded = true;
  if (!ffi_.isBound()) co_return;
  QPointer<AbModel> self(this);
  auto load = models::loadAbCache(ffi_.bind());
  const auto cache = co_await std::move(load);
  if (!self || !cache || current().abLoading || pullRunning) co_return;
  _deserializeCache(*cache);
  legacyMode = book(kLegacyAbName) != nullptr;
  trySetCurrentToLast();
  emit booksChanged();
  emit changed();
}

QList<models::AbEntry> AbModel::_serializeCache() {
  QList<models::AbEntry> entries;
  for (const auto& [key, ab] : books_) {
    if (!ab->isPersonal() && key != currentName) continue;
    // A book whose last pull failed is never written over the cache.
    if (!ab->initialized && !ab->fromCache) continue;
    models::AbEntry entry;
    if (const auto* server = dynamic_cast<const Ab*>(ab.get())) entry.guid = server->profile().guid;
    entry.name = key;
    entry.tags = ab->tags;
    for (const auto& p : *ab->peers) entry.peers.append(*p);
    entry.tagColors = ab->tagColors;
    entries.append(std::move(entry));
  }
  return entries;
}

void AbModel::_deserializeCache(const models::AbCache& cache) {
  auto clear = reset();  // not waited for: the books are emptied at once
  Q_UNUSED(clear);
  for (const models::AbEntry& entry : cache.entries) {
    std::shared_ptr<BaseAb> ab;
    if (entry.name == kLegacyAbName) {
      ab = std::make_shared<LegacyAb>(*this);
    } else {
      AbProfile profile;
      profile.guid = entry.guid;
      profile.name = entry.name;
      profile.rule = ShareRule::read;  // until the next list pull hands the real profile
      // The cache keys the user's own book by this name only; a shared book of that name is
      // written under a name of its own.
      const bool personal = entry.name == kPersonalAbName;
      ab = std::make_shared<Ab>(*this, profile, personal, entry.name);
    }
    ab->tags = entry.tags;
    for (const models::Peer& p : entry.peers) {
      auto peer = std::make_shared<Peer>();
      static_cast<models::Peer&>(*peer) = p;
      ab->peers->append(std::move(peer));
    }
    ab->tagColors = entry.tagColors;
    ab->fromCache = true;
    std::erase_if(books_, [&](const auto& held) { return held.first == entry.name; });
    books_.emplace_back(entry.name, std::move(ab));
  }
  if (!cache.entries.isEmpty()) _callbackPeerUpdate();
}

QString AbModel::tr(const QString& text) { return ffi_.isBound() ? translate(ffi_, text) : text; }

void AbModel::infoToast(const QString& text) {
  if (notices_) {
    notices_->showInfoToast(text);
  } else if (model::FFI* b = bundle(); b && b->dialogs().showToast(text)) {
  } else {
    qCInfo(lcAbModel).noquote() << "toast: " + text;
  }
}

void AbModel::errorToast(const QString& text) {
  if (notices_) {
    notices_->showErrorToast(text);
  } else if (model::FFI* b = bundle(); b && b->dialogs().showToast(text, ToastKind::error)) {
  } else {
    qCWarning(lcAbModel).noquote() << "toast: " + text;
  }
}

void AbModel::_saveCache() {
  if (!ffi_.isBound()) return;
  try {
    const QString token = ffi_.bind().mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) return;  // no login to bind the cache to
    auto save = ffi_.bind().mainSaveAb(models::encodeAbCache(models::AbCache{_serializeCache()}, token));
    Q_UNUSED(save);  // not waited for
  } catch (const std::exception& e) {
    qCWarning(lcAbModel).noquote() << "ab save:" << e.what();
  }
}

bool AbModel::writable(const BaseAb& ab) const {
  if (dynamic_cast<const LegacyAb*>(&ab)) return true;
  const auto* server = dynamic_cast<const Ab*>(&ab);
  if (!server) return false;
  return server->isPersonal() || server->profile().rule == ShareRule::readWrite ||
         server->profile().rule == ShareRule::fullControl;
}

void AbModel::tick() {
  const int n = tickCount++;
  if (n % 6 != 0) return;
  if (!account_ || !account_->isLogin() || !listLoaded) return;
  BaseAb& cur = current();
  if (&cur == dummyAb_.get() || !cur.initialized || !writable(cur)) return;
  auto sync = _syncFromRecent();
  Q_UNUSED(sync);  // runs on; a tick during it does nothing
}

QCoro::Task<void> AbModel::runSyncTimer(models::FlowClock& clock, models::StillWanted stillWanted) {
  QPointer<AbModel> self(this);
  while (true) {
    auto wait = clock.sleep(models::kAbTimerInterval);
    co_await std::move(wait);
    if (!self || !models::wanted(stillWanted)) co_return;
    tick();
  }
}

void AbModel::startSyncTimer() {
  auto* timer = new QTimer(this);
  timer->setInterval(models::kAbTimerInterval);
  connect(timer, &QTimer::timeout, this, &AbModel::tick);
  timer->start();
}

QCoro::Task<void> AbModel::_syncFromRecent() {
  if (syncingFromRecent) co_return;
  QPointer<AbModel> self(this);
  syncingFromRecent = true;
  auto sync = _syncFromRecentWithoutLock();
  co_await std::move(sync);
  if (self) syncingFromRecent = false;
}

QCoro::Task<void> AbModel::_syncFromRecentWithoutLock() {
  QPointer<AbModel> self(this);
  try {
    if (!shouldSyncAb(ffi_)) co_return;
    auto get = models::getRecentPeers(ffi_.bind(), syncAllFromRecent);
    const QList<models::Peer> recent = co_await std::move(get);
    if (!self || recent.isEmpty()) co_return;
    qCInfo(lcAbModel).noquote() << "sync from recent, len: " + QString::number(recent.size());
    std::shared_ptr<BaseAb> cur;
    for (const auto& [key, ab] : books_) {
      if (key == currentName) cur = ab;
    }
    if (!cur) co_return;  // the placeholder
    if (const auto* server = dynamic_cast<const Ab*>(cur.get()); server && !server->isPersonal() && !writable(*server)) {
      co_return;
    }
    if (!cur->initialized) co_return;
    PeerList peers;
    for (const models::Peer& p : recent) {
      auto peer = std::make_shared<Peer>();
      static_cast<models::Peer&>(*peer) = p;
      peers.append(std::move(peer));
    }
    auto sync = cur->syncFromRecent(std::move(peers));
    co_await std::move(sync);
  } catch (const std::exception& e) {
    qCWarning(lcAbModel).noquote() << "_syncFromRecentWithoutLock: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> AbModel::setShouldAsync(bool on) {
  const QString value = on ? QStringLiteral("Y") : options_.isCustomClient() ? QStringLiteral("N") : QString();
  QPointer<AbModel> self(this);
  auto store = ffi_.bind().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
  co_await std::move(store);
  if (!self) co_return;
  syncAllFromRecent = true;
  tickCount = 0;
}

QCoro::Task<void> AbModel::endLogin() {
  if (!account_) co_return;
  auto end = account_->resetLogin();
  co_await std::move(end);
}

BaseAb& AbModel::current() {
  BaseAb* b = book(currentName);
  return b ? *b : *dummyAb_;
}

BaseAb* AbModel::book(const QString& name) const {
  for (const auto& [key, ab] : books_) {
    if (key == name) return ab.get();
  }
  return nullptr;
}

QString AbModel::abPullError() { return listPullError.isEmpty() ? current().pullError : listPullError; }

std::shared_ptr<Peer> AbModel::find(const QString& id) {
  for (const auto& p : *current().peers) {
    if (p->id == id) return p;
  }
  return nullptr;
}

QString AbModel::getPeerNote(const QString& id) {
  const auto p = find(id);
  return p ? p->note : QString();
}

QStringList AbModel::getPeerTags(const QString& id) {
  const auto p = find(id);
  return p ? p->tags : QStringList();
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    if (std::any_of(ab->peers->begin(), ab->peers->end(), [&](const auto& p) { return p->id == id; })) names << key;
  }
  return names;
}

QStringList AbModel::addressBookNames() const {
  QStringList names;
  for (const auto& [key, ab] : books_) names << key;
  return names;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    const auto* server = dynamic_cast<const Ab*>(ab.get());
    const bool writable = !server || server->isPersonal() || server->profile().rule == ShareRule::readWrite ||
                          server->profile().rule == ShareRule::fullControl;
    if (writable) names << key;
  }
  return names;
}

PeerList AbModel::allPeers() const {
  PeerList all;
  for (const auto& [key, ab] : books_) {
    for (const auto& p : *ab->peers) all.append(Peer::copy(*p));
  }
  return all;
}

QString AbModel::translatedName(const QString& name) {
  if (name == kPersonalAbName || name == kLegacyAbName) return tr(name);
  return name;
}

std::optional<QString> AbModel::getdefaultSharedPassword() {
  const auto* server = dynamic_cast<const Ab*>(&current());
  if (!server || server->isPersonal() || !server->profile().info || !server->profile().info->isObject()) {
    return std::nullopt;
  }
  const QJsonValue password = server->profile().info->toObject().value(QStringLiteral("password"));
  if (!password.isString() || password.toString().isEmpty()) return std::nullopt;
  return password.toString();
}

quint32 AbModel::getCurrentAbTagColor(const QString& tag) {
  if (tag == kUntagged) return kUntaggedColor;
  const BaseAb& ab = current();
  if (ab.tagColors.contains(tag)) return ab.tagColors.value(tag);
  QList<QRgb> used;
  for (quint32 c : ab.tagColors) used.append(QRgb(c));
  return quint32(str2color2(tag, used).rgba());
}

bool AbModel::isCurrentAbFull() {
  const bool full = current().isFull();
  if (full) errorToast(tr(QStringLiteral("exceed_max_devices")));
  return full;
}

void AbModel::clearPullErrors() {
  listPullError.clear();
  current().pullError.clear();
  emit changed();
}

QCoro::Task<utils::HttpResponse> AbModel::request(utils::HttpMethod method, QString path,
                                                  QList<QPair<QString, QString>> query, std::optional<QString> body) {
  QPointer<AbModel> self(this);
  auto apiCall = ffi_.bind().mainGetApiServer();
  const QString api = co_await std::move(apiCall);
  if (!self) throw AbModelGone();
  QUrl url(api + path);
  if (!query.isEmpty()) {
    QUrlQuery q;
    for (const auto& [k, v] : query) q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    url.setQuery(q);
  }
  utils::HttpHeaders headers = utils::getHttpHeaders(ffi_);
  // A login that ended while this request was on its way: a bare "Bearer " would only earn a 401,
  // which ends the login again and empties the books.
  if (headers.value(QStringLiteral("Authorization")).trimmed() == QLatin1String("Bearer")) {
    qCInfo(lcAbModel).noquote() << "no request without a login: " + path;
    throw AbRequestError(QStringLiteral("Not logged in"), std::nullopt);
  }
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  if (!body) _setEmptyBody(headers);
  utils::HttpService service(ffi_, options_);
  service.setDirectTimeout(directTimeout_);
  auto send = service.sendRequest(std::move(url), method, std::move(headers), std::move(body));
  co_return co_await std::move(send);
}

QCoro::Task<void> AbModel::readPages(QString path, QList<QPair<QString, QString>> query,
                                     std::function<void(const utils::HttpResponse&)> onPage) {
  QPointer<AbModel> self(this);
  qint64 total = 0;
  for (int page = 1;; ++page) {
    QList<QPair<QString, QString>> q{{QStringLiteral("current"), QString::number(page)},
                                     {QStringLiteral("pageSize"), QString::number(kAbPageSize)}};
    q.append(query);
    auto post = request(utils::HttpMethod::post, path, q, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (!self) throw AbModelGone();
    onPage(r);
    const auto parsed = models::json::parseObject(utils::decodeHttpResponse(r));
    if (total == 0 && parsed) total = models::json::integer(parsed->value(QStringLiteral("total"))).value_or(0);
    const QJsonValue data = parsed ? parsed->value(QStringLiteral("data")) : QJsonValue();
    const utils::PageEnd end =
        utils::pagingEnds(page, total, data.isArray() ? data.toArray().size() : 0, kAbPageSize, pageLimit_);
    if (!end.why.isEmpty()) qCWarning(lcAbModel).noquote() << path + ": " + end.why;
    if (end.stop) co_return;
  }
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  if (ffi_.bind().isDisableAb()) co_return;
  if (!account_ || !account_->isLogin() || !account_->networkError().isEmpty()) co_return;
  if (pullRunning || (!force && pulledOnce)) co_return;
  QPointer<AbModel> self(this);
  pullRunning = true;
  listPullError.clear();
  current().pullError.clear();
  emit changed();
  try {
    auto pull = _pullAb(force, false);
    co_await std::move(pull);
    if (!self) co_return;
    _refreshTab();
  } catch (...) {
    if (!self) co_return;
    qCWarning(lcAbModel).noquote() << "pullAb: " + failureText(std::current_exception());
  }
  pullRunning = false;
  pulledOnce = true;
  emit changed();
}

void AbModel::removeBooksIf(const std::function<bool(const BaseAb&)>& drop) {
  std::erase_if(books_, [&](const auto& entry) { return drop(*entry.second); });
}

QString AbModel::keyOf(const AbProfile& profile, bool personal) {
  if (personal) return kPersonalAbName;
  // A shared book named like the user's own book is held beside it, under a name of its own.
  if (profile.name == kPersonalAbName || profile.name == kLegacyAbName) {
    return profile.name + QStringLiteral(" (") + profile.owner + QLatin1Char(')');
  }
  return profile.name;
}

QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet) {
  if (!force && listLoaded && current().initialized) co_return;
  const QString forceText = !force ? QStringLiteral("null")
                            : *force == ForcePullAb::listAndCurrent ? QStringLiteral("listAndCurrent")
                                                                    : QStringLiteral("current");
  QPointer<AbModel> self(this);
  qCInfo(lcAbModel).noquote() << "pullAb, force: " + forceText + ", quiet: " + (quiet ? "true" : "false");
  if (!listLoaded || force == ForcePullAb::listAndCurrent) {
    try {
      personalGuid.reset();
      auto personal = _getPersonalAbGuid(quiet);
      if (!co_await std::move(personal) || !self) co_return;
      legacyMode = !personalGuid.has_value();
      if (!legacyMode && maxPeerOneAb == 0) {
        auto settings = _getAbSettings(quiet);
        co_await std::move(settings);
        if (!self) co_return;
      }
      if (legacyMode) {
        removeBooksIf([](const BaseAb& ab) { return ab.name() != kLegacyAbName; });
        if (books_.empty()) books_.emplace_back(kLegacyAbName, std::make_shared<LegacyAb>(*this));
      } else {
        qCInfo(lcAbModel) << "pull ab list";
        QList<AbProfile> profiles;
        AbProfile mine;
        mine.guid = *personalGuid;
        mine.name = kPersonalAbName;
        mine.owner = account_ ? account_->userName() : QString();
        mine.rule = ShareRule::read;
        profiles.append(mine);
        auto shared = _getSharedAbProfiles(profiles, quiet);
        co_await std::move(shared);
        if (!self) co_return;
        QStringList keys;
        for (const AbProfile& p : profiles) keys << keyOf(p, p.guid == *personalGuid);
        std::erase_if(books_, [&](const auto& entry) {
          const auto* server = dynamic_cast<const Ab*>(entry.second.get());
          if (!server) return true;
          // The personal book stays only while it is the same book on the server.
          if (server->isPersonal() && server->profile().guid != *personalGuid) return true;
          return !keys.contains(entry.first);
        });
        for (int i = 0; i < profiles.size(); ++i) {
          const bool isMine = profiles[i].guid == *personalGuid;
          if (auto* held = dynamic_cast<Ab*>(book(keys[i])); held && held->isPersonal() == isMine) {
            held->setSharedProfile(profiles[i]);
          } else if (!held) {
            books_.emplace_back(keys[i], std::make_shared<Ab>(*this, profiles[i], isMine, keys[i]));
          }
        }
      }
      emit booksChanged();
      if (!listLoaded) {
        listLoaded = true;
        trySetCurrentToLast();
      }
      if (!book(currentName)) {
        auto select = setCurrentName(legacyMode ? kLegacyAbName : kPersonalAbName);
        Q_UNUSED(select);  // not waited for
      }
      std::shared_ptr<BaseAb> cur;
      for (const auto& [key, ab] : books_) {
        if (key == currentName) cur = ab;
      }
      if (cur) {
        auto pull = cur->pullAb(quiet);
        co_await std::move(pull);
        if (!self) co_return;
      }
      std::shared_ptr<BaseAb> mineBook;
      for (const auto& [key, ab] : books_) {
        if (ab->isPersonal() && dynamic_cast<Ab*>(ab.get())) mineBook = ab;
      }
      if (cur && !cur->isPersonal() && mineBook && !mineBook->initialized) {
        auto pull = mineBook->pullAb(quiet);
        co_await std::move(pull);
        if (!self) co_return;
      }
    } catch (...) {
      if (!self) co_return;
      const QString error = failureText(std::current_exception());
      qCWarning(lcAbModel).noquote() << "pull ab list error: " + error;
      _setListPullError(error, quiet, std::nullopt);
    }
  } else if (!current().initialized || force == ForcePullAb::current) {
    try {
      std::shared_ptr<BaseAb> cur;
      for (const auto& [key, ab] : books_) {
        if (key == currentName) cur = ab;
      }
      if (cur) {
        auto pull = cur->pullAb(quiet);
        co_await std::move(pull);
      }
    } catch (...) {
      qCWarning(lcAbModel).noquote() << "pull current Ab error: " + failureText(std::current_exception());
    }
    if (!self) co_return;
  }
  _callbackPeerUpdate();
  if (listLoaded && current().initialized) _saveCache();
}

QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet) {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  try {
    auto post = request(utils::HttpMethod::post, QStringLiteral("/api/ab/personal"), {}, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (!self) co_return false;
    status = r.statusCode;
    if (r.statusCode == 404) {
      qCInfo(lcAbModel) << "HTTP 404, current api server is legacy mode";
      co_return true;
    }
    const QJsonObject reply = _jsonDecodeRespMap(utils::decodeHttpResponse(r), r.statusCode);
    if (reply.contains(QStringLiteral("error"))) throw AbRequestError(memberAsText(reply.value(QStringLiteral("error"))), status);
    if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), status);
    const QJsonValue guid = reply.value(QStringLiteral("guid"));
    if (guid.isString()) {
      personalGuid = guid.toString();
    } else if (!guid.isUndefined() && !guid.isNull()) {
      throw AbRequestError(QStringLiteral("\"guid\" is not a text"), status);
    }
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    const QString error = failureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "get personal ab err: " + error;
    _setListPullError(error, quiet, status);
  }
  co_return false;
}

QCoro::Task<bool> AbModel::_getAbSettings(bool quiet) {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  try {
    auto post = request(utils::HttpMethod::post, QStringLiteral("/api/ab/settings"), {}, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (!self) co_return false;
    status = r.statusCode;
    if (r.statusCode == 404) {
      qCInfo(lcAbModel) << "HTTP 404, api server doesn't support shared address book";
      co_return false;
    }
    const QJsonObject reply = _jsonDecodeRespMap(utils::decodeHttpResponse(r), r.statusCode);
    if (reply.contains(QStringLiteral("error"))) throw AbRequestError(memberAsText(reply.value(QStringLiteral("error"))), status);
    if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), status);
    maxPeerOneAb = int(models::json::integer(reply.value(QStringLiteral("max_peer_one_ab"))).value_or(0));
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    const QString error = failureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "get ab settings err: " + error;
    _setListPullError(error, quiet, status);
  }
  co_return false;
}

QCoro::Task<bool> AbModel::_getSharedAbProfiles(QList<AbProfile>& profiles, bool quiet) {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  bool notSupported = false;
  try {
    const QString mine = personalGuid.value_or(QString());
    auto pages = readPages(QStringLiteral("/api/ab/shared/profiles"), {}, [&](const utils::HttpResponse& r) {
      status = r.statusCode;
      if (r.statusCode == 404) {
        notSupported = true;
        throw AbRequestError(QStringLiteral("HTTP 404"), r.statusCode);
      }
      const QJsonObject reply = _jsonDecodeRespMap(utils::decodeHttpResponse(r), r.statusCode);
      if (reply.contains(QStringLiteral("error"))) {
        throw AbRequestError(memberAsText(reply.value(QStringLiteral("error"))), r.statusCode);
      }
      if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), r.statusCode);
      if (!reply.contains(QStringLiteral("total"))) return;
      const QJsonValue data = reply.value(QStringLiteral("data"));
      if (!data.isArray()) return;
      for (const QJsonValue& entry : data.toArray()) {
        if (!entry.isObject()) throw AbRequestError(QStringLiteral("a profile is not an object"), r.statusCode);
        auto profile = AbProfile::fromJson(entry.toObject());
        if (!profile) throw AbRequestError(profile.error(), r.statusCode);
        // Shared books never take the personal book's place, whatever they are named.
        const QString key = keyOf(*profile, profile->guid == mine && !mine.isEmpty());
        auto same = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const AbProfile& p) { return keyOf(p, p.guid == mine) == key; });
        if (same != profiles.end()) {
          *same = *profile;
        } else {
          profiles.append(*profile);
        }
      }
    });
    co_await std::move(pages);
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    if (notSupported) {
      qCInfo(lcAbModel) << "HTTP 404, api server doesn't support shared address book";
      co_return false;
    }
    const QString error = failureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "_getSharedAbProfiles err: " + error;
    _setListPullError(error, quiet, status);
  }
  co_return false;
}

void AbModel::_setListPullError(const QString& error, bool quiet, std::optional<int> status) {
  if (!quiet) {
    listPullError = tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + tr(error);
    emit changed();
  }
  if (status == 401) {
    auto end = endLogin();
    Q_UNUSED(end);
  }
}

void AbModel::_refreshTab() {
  if (!ffi_.isBound()) return;
  auto handled = ffi_.tryHandle(QJsonObject{{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}});
  Q_UNUSED(handled);
}

void AbModel::_callbackPeerUpdate() {
  const auto listeners = peerUpdateListeners_;
  for (const auto& callback : listeners) callback();
}

QCoro::Task<void> AbModel::setCurrentName(QString name) {
  const QString old = currentName;
  if (book(name)) {
    currentName = name;
  } else if (book(kPersonalAbName)) {
    currentName = kPersonalAbName;
  } else if (book(kLegacyAbName)) {
    currentName = kLegacyAbName;
  } else {
    currentName.clear();
  }
  emit changed();
  std::shared_ptr<BaseAb> cur;
  for (const auto& [key, ab] : books_) {
    if (key == currentName) cur = ab;
  }
  if (cur && !cur->initialized) {
    QPointer<AbModel> self(this);
    auto pull = cur->pullAb(false);
    co_await std::move(pull);
    if (!self) co_return;
  }
  _refreshTab();
  if (currentName != old) {
    syncAllFromRecent = true;
    _saveCache();
  }
}

void AbModel::trySetCurrentToLast() {
  const QString last = ffi_.bind().getLocalOvrinOption(QStringLiteral("current-ab-name"));
  if (book(last)) {
    currentName = last;
    emit changed();
  }
}

QCoro::Task<void> AbModel::reset() {
  qCInfo(lcAbModel) << "reset ab model";
  books_.clear();
  currentName.clear();
  listPullError.clear();
  pulledOnce = false;
  emit booksChanged();
  emit changed();
  QPointer<AbModel> self(this);
  try {
    auto clear = ffi_.bind().mainClearAb();
    co_await std::move(clear);
  } catch (const std::exception& e) {
    qCWarning(lcAbModel) << "clear ab:" << e.what();
  }
  if (self) listLoaded = false;
}

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  const QString target = name.value_or(currentName);
  if (target == kLegacyAbName) co_return;
  std::shared_ptr<BaseAb> ab;
  for (const auto& [key, held] : books_) {
    if (key == target) ab = held;
  }
  if (!ab) co_return;
  auto pull = ab->pullAb(true);
  co_await std::move(pull);
}

namespace {
// Keeps the book alive while a change to it is under way.
std::shared_ptr<BaseAb> holdCurrent(const std::vector<std::pair<QString, std::shared_ptr<BaseAb>>>& books,
                                    const QString& name) {
  for (const auto& [key, ab] : books) {
    if (key == name) return ab;
  }
  return nullptr;
}
}  // namespace

QCoro::Task<bool> AbModel::addTags(QStringList list) {
  QPointer<AbModel> self(this);
  list.removeAll(kUntagged);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto add = ab->addTags(list, {});
    ok = co_await std::move(add);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList list) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->changeTagForPeers(ids, list);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  current().notifyPeers();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->changeAlias(id, alias);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  current().notifyPeers();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->changeNote(id, note);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  current().notifyPeers();
  co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->deleteTag(tag);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, quint32 color) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->setTagColor(tag, color);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->renameTag(oldName, newName);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  for (QString& t : current().selectedTags) {
    if (t == oldName) t = newName;
  }
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, currentName);
  bool ok = false;
  if (ab) {
    auto change = ab->deletePeers(ids);
    ok = co_await std::move(change);
    if (!self) co_return false;
  }
  auto pull = pullNonLegacyAfterChange();
  co_await std::move(pull);
  if (!self) co_return false;
  current().notifyPeers();
  _refreshTab();
  _saveCache();
  if (legacyMode && current().isPersonal()) _readdNotice(ids);  // not waited for
  _callbackPeerUpdate();
  co_return ok;
}

void AbModel::_readdNotice(QStringList ids) {
  if (!clock_) {
    // A timer of the model: a model that goes first takes the pending notice with it.
    QTimer::singleShot(kReaddNoticeDelay, this, [this, ids] {
      auto ask = askReadded(ids);
      Q_UNUSED(ask);
    });
    return;
  }
  [](QPointer<AbModel> self, models::FlowClock* clock, QStringList ids) -> QCoro::Task<void> {
    auto wait = clock->sleep(kReaddNoticeDelay);
    co_await std::move(wait);
    if (!self) co_return;
    auto ask = self->askReadded(ids);
    co_await std::move(ask);
  }(this, clock_, ids);
}

QCoro::Task<void> AbModel::askReadded(QStringList ids) {
  QPointer<AbModel> self(this);
  if (!ffi_.isBound() || !shouldSyncAb(ffi_)) co_return;
  try {
    for (const QString& id : ids) {
      auto ask = ffi_.bind().mainPeerExists(id);
      const bool known = co_await std::move(ask);
      if (!self) co_return;
      if (!known) continue;
      infoToast(tr(QStringLiteral("synced_peer_readded_tip")));
      syncAllFromRecent = true;
      co_return;
    }
  } catch (const std::exception& e) {
    if (self) qCWarning(lcAbModel).noquote() << "re-add notice: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, abName);
  if (!ab) co_return false;
  auto change = ab->changeSharedPassword(id, password);
  const bool ok = co_await std::move(change);
  if (!self) co_return false;
  auto pull = ab->pullAb(true);
  co_await std::move(pull);
  if (!self) co_return false;
  co_return ok;
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  QPointer<AbModel> self(this);
  // The personal book by how it was made, never by name: a shared book cannot take the hash.
  std::shared_ptr<BaseAb> ab;
  for (const auto& [key, held] : books_) {
    if (held->isPersonal() && dynamic_cast<Ab*>(held.get())) ab = held;
  }
  const bool server = ab != nullptr;
  if (!ab) ab = holdCurrent(books_, kLegacyAbName);
  if (!ab) co_return false;
  auto change = ab->changePersonalHashPassword(id, hash);
  const bool ok = co_await std::move(change);
  if (!self) co_return false;
  if (server) {
    auto pull = ab->pullAb(true);
    co_await std::move(pull);
    if (!self) co_return false;
  }
  _saveCache();
  co_return ok;
}

void AbModel::onSyncPeerHashPassword(const QString& id, const QString& hash) {
  // The hash is a secret of the peer: only its presence is logged.
  qCInfo(lcAbModel).noquote() << QStringLiteral("AbModel.changePersonalHashPassword: ") + id +
                                     (hash.isEmpty() ? QStringLiteral(" (no hash)") : QStringLiteral(" (hash)"));
  auto change = changePersonalHashPassword(id, hash);
  Q_UNUSED(change);  // runs on
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(QList<QJsonObject> list, QString abName) {
  QPointer<AbModel> self(this);
  auto ab = holdCurrent(books_, abName);
  if (!ab) co_return QStringLiteral("no such addressbook: ") + abName;
  for (QJsonObject& peer : list) ab->removeNonExistentTags(peer);
  auto add = ab->addPeers(list);
  const std::optional<QString> answer = co_await std::move(add);
  if (!self) co_return std::nullopt;
  auto pull = pullNonLegacyAfterChange(abName);
  co_await std::move(pull);
  if (!self) co_return std::nullopt;
  if (abName == currentName) _refreshTab();
  syncAllFromRecent = true;
  _saveCache();
  co_return answer;
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList list, QString note) {
  QPointer<AbModel> self(this);
  if (find(id)) co_return id + QStringLiteral(" already exists in address book ") + currentName;
  QJsonObject peer{{QStringLiteral("id"), id},
                   {QStringLiteral("alias"), alias},
                   {QStringLiteral("tags"), QJsonArray::fromStringList(list)}};
  if (!password.isEmpty()) peer.insert(QStringLiteral("password"), password);
  if (!note.isEmpty()) peer.insert(QStringLiteral("note"), note);
  auto add = addPeersTo({peer}, currentName);
  const std::optional<QString> answer = co_await std::move(add);
  if (!self) co_return std::nullopt;
  syncAllFromRecent = true;
  co_return answer;
}

}  // namespace kestrine::ui
