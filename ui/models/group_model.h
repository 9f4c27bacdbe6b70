// The accessible devices of the account: the device groups, the users and the devices the login
// may reach, pulled from the account server page by page, kept online-marked across pulls and
// cached in the core for the next start. Everything runs on the main window's event loop.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

#include "models/qvbs/qvbs.h"
#include "models/account_data_model.h"
#include "models/peer_model.h"
#include "utils/account_paging.h"
#include "utils/http_service.h"

namespace kestrine::ui {

namespace model {
class FFI;
}
class AbAccount;
class OptionHelpers;
class PlatformFFI;
class UserModel;

inline constexpr int kGroupPageSize = 100;

class GroupModel : public QObject, public AccountDataModel {
  Q_OBJECT

 public:
  GroupModel(PlatformFFI& ffi, OptionHelpers& options, model::FFI* bundle = nullptr, QObject* parent = nullptr);
  ~GroupModel() override;

  void setAccount(AbAccount* account) { account_ = account; }
  // The login of the bundle's user model.
  void setUserModel(UserModel& user);
  // The time limit of a request sent by the UI itself; tests shorten it.
  void setDirectTimeout(std::chrono::milliseconds timeout) { directTimeout_ = timeout; }
  // The most pages one list asks for; tests lower it.
  void setPageLimit(int pages) { pageLimit_ = pages; }

  // Refreshes the three lists; without `force` only when nothing was pulled yet.
  QCoro::Task<void> pull(bool force = true);
  // Once: the lists of the cache of the same login, unless a pull runs or ran.
  QCoro::Task<void> loadCache();
  QCoro::Task<void> reset() override;
  QCoro::Task<void> pullAccountData() override { return pull(true); }

  void addPeerUpdateListener(std::function<void()> callback) { peerUpdateListeners_[kAllPeersLoader] = std::move(callback); }
  void removePeerUpdateListener() { peerUpdateListeners_.remove(kAllPeersLoader); }

  Peers& peersModel() { return *peersModel_; }
  model::FFI* bundle() const;

  // Observable: `changed` tells of every change of these.
  bool isPulling = false;
  QString pullError;
  QList<DeviceGroupPayload> deviceGroups;
  QList<UserPayload> users;
  PeerListPtr peers = std::make_shared<PeerList>();
  bool isSelectedDeviceGroup = false;
  QString selectedAccessibleItemName;
  QString searchAccessibleItemNameText;

  bool initialized = false;
  bool cacheLoadStarted = false;
  int lastStatusCode = 200;

 signals:
  void changed();

 private:
  static inline const QString kAllPeersLoader = QStringLiteral("AllPeersLoader");
  enum class List { deviceGroups, users, peers };

  // The records of the three lists as they are read, each once by its key (name or id): a later
  // record takes the first one's place.
  struct Fetched {
    QList<DeviceGroupPayload> deviceGroups;
    QList<UserPayload> users;
    QList<PeerPayload> peers;
  };

  QCoro::Task<void> _pull();
  // Reads every page of one list into its part of `into`.
  QCoro::Task<bool> _fetchAll(List list, Fetched& into);
  void _tryHandlePullError();
  void _saveCache();
  void tellPeerUpdateListeners();

  PlatformFFI& ffi_;
  OptionHelpers& options_;
  QPointer<QObject> bundle_;  // weak: the bundle owns the model
  AbAccount* account_ = nullptr;
  std::unique_ptr<AbAccount> userAccount_;
  std::chrono::milliseconds directTimeout_ = utils::kHttpTimeout;
  int pageLimit_ = utils::kAccountPageLimit;
  std::unique_ptr<Peers> peersModel_;
  QMap<QString, std::function<void()>> peerUpdateListeners_;
};

}  // namespace kestrine::ui
