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

// ---- local input --------------------------------------------------------------------------

inline constexpr int kRecentreTries = 3;
// Moves the pointer to `centre` (at most three tries 100 ms apart). False: every try failed and
// the caller leaves relative mouse mode ("rel-mouse-lock-failed-tip"). Stops early, answering
// true, when `relativeModeOn` turns false.
QCoro::Task<bool> recentrePointer(KestrineImpl& impl, FlowClock& clock, QPointF centre,
                                  StillWanted relativeModeOn = {});

// ---- address book -------------------------------------------------------------------------

// The peers that recent sessions stored, for the address-book sync. With `readAll` set (it is
// then cleared) every recent peer; otherwise only those the core stored since it was last asked.
// Nothing on any failure: that tick syncs nothing.
QCoro::Task<QList<Peer>> getRecentPeers(KestrineImpl& impl, bool& readAll);

inline constexpr std::chrono::milliseconds kAbTimerInterval{500};

// The caches read back at start: not asked when logged out; ignored when another login wrote them.
QCoro::Task<std::optional<AbCache>> loadAbCache(KestrineImpl& impl);
QCoro::Task<std::optional<GroupCache>> loadGroupCache(KestrineImpl& impl);

}  // namespace kestrine::models
