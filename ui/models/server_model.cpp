#include "models/server_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <vector>

#include "models/flows/cm_flows.h"
#include "models/flows/flow_clock.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/model/ffi.h"
#include "utils/ui_clock.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcServerModel, "kestrine.ui.server_model")

using models::Decoded;
using models::tryCall;

namespace {

const QString kVerificationMethod = QStringLiteral("verification-method");
const QString kTemporaryPasswordLength = QStringLiteral("temporary-password-length");
const QString kApproveMode = QStringLiteral("approve-mode");
const QString kAllowNumeric = QStringLiteral("allow-numeric-one-time-password");
const QString kStopService = QStringLiteral("stop-service");

enum class Need { required, optional };

// Reads one member into `out`; a missing optional member keeps the default.
QString readBool(const QJsonObject& o, const char* key, Need need, bool& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return need == Need::required ? QStringLiteral("missing \"%1\"").arg(key) : QString();
  if (!v.isBool()) return QStringLiteral("\"%1\" is not a bool").arg(key);
  out = v.toBool();
  return {};
}

QString readText(const QJsonObject& o, const char* key, Need need, QString& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return need == Need::required ? QStringLiteral("missing \"%1\"").arg(key) : QString();
  if (!v.isString()) return QStringLiteral("\"%1\" is not a text").arg(key);
  out = v.toString();
  return {};
}

// "Y" is on, anything else (and a failed read) off.
QCoro::Task<bool> optionIsY(PlatformFFI& ffi, QString key) {
  auto call = tryCall(ffi.bind().mainGetOption(key));
  const auto value = co_await std::move(call);
  co_return value && *value == QLatin1String("Y");
}

}  // namespace

Decoded<Client> Client::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return tl::make_unexpected(QStringLiteral("not an object"));
  const QJsonObject o = value.toObject();
  Client c;
  const QJsonValue id = o.value(QLatin1String("id"));
  if (id.isUndefined() || id.isNull()) return tl::make_unexpected(QStringLiteral("missing \"id\""));
  const std::optional<qint64> n = models::json::integer(id);
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return tl::make_unexpected(QStringLiteral("\"id\" is not a connection id"));
  c.id = static_cast<int>(*n);
  const QString errors[] = {
      readBool(o, "authorized", Need::required, c.authorized),
      readBool(o, "is_file_transfer", Need::required, c.isFileTransfer),
      readBool(o, "is_view_camera", Need::required, c.isViewCamera),
      readBool(o, "is_terminal", Need::optional, c.isTerminal),
      readText(o, "port_forward", Need::required, c.portForward),
      readText(o, "name", Need::required, c.name),
      readText(o, "avatar", Need::optional, c.avatar),
      readText(o, "peer_id", Need::required, c.peerId),
      readBool(o, "keyboard", Need::required, c.keyboard),
      readBool(o, "clipboard", Need::required, c.clipboard),
      readBool(o, "audio", Need::required, c.audio),
      readBool(o, "file", Need::required, c.file),
      readBool(o, "restart", Need::required, c.restart),
      readBool(o, "recording", Need::required, c.recording),
      readBool(o, "block_input", Need::required, c.blockInput),
      readBool(o, "privacy_mode", Need::optional, c.privacyMode),
      readBool(o, "disconnected", Need::required, c.disconnected),
      readBool(o, "from_switch", Need::required, c.fromSwitch),
      readBool(o, "in_voice_call", Need::required, c.inVoiceCall),
      readBool(o, "incoming_voice_call", Need::required, c.incomingVoiceCall),
  };
  for (const QString& e : errors) {
    if (!e.isEmpty()) return tl::make_unexpected(e);
  }
  return c;
}

QString Client::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["authorized"] = authorized;
  j["is_file_transfer"] = isFileTransfer;
  j["is_view_camera"] = isViewCamera;
  j["is_terminal"] = isTerminal;
  j["port_forward"] = portForward.toStdString();
  j["name"] = name.toStdString();
  j["avatar"] = avatar.toStdString();
  j["peer_id"] = peerId.toStdString();
  j["keyboard"] = keyboard;
  j["clipboard"] = clipboard;
  j["audio"] = audio;
  j["file"] = file;
  j["restart"] = restart;
  j["recording"] = recording;
  j["block_input"] = blockInput;
  j["privacy_mode"] = privacyMode;
  j["disconnected"] = disconnected;
  j["from_switch"] = fromSwitch;
  j["in_voice_call"] = inVoiceCall;
  j["incoming_voice_call"] = incomingVoiceCall;
  return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

