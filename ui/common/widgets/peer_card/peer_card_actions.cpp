#include "common/widgets/peer_card/peer_card_actions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "utils/uri_links.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/dialog/rename_dialog.h"
#include "common/widgets/popup_menu.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/model/ffi.h"
#include "models/model/store_refusal.h"
#include "utils/ui_clock.h"
#include "utils/native_model.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"

Q_LOGGING_CATEGORY(lcPeerCard, "kestrine.ui.peer_card")

namespace kestrine::ui::peer_card {

namespace {

const QString kForceAlwaysRelay = QStringLiteral("force-always-relay");
const QString kAlias = QStringLiteral("alias");
const QColor kDeleteRed(0xF4, 0x43, 0x36);

QCoro::Task<void> guarded(QCoro::Task<void> task, const char* what) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    // The error texts of the core name no secret; the peer's record is never logged.
    qCWarning(lcPeerCard) << what << "failed:" << e.what();
  }
}

}  // namespace

void runDetached(QCoro::Task<void> task, const char* what) {
  auto running = guarded(std::move(task), what);
  Q_UNUSED(running);  // a dropped task runs to its end
}

PeerCardActions::PeerCardActions(CardEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

bool PeerCardActions::listed(const QString& id, PeerTabIndex tab) const {
  return !env_.stillListed || env_.stillListed(id, tab);
}

void PeerCardActions::toast(const QString& key, bool red) const {
  if (env_.toast) env_.toast(tr(key), red);
}

bool PeerCardActions::refused(const std::exception& e) const {
  const std::optional<QString> reason = storeRefusal(e);
  if (!reason) return false;
  qCWarning(lcPeerCard).noquote() << *reason;
  if (!storeRefusalStartsBurst(env_.dialogs, env_.clock ? *env_.clock : utils::UiClock::system())) return true;
  if (env_.toast) {
    env_.toast(*reason, true);
  } else if (env_.dialogs) {
    env_.dialogs->showToast(*reason, ToastKind::error);
  }
  return true;
}

QCoro::Task<void> PeerCardActions::connectInPeerTab(std::shared_ptr<Peer> peer, PeerTabIndex tab, ConnectFlags flags,
                                                    QString loginMethod) {
  QPointer<PeerCardActions> self(this);
  auto& core = env_.ffi->bind();
  ConnectPassword password;
  if (tab == PeerTabIndex::ab) {
    if (!peer->alias.isEmpty()) {
      auto read = core.mainGetPeerOption(peer->id, kAlias);
      const QString local = co_await read;
      if (!self) co_return;
      if (local.isEmpty()) {
        auto write = core.mainSetPeerAlias(peer->id, peer->alias);
        co_await write;
        if (!self) co_return;
      }
    }
    const bool personal = env_.ab ? env_.ab->current().isPersonal() : true;
    password = connectPasswordFor(tab, personal, peer->password,
                                  env_.ab ? env_.ab->getdefaultSharedPassword() : std::nullopt);
  }
  ConnectRequest request;
  request.id = peer->id;
  request.password = password.password;
  request.isSharedPassword = password.isSharedPassword;
  request.isFileTransfer = flags.isFileTransfer;
  request.isViewCamera = flags.isViewCamera;
  request.isTerminal = flags.isTerminal || flags.isTerminalRunAsAdmin;
  request.isTcpTunneling = flags.isTcpTunneling;
  request.isRDP = false;
  request.loginMethod = loginMethod;
  if (!env_.connect) co_return;
  auto connecting = env_.connect(std::move(request));
  co_await connecting;
}

QCoro::Task<void> PeerCardActions::connectAction(std::shared_ptr<Peer> peer, PeerTabIndex tab, ConnectFlags flags,
                                                 QString loginMethod) {
  // The core hands the flag to the one terminal session added next and clears it there.
  if (flags.isTerminalRunAsAdmin) setEnvTerminalAdmin(*env_.ffi);
  auto connecting = connectInPeerTab(std::move(peer), tab, flags, std::move(loginMethod));
  co_await connecting;
}

QCoro::Task<MenuInputs> PeerCardActions::menuInputs(std::shared_ptr<Peer> peer, CardKind kind) {
  MenuInputs in;
  in.kind = kind;
  in.id = peer->id;
  in.alias = peer->alias;
  in.platform = peer->platform;
  in.loggedIn = env_.user && env_.user->isLogin();
  auto& core = env_.ffi->bind();
  if (kind == CardKind::recent || kind == CardKind::lan) {
    auto favs = core.mainGetFav();
    const QStringList list = co_await favs;
    in.inFavorites = list.contains(peer->id);
  }
  if (kind == CardKind::recent || kind == CardKind::fav) {
    auto has = core.mainPeerHasPassword(peer->id);
    in.hasPassword = co_await has;
  }
  co_return in;
}

QCoro::Task<desktop::MenuEntries> PeerCardActions::buildMenuEntries(std::shared_ptr<Peer> peer, PeerTabIndex tab,
                                                                    CardKind kind) {
  QPointer<PeerCardActions> self(this);
  auto reading = menuInputs(peer, kind);
  const MenuInputs in = co_await reading;
  if (!self) co_return desktop::MenuEntries{};
  co_return entriesOf(buildMenuPlan(in), peer, tab);
}

desktop::MenuEntries PeerCardActions::entriesOf(const std::vector<MenuItemPlan>& plan, std::shared_ptr<Peer> peer,
                                                PeerTabIndex tab) {
  desktop::MenuEntries out;
  QPointer<PeerCardActions> self(this);
  const QString id = peer->id;
  for (const MenuItemPlan& item : plan) {
    const QString label = tr(item.label) + (item.beta ? QStringLiteral(" (beta)") : QString());
    auto button = [&](std::function<void()> action, bool red = false) {
      auto b = std::make_shared<desktop::MenuEntryButton>();
      b->labelBuilder = [label, red](const desktop::MenuTextStyle&) -> QWidget* {
        if (!red) {
          auto* plain = new QLabel(label);
          plain->setTextFormat(Qt::PlainText);
          return plain;
        }
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(label, box);
        text->setTextFormat(Qt::PlainText);
        desktop::setTextColor(text, kDeleteRed);
        row->addWidget(text);
        return box;
      };
      b->action = std::move(action);
      b->dismissOnClicked = true;
      b->padding = kCardMenuPadding;
      out.push_back(b);
    };
    switch (item.kind) {
      case EntryKind::connect: {
        const ConnectFlags flags = item.flags;
        const QString method = item.loginMethod;
        button([self, peer, tab, flags, method] {
          if (self) runDetached(self->connectAction(peer, tab, flags, method), "connect");
        });
        break;
      }
      case EntryKind::divider:
        out.push_back(std::make_shared<desktop::MenuEntryDivider>());
        break;
      case EntryKind::requestApproval: {
        auto sub = std::make_shared<desktop::MenuEntrySubMenu>();
        sub->label = label;
        sub->padding = kCardMenuPadding;
        sub->entries = entriesOf(item.children, peer, tab);
        out.push_back(sub);
        break;
      }
      case EntryKind::relaySwitch: {
        // The read starts now and is not awaited: the box shows unticked until it answers.
        auto read = [self, id]() -> QCoro::Task<bool> {
          if (!self) co_return false;
          auto value = self->isForceAlwaysRelay(id);
          co_return co_await value;
        };
        auto write = [self, id, tab](bool on) -> QCoro::Task<void> {
          if (!self) co_return;
          auto store = self->setForceAlwaysRelay(id, tab, on);
          co_await store;
        };
        out.push_back(desktop::MenuEntrySwitch::create(label, read, write, true, nullptr, kCardMenuPadding));
        break;
      }
      case EntryKind::rename:
        button([self, id, tab] { if (self) self->openRename(id, tab); });
        break;
      case EntryKind::forgetPassword:
        button([self, id, tab] { if (self) runDetached(self->forgetPassword(id, tab), "forget password"); });
        break;
      case EntryKind::wol:
        button([self, id] { if (self) self->wol(id); });
        break;
      case EntryKind::addFav:
        button([self, id, tab] { if (self) runDetached(self->addFav(id, tab), "add favourite"); });
        break;
      case EntryKind::rmFav:
        button([self, id, tab] { if (self) runDetached(self->rmFav(id, tab), "remove favourite"); });
        break;
      case EntryKind::addToAb:
        button([self, peer] { if (self) self->addToAb(peer); });
        break;
      case EntryKind::remove:
        button([self, peer, tab] { if (self) self->openRemove(peer, tab); }, true);
        break;
    }
  }
  return out;
}

QCoro::Task<bool> PeerCardActions::isForceAlwaysRelay(QString id) {
  auto read = env_.ffi->bind().mainGetPeerOption(id, kForceAlwaysRelay);
  const QString value = co_await read;
  co_return option2bool(kForceAlwaysRelay, value);
}

QCoro::Task<void> PeerCardActions::setForceAlwaysRelay(QString id, PeerTabIndex tab, bool on) {
  if (!listed(id, tab)) co_return;
  OptionHelpers options(*env_.ffi);
  auto store = env_.ffi->bind().mainSetPeerOption(id, kForceAlwaysRelay, options.toOption(kForceAlwaysRelay, on));
  try {
    co_await store;
  } catch (const std::exception& e) {
    // The switch reads the stored value back after this.
    if (refused(e)) co_return;
    throw;
  }
  toast(QStringLiteral("Successful"));
}

QCoro::Task<QString> PeerCardActions::getAlias(QString id) {
  auto read = env_.ffi->bind().mainGetPeerOption(id, kAlias);
  co_return co_await read;
}

void PeerCardActions::openRename(QString id, PeerTabIndex tab) {
  auto open = [](QPointer<PeerCardActions> self, QString id, PeerTabIndex tab) -> QCoro::Task<void> {
    auto reading = self->getAlias(id);
    const QString alias = co_await reading;
    if (!self || !self->env_.dialogs) co_return;
    dialog::renameDialog(*self->env_.dialogs, alias, [self, id, tab, alias](const QString& text) {
      if (self) runDetached(self->renameSubmitted(id, tab, alias, text), "rename");
    });
  };
  runDetached(open(QPointer<PeerCardActions>(this), std::move(id), tab), "rename");
}

QCoro::Task<void> PeerCardActions::renameSubmitted(QString id, PeerTabIndex tab, QString oldAlias, QString text) {
  if (text == oldAlias || !listed(id, tab)) co_return;
  QPointer<PeerCardActions> self(this);
  auto store = env_.ffi->bind().mainSetPeerAlias(id, text);
  try {
    co_await store;
  } catch (const std::exception& e) {
    if (self && refused(e)) co_return;
    throw;
  }
  if (!self) co_return;
  toast(QStringLiteral("Successful"));
  if (tab == PeerTabIndex::recent || tab == PeerTabIndex::fav) {
    auto again = reload(tab);
    co_await again;
  }
}

QCoro::Task<void> PeerCardActions::forgetPassword(QString id, PeerTabIndex tab) {
  if (!listed(id, tab)) co_return;
  QPointer<PeerCardActions> self(this);
  bool cleared = false;
  if (env_.ab) {
    auto change = env_.ab->changePersonalHashPassword(id, QString());
    cleared = co_await change;
    if (!self) co_return;
  }
  auto forget = env_.ffi->bind().mainForgetPassword(id);
  co_await forget;
  if (!self) co_return;
  if (cleared) {
    toast(QStringLiteral("Successful"));
  } else if (tab == PeerTabIndex::ab) {
    toast(QStringLiteral("Failed"), true);
  }
}

QCoro::Task<void> PeerCardActions::addFav(QString id, PeerTabIndex tab) {
  if (!listed(id, tab)) co_return;
  QPointer<PeerCardActions> self(this);
  auto& core = env_.ffi->bind();
  auto reading = core.mainGetFav();
  QStringList favs = co_await reading;
  if (!self) co_return;
  if (!favs.contains(id)) {
    favs.append(id);
    auto store = core.mainStoreFav(favs);
    try {
      co_await store;
    } catch (const std::exception& e) {
      if (self && refused(e)) co_return;
      throw;
    }
    if (!self) co_return;
  }
  toast(QStringLiteral("Successful"));
}

QCoro::Task<void> PeerCardActions::rmFav(QString id, PeerTabIndex tab) {
  if (!listed(id, tab)) co_return;
  QPointer<PeerCardActions> self(this);
  auto& core = env_.ffi->bind();
  auto reading = core.mainGetFav();
  QStringList favs = co_await reading;
  if (!self) co_return;
  if (favs.removeAll(id) > 0) {
    auto store = core.mainStoreFav(favs);
    try {
      co_await store;
    } catch (const std::exception& e) {
      if (self && refused(e)) co_return;
      throw;
    }
    if (!self) co_return;
    if (tab == PeerTabIndex::fav) {
      auto again = reload(tab);
      co_await again;
      if (!self) co_return;
    }
  }
  toast(QStringLiteral("Successful"));
}

void PeerCardActions::wol(QString id) {
  auto sending = env_.ffi->bind().mainWol(id);
  runDetached(std::move(sending), "wake-on-LAN");
}

void PeerCardActions::openRemove(std::shared_ptr<Peer> peer, PeerTabIndex tab) {
  if (!env_.dialogs) return;
  QPointer<PeerCardActions> self(this);
  const QString id = peer->id;
  dialog::deleteConfirmDialog(
      *env_.dialogs,
      [self, id, tab]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto removing = self->removeConfirmed(id, tab);
        try {
          co_await removing;
        } catch (const std::exception& e) {
          qCWarning(lcPeerCard) << "delete failed:" << e.what();
        }
      },
      deleteTitle([this](const QString& t) { return tr(t); }, peer->alias, peer->id));
}

