// What a peer card does: connect in its six forms, and the actions of its menu over the core and
// the window's models. The menu is built afresh from fresh core answers at every opening; each
// entry holds the card's peer (a copy) and tab, and an entry of a peer that left its list stores
// nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "common/connect_from_page.h"
#include "utils/text_helpers.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/material_mod_popup_menu.h"

namespace kestrine::ui {
class AbModel;
class OverlayDialogManager;
class PlatformFFI;
class UserModel;
struct Peer;
namespace model {
class FFI;
class PeerTabModel;
}
namespace utils {
class UiClock;
}
}  // namespace kestrine::ui

namespace kestrine::ui::peer_card {

// What the cards of one window use of it.
struct CardEnv {
  PlatformFFI* ffi = nullptr;  // required
  AbModel* ab = nullptr;
  model::PeerTabModel* tabs = nullptr;
  UserModel* user = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  std::function<QString(const QString&)> translate;            // identity when none
  std::function<void(const QString& text, bool red)> toast;    // nothing when none
  utils::UiClock* clock = nullptr;                             // the system clock when none
  std::function<QCoro::Task<void>(ConnectRequest)> connect;    // the window's connect helper
  // Whether the peer is still in the list of its tab; none: always.
  std::function<bool(const QString& id, PeerTabIndex tab)> stillListed;
};

// The entry inset of card menus.
inline constexpr QMarginsF kCardMenuPadding{12, 0, 3, 0};

class PeerCardActions : public QObject {
 public:
  explicit PeerCardActions(CardEnv env, QObject* parent = nullptr);

  const CardEnv& env() const { return env_; }
  QString tr(const QString& text) const { return env_.translate ? env_.translate(text) : text; }

  // Starts a connection to a card's peer; on the address-book tab with its book's alias and
  // shared password.
  QCoro::Task<void> connectInPeerTab(std::shared_ptr<Peer> peer, PeerTabIndex tab, ConnectFlags flags = {},
                                     QString loginMethod = {});
  // One connect entry's click: the administrator terminal sets its flag right before its request.
  QCoro::Task<void> connectAction(std::shared_ptr<Peer> peer, PeerTabIndex tab, ConnectFlags flags,
                                  QString loginMethod);

  // The inputs of the menu, read from the core now.
  QCoro::Task<MenuInputs> menuInputs(std::shared_ptr<Peer> peer, CardKind kind);
  // The popup-menu entries of a card of the kind.
  QCoro::Task<desktop::MenuEntries> buildMenuEntries(std::shared_ptr<Peer> peer, PeerTabIndex tab, CardKind kind);
  desktop::MenuEntries entriesOf(const std::vector<MenuItemPlan>& plan, std::shared_ptr<Peer> peer,
                                 PeerTabIndex tab);

  // The actions behind the entries. A failed core call ends the action quietly.
  QCoro::Task<bool> isForceAlwaysRelay(QString id);
  QCoro::Task<void> setForceAlwaysRelay(QString id, PeerTabIndex tab, bool on);
  QCoro::Task<QString> getAlias(QString id);
  void openRename(QString id, PeerTabIndex tab);
  QCoro::Task<void> renameSubmitted(QString id, PeerTabIndex tab, QString oldAlias, QString text);
  QCoro::Task<void> forgetPassword(QString id, PeerTabIndex tab);
  QCoro::Task<void> addFav(QString id, PeerTabIndex tab);
  QCoro::Task<void> rmFav(QString id, PeerTabIndex tab);
  void wol(QString id);
  void openRemove(std::shared_ptr<Peer> peer, PeerTabIndex tab);
  QCoro::Task<void> removeConfirmed(QString id, PeerTabIndex tab);
  void addToAb(std::shared_ptr<Peer> peer);

 private:
  bool listed(const QString& id, PeerTabIndex tab) const;
  void toast(const QString& key, bool red = false) const;
  // Tells a refused store on the window (once per burst); false for any other error.
  bool refused(const std::exception& e) const;
  QCoro::Task<void> reload(PeerTabIndex tab);

  CardEnv env_;
};

// The cards' environment in a window: its bundle's models, dialogs and toasts (red ones on the
// error colour), the translation of its core, the window's connect helper, and the lists the
// bundle holds as the judge of whether a peer is still listed.
CardEnv windowCardEnv(model::FFI& bundle, ConnectContext& connect);

// Builds the card's menu afresh and shows it at the anchor (a global position) over `host`, once
// the entries are read; nothing when the host went meanwhile.
QCoro::Task<void> showPeerMenu(QPointer<QWidget> host, QPointer<PeerCardActions> actions, std::shared_ptr<Peer> peer,
                               PeerTabIndex tab, CardKind kind, QPoint globalAnchor);

// A card list's gestures: double click connects, click and long press select through the
// peer-tab model, the more button opens the menu.
PeerCardView::Gestures cardGestures(PeerCardActions& actions, PeerTabIndex tab, CardKind kind, QWidget* host);

// Runs an action started by a click; its failure is logged without the peer's secrets.
void runDetached(QCoro::Task<void> task, const char* what);

}  // namespace kestrine::ui::peer_card
