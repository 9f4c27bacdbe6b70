#include "common/widgets/my_group/my_group_rules.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

#include "models/group_model.h"
#include "models/peer_model.h"

namespace kestrine::ui::my_group {

namespace {

bool userMatches(const UserPayload& user, const QString& lowered) {
  return user.name.toLower().contains(lowered) || user.displayNameOrName().toLower().contains(lowered);
}

}  // namespace

QList<DeviceGroupPayload> visibleGroups(const QList<DeviceGroupPayload>& groups, const QString& search) {
  if (search.isEmpty()) return groups;
  const QString s = search.toLower();
  QList<DeviceGroupPayload> out;
  for (const DeviceGroupPayload& g : groups) {
    if (g.name.toLower().contains(s)) out << g;
  }
  return out;
}

QList<UserPayload> visibleUsers(const QList<UserPayload>& users, const QString& search) {
  if (search.isEmpty()) return users;
  const QString s = search.toLower();
  QList<UserPayload> out;
  for (const UserPayload& u : users) {
    if (userMatches(u, s)) out << u;
  }
  return out;
}

QStringList userLabels(const QList<UserPayload>& visible) {
  QHash<QString, int> counts;
  for (const UserPayload& u : visible) ++counts[u.displayNameOrName()];
  QStringList labels;
  for (const UserPayload& u : visible) {
    const QString shown = u.displayNameOrName();
    if (counts.value(shown) > 1 && !u.displayName.trimmed().isEmpty()) {
      labels << u.displayName + QStringLiteral(" (@") + u.name + QStringLiteral(")");
    } else {
      labels << shown;
    }
  }
  return labels;
}

Pick tapped(Pick pick, bool isDeviceGroup, const QString& name) {
  pick.isDeviceGroup = isDeviceGroup;
  pick.name = pick.name == name ? QString() : name;
  return pick;
}

Pick typed(Pick pick, const QString& text) {
  pick.search = text;
  pick.name.clear();
  return pick;
}

bool peerShown(const Peer& peer, const Pick& pick, const QList<UserPayload>& users,
               const QList<DeviceGroupPayload>& groups) {
  if (!pick.search.isEmpty()) {
    const QString s = pick.search.toLower();
    const bool byUser = std::any_of(users.begin(), users.end(), [&](const UserPayload& u) {
      return u.name == peer.loginName && userMatches(u, s);
    });
    const bool byGroup =
        !byUser && peer.deviceGroupName.toLower().contains(s) &&
        std::any_of(groups.begin(), groups.end(), [&](const DeviceGroupPayload& g) { return g.name == peer.deviceGroupName; });
    if (!byUser && !byGroup) return false;
  }
  if (pick.name.isEmpty()) return true;
  return pick.isDeviceGroup ? peer.deviceGroupName == pick.name : peer.loginName == pick.name;
}

Pick pickOf(const GroupModel& model) {
  return {model.isSelectedDeviceGroup, model.selectedAccessibleItemName, model.searchAccessibleItemNameText};
}

void setPick(GroupModel& model, const Pick& pick) {
  if (pickOf(model) == pick) return;
  model.isSelectedDeviceGroup = pick.isDeviceGroup;
  model.selectedAccessibleItemName = pick.name;
  model.searchAccessibleItemNameText = pick.search;
  emit model.changed();
}

std::function<bool(const Peer&)> peerFilter(const GroupModel& model) {
  QPointer<const GroupModel> m(&model);
  return [m](const Peer& peer) { return m && peerShown(peer, pickOf(*m), m->users, m->deviceGroups); };
}

}  // namespace kestrine::ui::my_group
