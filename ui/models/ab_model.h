// The address books of the account: the personal book and the books shared with the user on a
// current account server, listed, selected, pulled page by page and edited there. Everything runs
// on the main window's event loop; overlapping work is kept apart by flags, never by locks.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "models/account_data_model.h"
#include "models/account_replies.h"
#include "models/flows/flow_clock.h"
#include "models/global/peer_values.h"
#include "models/json_read.h"
#include "utils/native_model.h"
#include "models/peer_model.h"
#include "utils/account_paging.h"
#include "utils/http_service.h"

namespace kestrine::ui {

namespace model {
class FFI;
}
class OptionHelpers;
class AbModel;
class UserModel;

inline const QString kPersonalAbName = QStringLiteral("My address book");
inline const QString kLegacyAbName = QStringLiteral("Legacy address book");
inline const QString kDummyAbName = QStringLiteral("dummpy");
inline const QString kUntagged = QStringLiteral("Untagged");
inline constexpr quint32 kUntaggedColor = 0xFF0071FF;
inline constexpr int kAbPageSize = 100;
inline constexpr std::chrono::milliseconds kReaddNoticeDelay{2000};

// What the books need of the login; the user model fills it.
class AbAccount {
 public:
  virtual ~AbAccount() = default;
  virtual bool isLogin() const = 0;
  virtual QString networkError() const = 0;
  virtual QString userName() const = 0;
  // Ends the login and resets the books and groups.
  virtual QCoro::Task<void> resetLogin() = 0;
};

// The login of a user model, for the books and the groups.
std::unique_ptr<AbAccount> accountOf(UserModel& user);

// What the books show the user; the window fills it, tests record it.
class AbNotices {
 public:
  virtual ~AbNotices() = default;
  virtual void showErrorToast(const QString& text) = 0;  // red
  virtual void showInfoToast(const QString& text) = 0;   // light blue
};

enum class ForcePullAb { listAndCurrent, current };

struct ShareRule {
  static constexpr int read = 1, readWrite = 2, fullControl = 3;
  // The rule name through the translator, or the code in decimal for any other code.
  static QString desc(int rule, const std::function<QString(const QString&)>& translate);
};

void _setEmptyBody(utils::HttpHeaders& headers);

bool shouldSortTags(PlatformFFI& ffi);
// The local option "sync-ab-with-recent-sessions" is "Y".
bool shouldSyncAb(PlatformFFI& ffi);
bool filterAbTagByIntersection(PlatformFFI& ffi);

// Reads the replies of a book's peer pages into one list: a peer whose id is already listed
// replaces that entry in place, others are appended. Raises AbRequestError.
struct AbPeerPageReader {
  PeerList peers;
  QHash<QString, qsizetype> positions;
  void read(const utils::HttpResponse& reply);
};

class BaseAb : public QObject {
  Q_OBJECT

 public:
  explicit BaseAb(AbModel& model);

  virtual QString name() const = 0;
  // Whether this is the user's own book; decided by how the book was made, never by its name.
  virtual bool isPersonal() const = 0;
  virtual bool isFull() const { return false; }

  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  virtual QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) = 0;
  virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
  virtual QCoro::Task<bool> changeAlias(QString id, QString alias) = 0;
  virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
  virtual QCoro::Task<bool> addTags(QStringList tags, QMap<QString, quint32> colors) = 0;
  virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual QCoro::Task<bool> setTagColor(QString tag, quint32 color) = 0;
  virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
  virtual QCoro::Task<void> syncFromRecent(PeerList recent) = 0;

  // Returns at once when a pull of this book runs.
  QCoro::Task<void> pullAb(bool quiet);
  bool tagContainBy(const QString& tag) const { return tags.contains(tag); }
  // Keeps only the tags of the peer object that this book knows.
  void removeNonExistentTags(QJsonObject& peer) const;
  void notifyPeers() { emit peersChanged(); }
  // The model goes with its window while a request of this book may still be under way: a
  // coroutine that resumes after that ends at once, touching neither the model nor its books.
  bool modelGone() const { return modelAlive_.isNull(); }