ClientType Client::type_() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

bool* Client::permission(const QString& name) {
  if (name == QLatin1String("keyboard")) return &keyboard;
  if (name == QLatin1String("clipboard")) return &clipboard;
  if (name == QLatin1String("audio")) return &audio;
  if (name == QLatin1String("file")) return &file;
  if (name == QLatin1String("restart")) return &restart;
  if (name == QLatin1String("recording")) return &recording;
  if (name == QLatin1String("privacy_mode")) return &privacyMode;
  return nullptr;
}

ServerModel::ServerModel(PlatformFFI& ffi, EventHandler dispatcher, model::FFI* bundle, QObject* parent)
    : QObject(parent),
      ffi_(ffi),
      dispatcher_(std::move(dispatcher)),
      bundle_(bundle),
      serverId_(QStringLiteral("Generating ...")),
      serverPasswd_(QStringLiteral("Generating ...")) {
  tabController_ = std::make_unique<desktop::DesktopTabController>(desktop::DesktopTabType::cm, clock(), ffi_);
  connect(&poll_, &QTimer::timeout, this, [this] { tick(); });  // ticks overlap; none waits for the last
}

ServerModel::~ServerModel() {
  if (minimiseTimer_) delete minimiseTimer_.data();
}

model::FFI* ServerModel::bundle() const { return static_cast<model::FFI*>(bundle_.data()); }

utils::UiClock& ServerModel::clock() const {
  model::FFI* b = bundle();
  return b ? b->clock() : utils::UiClock::system();
}

void ServerModel::attachCmWindow(CmWindow* window) { window_ = window; }

void ServerModel::startPolling(std::chrono::milliseconds interval) {
  poll_.start(interval);
  // One tick at once when the options are already in step with the service.
  QPointer<ServerModel> self(this);
  QTimer::singleShot(0, this, [self] { firstTick(self); });
}

QCoro::Task<void> ServerModel::firstTick(QPointer<ServerModel> self) {
  if (!self || !self->ffi_.isBound()) co_return;
  auto synced = tryCall(self->ffi_.bind().optionSynced());
  const auto answer = co_await std::move(synced);
  if (self && answer && *answer) self->tick();
}

ClientPtr ServerModel::clientById(int id) const {
  const int i = indexOfClient(id);
  return i < 0 ? nullptr : clients_[i];
}

int ServerModel::indexOfClient(int id) const {
  for (int i = 0; i < clients_.size(); ++i) {
    if (clients_[i]->id == id) return i;
  }
  return -1;
}

QCoro::Task<void> ServerModel::startService() {
  serviceStarted_ = true;
  emit changed();
  ffi_.setEventCallback(dispatcher_);
  auto start = tryCall(ffi_.bind().mainStartService());
  const auto started = co_await std::move(start);
  if (!started) qCWarning(lcServerModel).noquote() << "start service:" << started.error();
  auto reload = updateClientState();
  co_await std::move(reload);
}

void ServerModel::noteAuthorized(const Client& client) {
  if (!client.authorized) return;
  auto it = connected_.find(client.id);
  const qint64 now = clock().nowMs();
  if (it == connected_.end()) it = connected_.insert(client.id, Connected{now, std::nullopt});
  if (client.disconnected && !it->until) it->until = now;
  if (!client.disconnected) it->until.reset();
}

qint64 ServerModel::connectedSeconds(const Client& client) const {
  if (!client.authorized) return 0;
  const auto it = connected_.constFind(client.id);
  if (it == connected_.constEnd()) return 0;
  const qint64 end = it->until.value_or(clock().nowMs());
  return std::max<qint64>(0, (end - it->since) / 1000);
}