QCoro::Task<void> PeerCardActions::removeConfirmed(QString id, PeerTabIndex tab) {
  if (!listed(id, tab)) co_return;
  QPointer<PeerCardActions> self(this);
  auto& core = env_.ffi->bind();
  switch (tab) {
    case PeerTabIndex::recent: {
      auto removing = core.mainRemovePeer(id);
      try {
        co_await removing;
      } catch (const std::exception& e) {
        if (!self || !refused(e)) throw;
        // The list shows what is stored: the peer stays.
        runDetached(core.mainLoadRecentPeers(), "reload");
        co_return;
      }
      runDetached(core.mainLoadRecentPeers(), "reload");
      break;
    }
    case PeerTabIndex::fav: {
      auto reading = core.mainGetFav();
      QStringList favs = co_await reading;
      if (favs.removeAll(id) > 0) {
        auto store = core.mainStoreFav(favs);
        try {
          co_await store;
        } catch (const std::exception& e) {
          if (!self || !refused(e)) throw;
          runDetached(core.mainLoadFavPeers(), "reload");
          co_return;
        }
        runDetached(core.mainLoadFavPeers(), "reload");
      }
      break;
    }
    case PeerTabIndex::lan: {
      auto removing = core.mainRemoveDiscovered(id);
      co_await removing;
      runDetached(core.mainLoadLanPeers(), "reload");
      break;
    }
    case PeerTabIndex::ab: {
      if (env_.ab) {
        auto removing = env_.ab->deletePeers(QStringList{id});
        co_await removing;
      }
      co_return;
    }
    case PeerTabIndex::group:
      co_return;
  }
  if (self) toast(QStringLiteral("Successful"));
}

