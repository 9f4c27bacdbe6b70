#include "common/widgets/peer_card/peer_card_rules.h"

#include <QLineEdit>

#include "utils/formatter/id_formatter.h"
#include "models/peer_model.h"

namespace kestrine::ui::peer_card {

QString cardTitle(const Peer& peer) { return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias; }

QString cardSubtitle(const Peer& peer, bool hideUsername) {
  if (hideUsername) return peer.hostname;
  if (peer.username.isEmpty() || peer.hostname.isEmpty()) return peer.username + peer.hostname;
  return peer.username + QLatin1Char('@') + peer.hostname;
}

QColor peerColor(const Peer& peer) { return str2color(peer.id + peer.platform, kPeerColorAlpha); }

bool showNote(PeerTabIndex tab, const QString& note) {
  return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && !note.isEmpty();
}

bool shouldBuildPasswordIcon(int currentTab, bool currentBookPersonal, const QString& password) {
  return currentTab == kAddressBookTab && !currentBookPersonal && !password.isEmpty();
}

QStringList frontTags(const QStringList& tags) { return tags.mid(0, kMaxTagDots); }

QString tagsTooltip(const std::function<QString(const QString&)>& tr, const QStringList& tags) {
  if (tags.isEmpty()) return {};
  return tr(QStringLiteral("Tags")) + QStringLiteral(": ") + tags.join(QStringLiteral(", "));
}

QString deleteTitle(const std::function<QString(const QString&)>& tr, const QString& alias, const QString& id) {
  const QString name = alias.isEmpty() ? formatID(id) : alias;
  return tr(QStringLiteral("Delete")) + QStringLiteral(" \"") + name + QStringLiteral("\"?");
}

ConnectPassword connectPasswordFor(PeerTabIndex tab, bool currentBookPersonal, const QString& peerPassword,
                                   const std::optional<QString>& defaultSharedPassword) {
  if (tab != PeerTabIndex::ab || currentBookPersonal) return {};
  if (!peerPassword.isEmpty()) return {peerPassword, true};
  if (defaultSharedPassword && !defaultSharedPassword->isEmpty()) return {*defaultSharedPassword, true};
  return {};
}

namespace {

std::vector<MenuItemPlan> sessionKinds(const QString& platform, const QString& loginMethod) {
  std::vector<MenuItemPlan> out;
  out.push_back({EntryKind::connect, QStringLiteral("Transfer file"), false, {.isFileTransfer = true}, loginMethod});
  out.push_back({EntryKind::connect, QStringLiteral("View camera"), false, {.isViewCamera = true}, loginMethod});
  out.push_back({EntryKind::connect, QStringLiteral("Terminal"), true, {.isTerminal = true}, loginMethod});
  if (platform == QLatin1String("Windows")) {
    out.push_back({EntryKind::connect, QStringLiteral("Terminal (Run as administrator)"), true,
                   {.isTerminal = true, .isTerminalRunAsAdmin = true}, loginMethod});
  }
  if (platform != QLatin1String("Android")) {
    out.push_back({EntryKind::connect, QStringLiteral("TCP tunneling"), false, {.isTcpTunneling = true}, loginMethod});
  }
  return out;
}

}  // namespace

std::vector<MenuItemPlan> connectionMenuPlan(const QString& id, const QString& alias, const QString& platform) {
  std::vector<MenuItemPlan> out;
  const QString first = alias.isEmpty() ? QStringLiteral("Connect") : QStringLiteral("Connect ") + id;
  out.push_back({EntryKind::connect, first});
  for (MenuItemPlan& s : sessionKinds(platform, {})) out.push_back(std::move(s));
  out.push_back({EntryKind::divider, {}});
  MenuItemPlan approval{EntryKind::requestApproval, QStringLiteral("Request approval")};
  approval.children.push_back({EntryKind::connect, QStringLiteral("Connect"), false, {}, kRequestApproval});
  for (MenuItemPlan& s : sessionKinds(platform, kRequestApproval)) approval.children.push_back(std::move(s));
  out.push_back(std::move(approval));
  out.push_back({EntryKind::relaySwitch, QStringLiteral("Always connect via relay")});
  return out;
}

std::vector<MenuItemPlan> buildMenuPlan(const MenuInputs& in) {
  std::vector<MenuItemPlan> out = connectionMenuPlan(in.id, in.alias, in.platform);
  const bool group = in.kind == CardKind::group;
  if (!group || in.loggedIn) out.push_back({EntryKind::divider, {}});
  if (in.kind == CardKind::recent || in.kind == CardKind::fav) {
    out.push_back({EntryKind::rename, QStringLiteral("Rename")});
    if (in.hasPassword) out.push_back({EntryKind::forgetPassword, QStringLiteral("Forget Password")});
  }
  if (in.kind == CardKind::lan) out.push_back({EntryKind::wol, QStringLiteral("WOL")});
  if (in.kind == CardKind::fav) {
    out.push_back({EntryKind::rmFav, QStringLiteral("Remove from Favorites")});
  } else if (!group) {
    if (in.inFavorites) {
      out.push_back({EntryKind::rmFav, QStringLiteral("Remove from Favorites")});
    } else {
      out.push_back({EntryKind::addFav, QStringLiteral("Add to Favorites")});
    }
  }
  if (in.loggedIn) out.push_back({EntryKind::addToAb, QStringLiteral("Add to address book")});
  if (!group) {
    out.push_back({EntryKind::divider, {}});
    out.push_back({EntryKind::remove, QStringLiteral("Delete")});
  }
  return out;
}

}  // namespace kestrine::ui::peer_card
