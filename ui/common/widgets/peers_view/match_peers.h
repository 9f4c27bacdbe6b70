// The list a peers view shows: its model's peers, filtered, sorted by the chosen key and searched,
// as one plain function of its inputs. Never drops or repeats a peer it keeps.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "utils/text_helpers.h"
#include "models/peer_model.h"

namespace kestrine::ui::peers_view {

// The four sort keys, in menu order.
inline const QString kSortRemoteId = QStringLiteral("Remote ID");
inline const QString kSortRemoteHost = QStringLiteral("Remote Host");
inline const QString kSortUsername = QStringLiteral("Username");
inline const QString kSortStatus = QStringLiteral("Status");
inline const QStringList kSortKeys{kSortRemoteId, kSortRemoteHost, kSortUsername, kSortStatus};
inline const QString kPeerSortingOption = QStringLiteral("peer-sorting");
inline const QString kRecentLoadEvent = QStringLiteral("load_recent_peers");
// At most this many cards are shown; the view cuts the match.
inline constexpr int kMaxPeerCards = 1000;

struct MatchContext {
  PeerTabIndex tab = PeerTabIndex::recent;
  QString loadEventName;  // the model's: the recent list keeps the core's order
  std::function<bool(const Peer&)> filter;  // none: every peer
  // Where a stale sort key is replaced by "Remote ID" (not awaited); none: nowhere.
  std::function<void(const QString& key, const QString& value)> writeOption;
};

// Filter, sort (unless the list is the recent one), then the trimmed, lower-cased search through
// `matchPeer` in list order. A sort key that is not one of the four sorts by "Remote ID" and writes
// that back to "peer-sorting"; the caller's key is left as it is.
PeerList matchPeers(const QString& searchText, const QString& sortKey, const PeerList& peers,
                    const MatchContext& context);

// The translation key of the tip an empty list shows, by its model's load event.
QString emptyTipKey(const QString& loadEventName);

}  // namespace kestrine::ui::peers_view
