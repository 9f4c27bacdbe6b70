// What the accessible-devices tab lists and shows, as plain functions of the group model's lists
// and its pick: the visible groups and users, the users' labels, picking and the peer filter.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "models/qvbs/qvbs.h"

#include <functional>

namespace kestrine::ui {
class GroupModel;
struct Peer;
}

namespace kestrine::ui::my_group {

// The pick and the search text, as the group model keeps them.
struct Pick {
  bool isDeviceGroup = false;
  QString name = {};    // "" is no pick
  QString search = {};
  bool operator==(const Pick&) const = default;
};

QList<DeviceGroupPayload> visibleGroups(const QList<DeviceGroupPayload>& groups, const QString& search);
// By the lower-cased login name or shown name.
QList<UserPayload> visibleUsers(const QList<UserPayload>& users, const QString& search);
// One label per visible user: the shown name; where two or more share it and the user's display
// name is not blank, "Display (@login)".
QStringList userLabels(const QList<UserPayload>& visible);

// A tap on a group or a user: the kind becomes the item's, and the name is dropped when it is the
// picked one already (whatever kind that was), else taken.
Pick tapped(Pick pick, bool isDeviceGroup, const QString& name);
// Typing sets the search and drops the pick; its kind stays.
Pick typed(Pick pick, const QString& text);

// Whether the accessible peer shows under the search and the pick.
bool peerShown(const Peer& peer, const Pick& pick, const QList<UserPayload>& users,
               const QList<DeviceGroupPayload>& groups);

// The pick and search the group model holds, and setting them there (one change told).
Pick pickOf(const GroupModel& model);
void setPick(GroupModel& model, const Pick& pick);
// The filter of the accessible peers' list over the model's lists as they are when it runs.
std::function<bool(const Peer&)> peerFilter(const GroupModel& model);

}  // namespace kestrine::ui::my_group