void PeerCardActions::addToAb(std::shared_ptr<Peer> peer) {
  if (!env_.dialogs || !env_.ab) return;
  dialog::addPeersToAbDialog(*env_.dialogs, dialog::abBookEnv(*env_.ab, env_.tabs, env_.toast, env_.translate),
                             PeerList{Peer::copy(*peer)});
}

QCoro::Task<void> showPeerMenu(QPointer<QWidget> host, QPointer<PeerCardActions> actions, std::shared_ptr<Peer> peer,
                               PeerTabIndex tab, CardKind kind, QPoint globalAnchor) {
  if (!actions) co_return;
  auto building = actions->buildMenuEntries(peer, tab, kind);
  const desktop::MenuEntries entries = co_await building;
  if (!host || !actions || entries.isEmpty()) co_return;
  // The window's theme, as the menus of its tabs and tool bar have it.
  MyTheme* theme = actions->env().dialogs ? actions->env().dialogs->theme() : nullptr;
  const desktop::MenuContext context{desktop::MenuStyle::of(theme ? theme->toolkit() : ToolkitTheme::light()), nullptr};
  desktop::MenuConfig config;
  config.accentColor = QColor::fromRgba(kAccent);
  config.dividerHeight = 3;
  desktop::showMenu(host, context.style, desktop::buildMenuItems(entries, context, config),
                    QPointF(host->mapFromGlobal(globalAnchor)), desktop::kMenuDefaultElevation);
}

