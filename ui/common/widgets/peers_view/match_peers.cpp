#include "common/widgets/peers_view/match_peers.h"

#include <algorithm>
#include <vector>

namespace kestrine::ui::peers_view {

namespace {

// Each record's key is computed once, not at every comparison.
template <typename Key>
void sortByKey(PeerList& list, const std::function<Key(const Peer&)>& keyOf) {
  std::vector<std::pair<Key, std::shared_ptr<Peer>>> keyed;
  keyed.reserve(list.size());
  for (const auto& p : list) keyed.emplace_back(keyOf(*p), p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (qsizetype i = 0; i < list.size(); ++i) list[i] = std::move(keyed[static_cast<size_t>(i)].second);
}

void sortPeers(PeerList& list, const QString& key) {
  if (key == kSortRemoteHost) {
    sortByKey<QString>(list, [](const Peer& p) { return p.hostname.toLower(); });
  } else if (key == kSortUsername) {
    sortByKey<QString>(list, [](const Peer& p) { return p.username.toLower(); });
  } else if (key == kSortStatus) {
    // Stable: peers of one state keep their order among themselves.
    std::stable_partition(list.begin(), list.end(), [](const auto& p) { return p->online; });
  } else {
    sortByKey<QString>(list, [](const Peer& p) { return p.getId(); });
  }
}

}  // namespace

PeerList matchPeers(const QString& searchText, const QString& sortKey, const PeerList& peers,
                    const MatchContext& context) {
  PeerList list;
  if (context.filter) {
    for (const auto& p : peers)
      if (p && context.filter(*p)) list.append(p);
  } else {
    list = peers;
  }
  list.removeAll(nullptr);

  QString key = sortKey;
  if (!kSortKeys.contains(key)) {
    key = kSortRemoteId;
    if (context.writeOption) context.writeOption(kPeerSortingOption, kSortRemoteId);
  }
  if (context.loadEventName != kRecentLoadEvent) sortPeers(list, key);

  const QString needle = searchText.trimmed().toLower();
  if (needle.isEmpty()) return list;
  PeerList found;
  for (const auto& p : list) {
    if (matchPeer(needle, PeerSearchFields{p->id, p->hostname, p->username, p->alias, p->note}, context.tab))
      found.append(p);
  }
  return found;
}

QString emptyTipKey(const QString& loadEventName) {
  if (loadEventName == kRecentLoadEvent) return QStringLiteral("empty_recent_tip");
  if (loadEventName == QLatin1String("load_fav_peers")) return QStringLiteral("empty_favorite_tip");
  if (loadEventName == QLatin1String("load_lan_peers")) return QStringLiteral("empty_lan_tip");
  if (loadEventName == QLatin1String("load_address_book_peers")) return QStringLiteral("empty_address_book_tip");
  return QStringLiteral("Empty");
}

}  // namespace kestrine::ui::peers_view