QCoro::Task<void> ServerModel::updateClientState() {
  QPointer<ServerModel> self(this);
  auto call = tryCall(ffi_.bind().cmGetClientsState());
  const auto text = co_await std::move(call);
  if (!self) co_return;
  if (!text) {
    qCWarning(lcServerModel).noquote() << "cm_get_clients_state failed:" << text.error();
    co_return;
  }
  applyClientsState(*text);
}

void ServerModel::applyClientsState(const QString& text) {
  const auto list = models::json::parseArray(text);
  if (!list) {
    qCWarning(lcServerModel).noquote() << QStringLiteral("Failed to decode clientsJson: '%1', error %2").arg(text, list.error());
    return;
  }
  // The list and the tabs are rebuilt in one step. A connection the window shows already keeps its
  // record (its unread count with it), its card and, when it was the selected one, its selection:
  // what the user looks at, types to and reads in the title stays that client's.
  const qsizetype before = clients_.size();
  const int selectedBefore = tabController_->selected();
  const QString selectedKey = selectedBefore >= 0 && selectedBefore < tabController_->length()
                                  ? tabController_->tabs()[selectedBefore].key
                                  : QString();
  QHash<int, ClientPtr> known;
  for (const ClientPtr& c : clients_) known.insert(c->id, c);
  QHash<QString, QPointer<QWidget>> pages;
  for (const desktop::TabInfo& t : tabController_->tabs()) pages.insert(t.key, t.page);
  QList<ClientPtr> next;
  QList<desktop::TabInfo> tabs;
  struct Placed {
    ClientPtr client;
    bool isNew = false;             // not in the list before: it raises the window
    bool newlyAuthorized = false;   // authorized just now: the window minimises after the wait
  };
  QList<Placed> placed;
  QSet<int> seen;
  bool differs = false;
  for (const QJsonValue& v : *list) {
    auto client = Client::fromJson(v);
    if (!client) {
      qCWarning(lcServerModel).noquote()
          << QStringLiteral("Failed to decode clientJson '%1', error %2").arg(models::json::compact(v), client.error());
      continue;
    }
    if (seen.contains(client->id)) {
      // One tab per connection: a second record of an id would put list and tabs out of step.
      qCWarning(lcServerModel).noquote() << "Failed to decode clientJson: connection" << client->id << "listed twice";
      continue;
    }
    seen.insert(client->id);
    ClientPtr shared = known.value(client->id);
    const bool isNew = !shared;
    bool newlyAuthorized = client->authorized;
    if (shared) {
      newlyAuthorized = client->authorized && !shared->authorized;
      if (shared->toJson() != client->toJson()) differs = true;
      const int unread = shared->unreadChatMessageCount;
      *shared = *client;
      shared->unreadChatMessageCount = unread;
    } else {
      shared = std::make_shared<Client>(*client);
    }
    noteAuthorized(*shared);
    next.append(shared);
    desktop::TabInfo tab = tabFor(shared);
    tab.page = pages.value(tab.key);
    if (tab.page.isNull() && cardBuilder) tab.page = cardBuilder(shared);
    tabs.append(std::move(tab));
    placed.append({shared, isNew, newlyAuthorized});
  }
  clients_ = next;
  int selected = -1;
  for (int i = 0; i < tabs.size(); ++i) {
    if (tabs[i].key == selectedKey) selected = i;
  }
  const bool keptSelection = selected >= 0;
  // Otherwise the last tab, as adding them one by one leaves it.
  if (!keptSelection) selected = std::max(0, static_cast<int>(tabs.size()) - 1);
  tabController_->replaceAll(tabs, selected);
  // Connection times of connections the core no longer lists are not needed again.
  for (auto it = connected_.begin(); it != connected_.end();) {
    it = seen.contains(it.key()) ? std::next(it) : connected_.erase(it);
  }
  // Known connections neither raise nor minimise the window again: a resync changes nothing the
  // user sees of them.
  for (const Placed& p : placed) afterTabPlaced(p.client, p.isNew, p.newlyAuthorized);
  // A selection that moved to another client moves the conversation, the file log and the title.
  if (!keptSelection && !clients_.isEmpty() && tabController_->onSelected) {
    tabController_->onSelected(tabController_->tabs()[selected].key);
  }
  if (window_) {
    if (clients_.isEmpty()) {
      window_->hideCmWindow();
    } else if (!hideCm) {
      window_->showCmWindow();
    }
  }
  if (clients_.size() != before || differs) emit changed();
}