  PeerListPtr peers = std::make_shared<PeerList>();
  QStringList tags;
  QMap<QString, quint32> tagColors;
  QStringList selectedTags;
  QString pullError, pushError;
  bool abLoading = false;
  bool pulling = false;
  bool initialized = false;
  bool fromCache = false;  // restored at start and not pulled successfully since

 signals:
  void changed();
  void peersChanged();

 protected:
  AbModel& model_;

 private:
  QPointer<QObject> modelAlive_;
};

// Stands in as the current book while none is loaded: changes nothing, answers false.
class DummyAb final : public BaseAb {
  Q_OBJECT

 public:
  using BaseAb::BaseAb;
  QString name() const override { return kDummyAbName; }
  bool isPersonal() const override { return false; }
  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>) override { co_return kDummyAbName; }
  QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
  QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
  QCoro::Task<bool> addTags(QStringList, QMap<QString, quint32>) override { co_return false; }
  QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
  QCoro::Task<bool> setTagColor(QString, quint32) override { co_return false; }
  QCoro::Task<bool> deleteTag(QString) override { co_return false; }
  QCoro::Task<void> syncFromRecent(PeerList) override { co_return; }
};

// The whole-document book of an older server: one GET reads it, every change writes it back
// whole. It keeps every peer it read (the licence limits only adding), and writes only after a
// successful read, so a truncated or half-read book never replaces the server's.
class LegacyAb final : public BaseAb {
  Q_OBJECT