CardEnv windowCardEnv(model::FFI& bundle, ConnectContext& connect) {
  CardEnv env;
  env.ffi = &bundle.platform();
  env.ab = &bundle.abModel();
  env.tabs = &bundle.peerTabModel();
  env.user = &bundle.userModel();
  env.dialogs = &bundle.dialogManager();
  QPointer<model::FFI> b(&bundle);
  env.translate = [b](const QString& text) { return b ? ui::translate(b->platform(), text) : text; };
  env.toast = [b](const QString& text, bool red) {
    if (!b || !b->dialogManager().overlay()) return;
    QWidget* toast = ui::showToast(b->dialogManager().overlay(), text, b->dialogManager().theme());
    if (toast && red) {
      toast->setStyleSheet(QStringLiteral("QLabel#toast { background: #F44336; color: white; border-radius: 8px;"
                                          " padding: 10px 16px; font-size: 18px; font-weight: 300; }"));
    }
  };
  env.connect = [&connect](ConnectRequest r) { return ui::connect(connect, nullptr, std::move(r)); };
  // Only the recent list's event names its ids: the others are looked up in their records.
  auto holds = [](Peers& list, const QString& id) {
    const PeerListPtr& peers = list.peers();
    return peers && std::any_of(peers->begin(), peers->end(), [&](const auto& p) { return p->id == id; });
  };
  env.stillListed = [b, holds](const QString& id, PeerTabIndex tab) {
    if (!b) return false;
    switch (tab) {
      case PeerTabIndex::recent:
        return holds(b->recentPeersModel(), id);
      case PeerTabIndex::fav:
        return holds(b->favoritePeersModel(), id);
      case PeerTabIndex::lan:
        return holds(b->lanPeersModel(), id);
      case PeerTabIndex::ab:
        return b->abModel().find(id) != nullptr;
      case PeerTabIndex::group:
        break;
    }
    return true;
  };
  return env;
}

PeerCardView::Gestures cardGestures(PeerCardActions& actions, PeerTabIndex tab, CardKind kind, QWidget* host) {
  QPointer<PeerCardActions> self(&actions);
  QPointer<QWidget> where(host);
  PeerCardView::Gestures g;
  g.connect = [self, tab](std::shared_ptr<Peer> peer) {
    if (self) runDetached(self->connectInPeerTab(std::move(peer), tab), "connect");
  };
  g.select = [self](std::shared_ptr<Peer> peer) {
    if (self && self->env().tabs) self->env().tabs->select(peer);
  };
  g.menu = [self, tab, kind, where](std::shared_ptr<Peer> peer, QPoint anchor) {
    runDetached(showPeerMenu(where, self, std::move(peer), tab, kind, anchor), "card menu");
  };
  return g;
}

QCoro::Task<void> PeerCardActions::reload(PeerTabIndex tab) {
  auto& core = env_.ffi->bind();
  if (tab == PeerTabIndex::recent) {
    auto loading = core.mainLoadRecentPeers();
    co_await loading;
  } else if (tab == PeerTabIndex::fav) {
    auto loading = core.mainLoadFavPeers();
    co_await loading;
  }
}

}  // namespace kestrine::ui::peer_card