desktop::TabInfo ServerModel::tabFor(const ClientPtr& client) const {
  desktop::TabInfo tab;
  tab.key = QString::number(client->id);
  tab.label = client->name;
  tab.closable = false;
  tab.onTap = [] {};
  return tab;
}

void ServerModel::addTab(const ClientPtr& client) {
  desktop::TabInfo tab = tabFor(client);
  if (cardBuilder && tabController_->indexOf(tab.key) < 0) tab.page = cardBuilder(client);
  tabController_->add(std::move(tab));
  afterTabPlaced(client, true, client->authorized);
}

void ServerModel::afterTabPlaced(const ClientPtr& client, bool raise, bool startMinimise) {
  if (raise) raiseLater();
  if (startMinimise) {
    // A newer authorized client restarts the wait; the earlier timer must not fire on its own.
    cancelMinimiseTimer();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      if (minimiseTimer_ == timer) minimiseTimer_ = nullptr;
      timer->deleteLater();
      if (hideCm || !window_) return;
      // A request that still waits for Accept stays in view: the user has yet to answer it.
      const bool waiting = std::any_of(clients_.cbegin(), clients_.cend(),
                                       [](const ClientPtr& c) { return !c->authorized && !c->disconnected; });
      if (waiting) {
        qCInfo(lcServerModel) << "CM stays shown: a request waits for an answer";
        return;
      }
      window_->minimize();
    });
    minimiseTimer_ = timer;
    timer->start(minimiseDelay_);
  }
  if (model::FFI* b = bundle()) {
    b->chatModel().updateConnIdOfKey(client->peerId, client->id);
    // The log exists from now on, so what the peer does before its card shows is kept.
    b->cmFileModel().ensureLog(client->id);
  }
}

bool ServerModel::cancelMinimiseTimer() {
  if (!minimiseTimer_) return false;
  QTimer* t = minimiseTimer_.data();
  minimiseTimer_ = nullptr;
  t->stop();
  t->deleteLater();
  return true;
}

void ServerModel::raiseLater() {
  if (hideCm || !window_) return;
  QPointer<ServerModel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->window_) self->window_->windowOnTop();
  });
}

void ServerModel::removeAt(int index) {
  if (index < 0 || index >= clients_.size()) return;
  clients_.removeAt(index);
  tabController_->remove(index);
}

void ServerModel::addConnection(const QJsonObject& event) {
  const QJsonValue text = event.value(QLatin1String("client"));
  const auto doc = models::json::parseObject(text.toString());
  const auto read = doc ? Client::fromJson(*doc) : Decoded<Client>(tl::unexpect, doc.error());
  if (!text.isString() || !read) {
    qCWarning(lcServerModel).noquote() << "Failed to call loginRequest,error:"
                                       << (text.isString() ? read.error() : QStringLiteral("no client text"));
    return;
  }
  auto client = std::make_shared<Client>(*read);
  const int existing = indexOfClient(client->id);
  if (existing >= 0) {
    const ClientPtr& old = clients_[existing];
    if (!client->authorized || old->authorized) {
      old->privacyMode = client->privacyMode;
      emit changed();
      return;
    }
    old->authorized = true;
    old->privacyMode = client->privacyMode;
    noteAuthorized(*old);
  } else {
    noteAuthorized(*client);
    clients_.append(client);
  }
  addTab(client);
  for (int i = 0; i < clients_.size(); ++i) {
    if (clients_[i]->disconnected && clients_[i]->peerId == client->peerId) {
      connected_.remove(clients_[i]->id);
      removeAt(i);
      break;
    }
  }
  if (window_ && !hideCm) window_->showCmWindow();
  emit changed();
}

