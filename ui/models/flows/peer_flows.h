// The multi-step sequences of the global calls about peers, accounts, network and local input.
// Each is a coroutine on the caller's event loop; the caller keeps `impl` and `clock` alive.
// Nothing here logs an access token, password or the body of a login.
#pragma once

#include <QJsonObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"
#include "models/global/peer_values.h"

namespace kestrine::models {

using bridge::KestrineImpl;

// ---- favourites ---------------------------------------------------------------------------

// Read-modify-write of the whole list; stored only when it changed. Answer: stored.
QCoro::Task<bool> addFavourites(KestrineImpl& impl, QStringList ids);
// Removal; `reloadFavourites` refreshes the favourites tab afterwards.
QCoro::Task<bool> removeFavourites(KestrineImpl& impl, QStringList ids, bool reloadFavourites);

// ---- single sign-on -----------------------------------------------------------------------

// At most one attempt runs: every start and every cancel ends the one before. One query at a
// time, at once and then 1 s after each answer.
class SingleSignOn {
 public:
  struct Callbacks {
    std::function<void(const QString&)> showState;  // a translation key
    std::function<void(const QString&)> openUrl;    // in the system browser
  };
  struct Outcome {
    enum class End { loggedIn, failed, abandoned } end = End::failed;
    QJsonObject authBody;  // the login reply; holds the access token
    QString failure;
  };

  SingleSignOn(KestrineImpl& impl, FlowClock& clock) : impl_(impl), clock_(clock) {}

  QCoro::Task<Outcome> login(QString provider, Callbacks callbacks);
  // The user's cancel: ends the running attempt and tells the core.
  QCoro::Task<> cancel();

 private:
  bool current(quint64 attempt) const { return attempt == attempt_; }

  KestrineImpl& impl_;
  FlowClock& clock_;
  quint64 attempt_ = 0;
};

// ---- update check -------------------------------------------------------------------------

// 1 s after start, asks for the newer release without waiting (the answer is the global event
// "check_software_update_finish", whose handler the caller registered first). Skipped in a
// custom client.
QCoro::Task<> checkSoftwareUpdateAfterStart(KestrineImpl& impl, FlowClock& clock, bool customClient);

// ---- local input --------------------------------------------------------------------------

inline constexpr qint64 kLocalInputWindowMs = 120;
// True when the local mouse moved less than 120 ms before the check started.
QCoro::Task<bool> localInputActive(KestrineImpl& impl, FlowClock& clock);

inline constexpr int kRecentreTries = 3;
// Moves the pointer to `centre` (at most three tries 100 ms apart). False: every try failed and
// the caller leaves relative mouse mode ("rel-mouse-lock-failed-tip"). Stops early, answering
// true, when `relativeModeOn` turns false.
QCoro::Task<bool> recentrePointer(KestrineImpl& impl, FlowClock& clock, QPointF centre,
                                  StillWanted relativeModeOn = {});

// ---- address book -------------------------------------------------------------------------

// The address-book sync from recent sessions, driven by the address-book model's 500 ms timer.
class AbRecentSync {
 public:
  explicit AbRecentSync(KestrineImpl& impl) : impl_(impl) {}

  // Set at start, when the sync option or the current book changes, after peers were added and
  // when a deleted peer was found again.
  void markReadAll() { readAll_ = true; }
  bool readAllMarked() const { return readAll_; }

  // One tick. Every sixth, while logged in, with the sync option on and `bookReady` (books
  // pulled, the current one loaded and writable), one run: answers the peers to merge.
  QCoro::Task<std::optional<QList<Peer>>> tick(bool bookReady);

 private:
  QCoro::Task<std::optional<QList<Peer>>> run();

  KestrineImpl& impl_;
  int ticks_ = 0;
  bool readAll_ = true;
  bool running_ = false;
};

inline constexpr std::chrono::milliseconds kAbTimerInterval{500};

// The timer loop: ticks every 500 ms until `stillWanted` turns false.
QCoro::Task<> runAbRecentSync(AbRecentSync& sync, FlowClock& clock, std::function<bool()> bookReady,
                              std::function<void(const QList<Peer>&)> merge, StillWanted stillWanted);

// The caches read back at start: not asked when logged out; ignored when another login wrote them.
QCoro::Task<std::optional<AbCache>> loadAbCache(KestrineImpl& impl);
QCoro::Task<std::optional<GroupCache>> loadGroupCache(KestrineImpl& impl);

}  // namespace kestrine::models
