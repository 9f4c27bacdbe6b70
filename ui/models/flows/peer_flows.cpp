#include "models/flows/peer_flows.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <cmath>

namespace kestrine::models {

Q_LOGGING_CATEGORY(lcPeerFlows, "kestrine.models.flows")

// Qt's logging macros declare a holder whose type lives in an anonymous namespace; in a coroutine's
// frame that holder gives the frame a member of internal linkage (which GCC warns about once the
// file is compiled in a unity batch), so coroutines log through this plain function.
void peerFlowsWarning(const QString& text) { qCWarning(lcPeerFlows).noquote() << text; }

using namespace std::chrono_literals;

// ---- local input --------------------------------------------------------------------------

QCoro::Task<bool> recentrePointer(KestrineImpl& impl, FlowClock& clock, QPointF centre, StillWanted relativeModeOn) {
  const auto x = static_cast<int32_t>(centre.x());  // fractions cut off
  const auto y = static_cast<int32_t>(centre.y());
  for (int tryNo = 1; tryNo <= kRecentreTries; ++tryNo) {
    if (!wanted(relativeModeOn)) co_return true;
    bool moved = false;
    try {
      moved = impl.mainSetCursorPosition(x, y);
    } catch (const std::exception& e) {
      peerFlowsWarning(QStringLiteral("set cursor position: ") + errorText(e));
    }
    if (moved) co_return true;
    if (tryNo < kRecentreTries) {
      auto wait = clock.sleep(100ms);
      co_await std::move(wait);
    }
  }
  co_return !wanted(relativeModeOn);
}

// ---- address book -------------------------------------------------------------------------

QCoro::Task<QList<Peer>> getRecentPeers(KestrineImpl& impl, bool& readAll) {
  QString filter = QStringLiteral("[]");
  if (readAll) {
    readAll = false;
  } else {
    auto ask = tryCall(impl.mainGetNewStoredPeers());
    const auto text = co_await std::move(ask);
    if (!text) {
      peerFlowsWarning("getRecentPeers: " + text.error());
      co_return {};
    }
    const QStringList ids = decodeNewStoredPeers(*text);
    if (ids.isEmpty()) co_return {};
    filter = json::compact(QJsonArray::fromStringList(ids));
  }
  auto load = tryCall(impl.mainLoadRecentPeersForAb(filter));
  const auto peers = co_await std::move(load);
  if (!peers) {
    peerFlowsWarning("getRecentPeers: " + peers.error());
    co_return {};
  }
  co_return decodeRecentPeersForAb(*peers);
}

namespace {

// The current login's token; empty when logged out or when it cannot be read.
QString accessToken(KestrineImpl& impl) {
  try {
    return impl.mainGetLocalOption(QStringLiteral("access_token"));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

QCoro::Task<std::optional<AbCache>> loadAbCache(KestrineImpl& impl) {
  const QString token = accessToken(impl);
  if (token.isEmpty()) co_return std::nullopt;
  auto call = tryCall(impl.mainLoadAb());
  const auto text = co_await std::move(call);
  if (!text) co_return std::nullopt;
  QString error;
  auto cache = decodeAbCache(*text, token, &error);
  if (!error.isEmpty()) peerFlowsWarning("load ab cache: " + error);
  co_return cache;
}

QCoro::Task<std::optional<GroupCache>> loadGroupCache(KestrineImpl& impl) {
  const QString token = accessToken(impl);
  if (token.isEmpty()) co_return std::nullopt;
  auto call = tryCall(impl.mainLoadGroup());
  const auto text = co_await std::move(call);
  if (!text) co_return std::nullopt;
  QString error;
  auto cache = decodeGroupCache(*text, token, &error);
  if (!error.isEmpty()) peerFlowsWarning("load group cache: " + error);
  co_return cache;
}

}  // namespace kestrine::models