void ServerModel::onClientRemove(const QJsonObject& event) {
  const QJsonValue idValue = event.value(QLatin1String("id"));
  const QJsonValue closeValue = event.value(QLatin1String("close"));
  bool ok = false;
  const int id = idValue.toString().toInt(&ok, 10);
  if (!idValue.isString() || !ok || !closeValue.isString()) {
    qCWarning(lcServerModel).noquote() << "onClientRemove failed,error:" << models::json::compact(QJsonValue(event));
    return;
  }
  const bool close = closeValue.toString() == QLatin1String("true");
  const int index = indexOfClient(id);
  if (index >= 0) {
    if (close) {
      connected_.remove(id);
      removeAt(index);
    } else {
      clients_[index]->disconnected = true;
      noteAuthorized(*clients_[index]);
    }
  }
  if (window_ && clients_.isEmpty()) window_->hideCmWindow();
  emit changed();
}

void ServerModel::updateVoiceCallState(const QJsonObject& event) {
  const auto doc = models::json::parseObject(event.value(QLatin1String("client")).toString());
  const auto read = doc ? Client::fromJson(*doc) : Decoded<Client>(tl::unexpect, doc.error());
  if (!read) {
    qCWarning(lcServerModel).noquote() << "updateVoiceCallState failed: " + read.error();
    return;
  }
  const ClientPtr entry = clientById(read->id);
  if (!entry) return;
  entry->inVoiceCall = read->inVoiceCall;
  entry->incomingVoiceCall = read->incomingVoiceCall;
  if (read->incomingVoiceCall && window_) {
    QPointer<ServerModel> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->window_) self->window_->windowOnTop();
    });
  }
  emit changed();
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation_) return;
  showElevation_ = show;
  emit changed();
}

void ServerModel::sendLoginResponse(const ClientPtr& client, bool res) {
  ffi_.bind().cmLoginRes(client->id, res);  // not awaited
  if (!res) return;
  client->authorized = true;
  noteAuthorized(*client);
  emit changed();
}

QCoro::Task<bool> ServerModel::switchPermission(ClientPtr client, QString name, bool enabled) {
  QPointer<ServerModel> self(this);
  if (!client->permission(name)) co_return false;
  auto call = tryCall(ffi_.bind().cmSwitchPermission(client->id, name, enabled));
  const auto done = co_await std::move(call);
  if (!self) co_return false;
  if (done) {
    *client->permission(name) = enabled;
    emit changed();
    co_return true;
  }
  qCWarning(lcServerModel).noquote() << "cm_switch_permission" << name << "failed:" << done.error();
  if (showError) showError(QStringLiteral("Failed to switch the permission: ") + done.error());
  auto reload = updateClientState();
  co_await std::move(reload);
  co_return false;
}

void ServerModel::jumpTo(int connId) { tabController_->jumpTo(indexOfClient(connId)); }

QCoro::Task<void> ServerModel::closeAll() {
  std::vector<QCoro::Task<Decoded<void>>> calls;
  for (const ClientPtr& c : clients_) calls.push_back(tryCall(ffi_.bind().cmCloseConnection(c->id)));
  QPointer<ServerModel> self(this);
  for (auto& call : calls) co_await std::move(call);
  if (!self) co_return;
  clients_.clear();
  tabController_->clear();
}

QCoro::Task<void> ServerModel::tick() {
  QPointer<ServerModel> self(this);
  if (!ffi_.isBound()) co_return;
  auto status = tryCall(ffi_.bind().mainGetConnectStatus());
  const auto statusText = co_await std::move(status);
  if (!self || !statusText) co_return;
  const auto statusObject = models::json::parseObject(*statusText);
  if (!statusObject) co_return;
  const std::optional<qint64> num = models::json::integer(statusObject->value(QLatin1String("status_num")));
  if (!num) co_return;
  if (*num != connectStatus_) {
    connectStatus_ = static_cast<int>(*num);
    emit changed();
  }
  if (window_) {
    auto check = models::cmCheckClients(ffi_.bind(), static_cast<quint64>(clients_.size()));
    const auto differs = co_await std::move(check);
    if (!self || !differs) co_return;
    if (!differs->has_value()) {
      if (!clients_.isEmpty()) {
        emptyTickCount_ = 0;
        if (!hideCm) window_->showCmWindow();
      } else {
        window_->hideCmWindow();
        const bool close = emptyTickCount_ == kCmEmptyTicksBeforeClose;
        ++emptyTickCount_;
        if (close) window_->close();
      }
    } else {
      applyClientsState(**differs);
    }
  }
  auto password = updatePasswordModel();
  co_await std::move(password);
}