 public:
  using BaseAb::BaseAb;
  QString name() const override { return kLegacyAbName; }
  bool isPersonal() const override { return true; }
  bool isFull() const override { return licensedDevices > 0 && peers->size() >= licensedDevices; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
  QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  QCoro::Task<bool> changeAlias(QString id, QString alias) override;
  // The document holds no note nor shared password: nothing is stored, the answer is false.
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> addTags(QStringList tags, QMap<QString, quint32> colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, quint32 color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<void> syncFromRecent(PeerList recent) override;

  // The document text pushAb sends; gives every tag without a colour one first.
  QString _serialize();
  // Reads a document into the book; raises AbRequestError when it cannot (the book then holds
  // what was read before the fault).
  void _deserialize(const QJsonValue& document);

  int licensedDevices = 0;

 private:
  void deriveMissingColors();
  bool readWhole_ = false;  // the last read took the server's whole book
  void _mergePeerFromGroup(Peer& peer);
};

// A book of a current server: the personal one or one shared with the user.
class Ab final : public BaseAb {
  Q_OBJECT

 public:
  // `key` is the book's name in the model's list.
  Ab(AbModel& model, AbProfile profile, bool personal, QString key);

  QString name() const override { return personal_ ? kPersonalAbName : key_; }
  bool isPersonal() const override { return personal_; }
  bool isFull() const override;
  const AbProfile& profile() const { return profile_; }
  void setSharedProfile(AbProfile profile) { profile_ = std::move(profile); }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  QCoro::Task<bool> changeAlias(QString id, QString alias) override;
  QCoro::Task<bool> changeNote(QString id, QString note) override;
  QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> addTags(QStringList tags, QMap<QString, quint32> colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, quint32 color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<void> syncFromRecent(PeerList recent) override;
  // Whether an update was sent and accepted; `hashTaken` is set when the recent hash was copied.
  QCoro::Task<bool> trySyncOnePeer(std::shared_ptr<Peer> peer, std::shared_ptr<Peer> recent, bool* hashTaken);

 private:
  QString path(const QString& prefix) const;
  QCoro::Task<bool> fetchPeers(AbPeerPageReader& out, bool quiet);
  QCoro::Task<bool> fetchTags(QList<AbTag>& out, bool quiet);
  QCoro::Task<bool> setPassword(QJsonObject update);
  // One change request; "" or the action error. Raises for a failed request.
  QCoro::Task<QString> action(utils::HttpMethod method, QString prefix, QJsonValue body);
  // Sends a change, toasts its error; a raised error is logged under `op` and shows no toast.
  QCoro::Task<bool> toastedAction(const char* op, utils::HttpMethod method, QString prefix, QJsonValue body);
  void pullFailed(const AbRequestError& error, bool quiet);

  AbProfile profile_;
  bool personal_;
  QString key_;
};

class AbModel : public QObject, public AccountDataModel {
  Q_OBJECT

 public:
  // `bundle` is the model bundle that owns the model, when one does.
  AbModel(PlatformFFI& ffi, OptionHelpers& options, model::FFI* bundle = nullptr, QObject* parent = nullptr);
  ~AbModel() override;

  void setAccount(AbAccount* account) { account_ = account; }
  // The login of the bundle's user model.
  void setUserModel(UserModel& user);
  void setNotices(AbNotices* notices) { notices_ = notices; }
  // The accessible devices, whose user, host and platform fill gaps of the legacy book.
  void setGroupPeers(std::function<PeerListPtr()> groupPeers) { groupPeers_ = std::move(groupPeers); }
  PeerListPtr groupPeers() const { return groupPeers_ ? groupPeers_() : nullptr; }
  // The time limit of a request sent by the UI itself; tests shorten it.
  void setDirectTimeout(std::chrono::milliseconds timeout) { directTimeout_ = timeout; }
  // The most pages one paged read asks for; tests lower it.
  void setPageLimit(int pages) { pageLimit_ = pages; }
  // The clock of the waits after a change (the re-add notice); tests give one that answers at once.
  void setClock(models::FlowClock& clock) { clock_ = &clock; }

  // Once: the books from main_load_ab, when logged in and the cache is of the same login, and no
  // pull is showing progress.
  QCoro::Task<void> loadCache();
  // The personal books and the current one, as the cache holds them; only books whose last pull
  // succeeded (or that came from the cache and were not pulled since).
  QList<models::AbEntry> _serializeCache();
  void _deserializeCache(const models::AbCache& cache);

  // One beat of the 500 ms timer: the first, then every sixth, syncs the current book from the
  // recent sessions when it is loaded and writable.
  void tick();
  // Starts the timer on the event loop, for the life of the model.
  void startSyncTimer();
  QCoro::Task<void> _syncFromRecent();
  QCoro::Task<void> setShouldAsync(bool on);

  // AccountDataModel
  QCoro::Task<void> reset() override;
  QCoro::Task<void> pullAccountData() override { return pullAb(ForcePullAb::listAndCurrent); }

  // Getters.
  BaseAb& current();
  PeerListPtr currentAbPeers() { return current().peers; }
  QStringList currentAbTags() { return current().tags; }
  QStringList selectedTags() { return current().selectedTags; }
  bool currentAbLoading() { return current().abLoading; }
  QString currentAbPushError() { return current().pushError; }
  QString abPullError();
  bool currentAbEmpty() { return current().peers->isEmpty() && current().tags.isEmpty(); }

  // Queries.
  std::shared_ptr<Peer> find(const QString& id);
  bool idContainByCurrent(const QString& id) { return find(id) != nullptr; }
  QString getPeerNote(const QString& id);
  QStringList getPeerTags(const QString& id);
  QStringList idExistIn(const QString& id) const;
  QStringList addressBookNames() const;
  QStringList addressBooksCanWrite() const;
  PeerList allPeers() const;
  QString translatedName(const QString& name);
  std::optional<QString> getdefaultSharedPassword();
  quint32 getCurrentAbTagColor(const QString& tag);
  bool isCurrentAbFull();
  BaseAb* book(const QString& name) const;
  const std::vector<std::pair<QString, std::shared_ptr<BaseAb>>>& books() const { return books_; }

  // Pulling and selection.
  QCoro::Task<void> pullAb(std::optional<ForcePullAb> force);
  QCoro::Task<void> setCurrentName(QString name);
  void trySetCurrentToLast();
  void clearPullErrors();
  void unsetSelectedTags() { current().selectedTags.clear(); }
  QCoro::Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);

  // Changes.
  QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                     QString note);
  QCoro::Task<std::optional<QString>> addPeersTo(QList<QJsonObject> peers, QString abName);
  QCoro::Task<bool> deletePeers(QStringList ids);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  QCoro::Task<bool> changeAlias(QString id, QString alias);
  QCoro::Task<bool> changeNote(QString id, QString note);
  QCoro::Task<bool> changeSharedPassword(QString abName, QString id, QString password);
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
  QCoro::Task<bool> addTags(QStringList tags);
  QCoro::Task<bool> renameTag(QString oldName, QString newName);
  QCoro::Task<bool> setTagColor(QString tag, quint32 color);
  QCoro::Task<bool> deleteTag(QString tag);
  // The core's "sync_peer_hash_password_to_personal_ab" event: starts the change, not waited for.
  void onSyncPeerHashPassword(const QString& id, const QString& hash);

  void addPeerUpdateListener(std::function<void()> callback) { peerUpdateListeners_[kAllPeersLoader] = std::move(callback); }
  void removePeerUpdateListener() { peerUpdateListeners_.remove(kAllPeersLoader); }

  // Requests for the books: base URL + path, bearer token, JSON; `query` only for the paged reads.
  QCoro::Task<utils::HttpResponse> request(utils::HttpMethod method, QString path,
                                           QList<QPair<QString, QString>> query, std::optional<QString> body);
  // Reads the pages of `path` until page × 100 reaches the first non-zero "total"; `onPage`
  // raises to stop with an error.
  QCoro::Task<void> readPages(QString path, QList<QPair<QString, QString>> query,
                              std::function<void(const utils::HttpResponse&)> onPage);
  void errorToast(const QString& text);
  void infoToast(const QString& text);
  AbAccount* account() const { return account_; }
  void _refreshTab();
  void _callbackPeerUpdate();
  QString tr(const QString& text);
  void _saveCache();
  QCoro::Task<void> endLogin();

  PlatformFFI& ffi() { return ffi_; }
  Peers& peersModel() { return *peersModel_; }
  model::FFI* bundle() const;

  QString currentName;
  QString listPullError;
  std::optional<QString> personalGuid;
  bool legacyMode = false;
  bool sortTags = false;
  bool filterByIntersection = false;
  bool syncAllFromRecent = true;
  bool syncingFromRecent = false;
  int tickCount = 0;
  bool cacheLoaded = false;
  bool pulledOnce = false;
  bool listLoaded = false;
  int maxPeerOneAb = 0;
  bool pullRunning = false;

 signals:
  void changed();
  void booksChanged();

 private:
  static inline const QString kAllPeersLoader = QStringLiteral("AllPeersLoader");

  QCoro::Task<void> _pullAb(std::optional<ForcePullAb> force, bool quiet);
  QCoro::Task<bool> _getPersonalAbGuid(bool quiet);
  QCoro::Task<bool> _getAbSettings(bool quiet);
  QCoro::Task<bool> _getSharedAbProfiles(QList<AbProfile>& profiles, bool quiet);
  void _setListPullError(const QString& error, bool quiet, std::optional<int> status);
  void removeBooksIf(const std::function<bool(const BaseAb&)>& drop);
  // A change made on the current book (kept alive through it), then the book pulled again, its
  // peers' views told when `peersChanged`, and the cache saved; false when the model went.
  QCoro::Task<bool> _changeCurrent(std::function<QCoro::Task<bool>(BaseAb&)> change, bool peersChanged);
  // A shared book never takes the name of the user's own books.
  static QString keyOf(const AbProfile& profile, bool personal);

  PlatformFFI& ffi_;
  OptionHelpers& options_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  AbAccount* account_ = nullptr;
  std::unique_ptr<AbAccount> userAccount_;
  AbNotices* notices_ = nullptr;
  std::function<PeerListPtr()> groupPeers_;
  models::FlowClock* clock_ = nullptr;  // unset: a timer of the model, which goes with it
  std::chrono::milliseconds directTimeout_ = utils::kHttpTimeout;
  int pageLimit_ = utils::kAccountPageLimit;
  std::vector<std::pair<QString, std::shared_ptr<BaseAb>>> books_;
  std::unique_ptr<DummyAb> dummyAb_;
  std::unique_ptr<Peers> peersModel_;
  QMap<QString, std::function<void()>> peerUpdateListeners_;
  QCoro::Task<void> _syncFromRecentWithoutLock();
  // 2 s after deleting from the legacy book: tells the user when a deleted peer is one the
  // recent-session sync will bring back.
  void _readdNotice(QStringList ids);
  QCoro::Task<void> askReadded(QStringList ids);
  bool writable(const BaseAb& ab) const;
};

}  // namespace kestrine::ui
