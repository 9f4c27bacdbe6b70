// What a peer card shows and what its menu offers, as plain functions of the peer and the
// window's state, so the rules can be checked without painting anything.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "utils/text_helpers.h"

namespace kestrine::ui {
struct Peer;
}

namespace kestrine::ui::peer_card {

// The look of every card of a window, in the order the stored option counts them.
enum class PeerUiType { grid = 0, tile = 1, list = 2 };

inline constexpr int kMaxTagDots = 25;
inline constexpr int kPeerColorAlpha = 127;
inline constexpr int kAddressBookTab = static_cast<int>(PeerTabIndex::ab);
inline const QString kRequestApproval = QStringLiteral("request-approval");

// The alias as typed, else the formatted id.
QString cardTitle(const Peer& peer);
// "user@host", the "@" only between two non-empty sides; the host alone when usernames are hidden.
QString cardSubtitle(const Peer& peer, bool hideUsername);
QColor peerColor(const Peer& peer);
bool showNote(PeerTabIndex tab, const QString& note);
// Only a shared book on the address-book tab shows that it holds a password for the peer.
bool shouldBuildPasswordIcon(int currentTab, bool currentBookPersonal, const QString& password);
QStringList frontTags(const QStringList& tags);
// "Tags: a, b" over every tag (not only the dots shown); empty without tags.
QString tagsTooltip(const std::function<QString(const QString&)>& tr, const QStringList& tags);
// `Delete "name"?` with the alias, else the formatted id.
QString deleteTitle(const std::function<QString(const QString&)>& tr, const QString& alias, const QString& id);

// The password a card connects with.
struct ConnectPassword {
  QString password;
  bool isSharedPassword = false;
  bool operator==(const ConnectPassword&) const = default;
};
ConnectPassword connectPasswordFor(PeerTabIndex tab, bool currentBookPersonal, const QString& peerPassword,
                                   const std::optional<QString>& defaultSharedPassword);

// ---- Menu composition ---------------------------------------------------------------------

enum class CardKind { recent, fav, lan, group };

enum class EntryKind { connect, divider, requestApproval, relaySwitch, rename, forgetPassword, wol, addFav, rmFav,
                       addToAb, remove };

struct ConnectFlags {
  bool isFileTransfer = false, isViewCamera = false, isTerminal = false, isTerminalRunAsAdmin = false,
       isTcpTunneling = false;
  bool operator==(const ConnectFlags&) const = default;
};

struct MenuItemPlan {
  EntryKind kind;
  QString label;  // the untranslated key; " (beta)" is appended by the menu after translation
  bool beta = false;
  ConnectFlags flags{};
  QString loginMethod{};
  std::vector<MenuItemPlan> children{};
};

struct MenuInputs {
  CardKind kind = CardKind::recent;
  QString id, alias, platform;
  bool loggedIn = false;
  bool inFavorites = false;  // main_get_fav, read before the menu is built
  bool hasPassword = false;  // main_peer_has_password
};

std::vector<MenuItemPlan> connectionMenuPlan(const QString& id, const QString& alias, const QString& platform);
std::vector<MenuItemPlan> buildMenuPlan(const MenuInputs& in);

}  // namespace kestrine::ui::peer_card