QCoro::Task<void> ServerModel::updatePasswordModel() {
  QPointer<ServerModel> self(this);
  auto& core = ffi_.bind();
  auto tempCall = tryCall(core.mainGetTemporaryPassword());
  const auto temp = co_await std::move(tempCall);
  auto methodCall = tryCall(core.mainGetOption(kVerificationMethod));
  const auto method = co_await std::move(methodCall);
  auto lengthCall = tryCall(core.mainGetOption(kTemporaryPasswordLength));
  const auto length = co_await std::move(lengthCall);
  auto approveCall = tryCall(core.mainGetOption(kApproveMode));
  const auto approve = co_await std::move(approveCall);
  auto numericCall = optionIsY(ffi_, kAllowNumeric);
  const bool numeric = co_await std::move(numericCall);
  if (!self || !temp || !method || !length || !approve) co_return;
  bool update = false;
  if (*approve != approveMode_) {
    approveMode_ = *approve;
    update = true;
  }
  auto stopCall = optionIsY(ffi_, kStopService);
  const bool stopped = co_await std::move(stopCall);
  if (!self) co_return;
  const QString old = serverPasswd_;
  if (stopped || *method == QLatin1String("use-permanent-password") || approveMode_ == QLatin1String("click")) {
    serverPasswd_ = QStringLiteral("-");
  } else if (!temp->isEmpty() && *temp != serverPasswd_) {
    serverPasswd_ = *temp;
  }
  if (serverPasswd_ != old) update = true;
  if (*method != verificationMethod_) {
    verificationMethod_ = *method;
    update = true;
  }
  if (*length != temporaryPasswordLength_) {
    // The first read after start only learns the length; a later change makes a new password.
    if (!temporaryPasswordLength_.isEmpty()) core.mainUpdateTemporaryPassword();
    temporaryPasswordLength_ = *length;
    update = true;
  }
  if (numeric != allowNumericOneTimePassword_) {
    allowNumericOneTimePassword_ = numeric;
    update = true;
  }
  if (update) emit changed();
}

QCoro::Task<void> ServerModel::fetchID() {
  QPointer<ServerModel> self(this);
  auto call = tryCall(ffi_.bind().mainGetMyId());
  const auto id = co_await std::move(call);
  if (!self || !id) co_return;
  if (*id != serverId_) {
    serverId_ = *id;
    emit changed();
  }
}

QString ServerModel::verificationMethod() const {
  static const QStringList known = {QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                                    QStringLiteral("use-both-passwords")};
  return known.contains(verificationMethod_) ? verificationMethod_ : QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const {
  static const QStringList known = {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")};
  return known.contains(temporaryPasswordLength_) ? temporaryPasswordLength_ : QStringLiteral("6");
}

QCoro::Task<void> ServerModel::setVerificationMethod(QString method) {
  auto call = tryCall(ffi_.bind().mainSetOption(kVerificationMethod, method));
  co_await std::move(call);
}

QCoro::Task<void> ServerModel::setTemporaryPasswordLength(QString length) {
  auto call = tryCall(ffi_.bind().mainSetOption(kTemporaryPasswordLength, length));
  co_await std::move(call);
}

QCoro::Task<void> ServerModel::setApproveMode(QString mode) {
  auto call = tryCall(ffi_.bind().mainSetOption(kApproveMode, mode));
  co_await std::move(call);
}

QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword() {
  // "Y" on, the empty text off, as every "allow-" option.
  const QString value = allowNumericOneTimePassword_ ? QString() : QStringLiteral("Y");
  auto call = tryCall(ffi_.bind().mainSetOption(kAllowNumeric, value));
  co_await std::move(call);
}

}  // namespace kestrine::ui
