#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"

#include <QLoggingCategory>

#include <memory>

#include "models/shared_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model/store_refusal.h"
#include "models/peer_tab_model.h"
#include "utils/observable.h"

Q_LOGGING_CATEGORY(lcPeerTabPage, "kestrine.ui.peer_tab_page")

namespace kestrine::ui::peer_tab {

namespace {

const QString kHideTagsPanelTag = QStringLiteral("hideAbTagsPanel");

// A refused store says the core's reason alone.
QString errorText(const std::exception& e) { return storeRefusal(e).value_or(QString::fromUtf8(e.what())); }

QString tr(const SelectionEnv& env, const QString& key) { return env.translate ? env.translate(key) : key; }
void toast(const SelectionEnv& env, const QString& text, bool red = false) {
  if (env.toast) env.toast(text, red);
}

// Reloads a list so the screen matches the core; a failure here is only logged.
QCoro::Task<void> reloadList(PlatformFFI* ffi, int tab) {
  try {
    auto& core = ffi->bind();
    if (tab == static_cast<int>(PeerTabIndex::recent)) {
      auto loading = core.mainLoadRecentPeers();
      co_await loading;
    } else if (tab == static_cast<int>(PeerTabIndex::fav)) {
      auto loading = core.mainLoadFavPeers();
      co_await loading;
    } else if (tab == static_cast<int>(PeerTabIndex::lan)) {
      auto loading = core.mainLoadLanPeers();
      co_await loading;
    }
  } catch (const std::exception& e) {
    qCWarning(lcPeerTabPage) << "reload failed:" << e.what();
  }
}

void endSelection(const SelectionEnv& env) {
  if (env.tabs) env.tabs->setMultiSelectionMode(false);
}

}  // namespace

const std::array<PeerTabEntry, 5>& peerTabEntries() {
  static const std::array<PeerTabEntry, 5> entries{{
      {PeerTabIndex::recent, QStringLiteral("Recent sessions"), PeerGlyph::clock},
      {PeerTabIndex::fav, QStringLiteral("Favorites"), PeerGlyph::star},
      {PeerTabIndex::lan, QStringLiteral("Discovered"), PeerGlyph::compass},
      {PeerTabIndex::ab, QStringLiteral("Address book"), PeerGlyph::addressBook},
      {PeerTabIndex::group, QStringLiteral("Accessible devices"), PeerGlyph::deviceGroup},
  }};
  return entries;
}

PageOptions readPageOptions(const QString& cardUiTypeOption, const QString& hideAbTagsPanelOption) {
  PageOptions o;
  bool ok = false;
  const int n = cardUiTypeOption.trimmed().toInt(&ok);
  if (!cardUiTypeOption.isEmpty() && ok) {
    o.cardUiType = n == 0 ? peer_card::PeerUiType::grid : n == 1 ? peer_card::PeerUiType::tile : peer_card::PeerUiType::list;
  }
  o.hideAbTagsPanel = hideAbTagsPanelOption == QLatin1String("Y");
  return o;
}

ToolbarPlan toolbarPlan(const ToolbarInputs& in) {
  const bool ab = in.currentTab == static_cast<int>(PeerTabIndex::ab);
  const bool group = in.currentTab == static_cast<int>(PeerTabIndex::group);
  ToolbarPlan p;
  p.refresh = ab || group;
  p.select = in.hasCachedPeers;
  p.sort = in.currentTab != static_cast<int>(PeerTabIndex::recent);
  const bool writableBook =
      in.personalBook || in.bookRule == ShareRule::readWrite || in.bookRule == ShareRule::fullControl;
  p.webConsole = ab && in.loggedIn && !in.legacyMode && !in.dummyBook && writableBook;
  p.toggleTags = ab;
  return p;
}

SelectionPlan selectionPlan(const SelectionInputs& in) {
  SelectionPlan p;
  p.selectAll = in.selected < in.shown;
  if (in.selected == 0) return p;
  const bool ab = in.currentTab == static_cast<int>(PeerTabIndex::ab);
  p.remove = in.currentTab != static_cast<int>(PeerTabIndex::group);
  p.addFav = in.currentTab == static_cast<int>(PeerTabIndex::recent);
  bool otherBook = false;
  for (const QString& book : in.canWrite) otherBook = otherBook || !ab || book != in.currentBook;
  p.addToAb = in.loggedIn && otherBook;
  p.editTag = in.loggedIn && ab && in.currentBookHasTags;
  return p;
}

QList<VisibilityEntry> visibilityEntries(const std::array<int, 5>& order, const std::array<bool, 5>& enabled,
                                         const std::array<bool, 5>& visible, bool locked,
                                         const std::function<QString(const QString&)>& translate) {
  QList<VisibilityEntry> out;
  for (int index : order) {
    if (index < 0 || index >= 5 || !enabled[index]) continue;
    const QString& name = peerTabEntries()[index].name;
    out.append({index, translate ? translate(name) : name, visible[index], !locked});
  }
  return out;
}

QString toggledTagsPanelValue(bool becomesHidden, bool customClient) {
  if (becomesHidden) return QStringLiteral("Y");
  return customClient ? QStringLiteral("N") : QString();
}

utils::ObservableFlag& hideAbTagsPanelFlag(SharedStateRegistry& registry) {
  if (auto* flag = registry.find<utils::ObservableFlag>(kHideTagsPanelTag)) return *flag;
  registry.put<utils::ObservableFlag>(kHideTagsPanelTag, std::make_unique<utils::ObservableFlag>(false));
  return *registry.find<utils::ObservableFlag>(kHideTagsPanelTag);
}

QCoro::Task<void> runLoadAction(int tab, std::optional<bool> hint, AbModel* ab, GroupModel* groups) {
  if (tab == static_cast<int>(PeerTabIndex::ab) && ab) {
    auto pulling = ab->pullAb(hint ? std::nullopt : std::optional(ForcePullAb::listAndCurrent));
    co_await pulling;
  } else if (tab == static_cast<int>(PeerTabIndex::group) && groups) {
    auto pulling = groups->pull(!hint.has_value());
    co_await pulling;
  }
}

QCoro::Task<bool> deleteSelection(SelectionEnv env, int tab, QStringList ids) {
  if (!env.ffi || !env.ffi->isBound()) co_return false;
  if (tab == static_cast<int>(PeerTabIndex::ab)) {
    bool done = false;
    if (env.ab) {
      auto deleting = env.ab->deletePeers(ids);
      done = co_await deleting;
    }
    endSelection(env);
    co_return done;
  }
  if (tab == static_cast<int>(PeerTabIndex::group)) co_return false;
  auto& core = env.ffi->bind();
  std::optional<QString> failure;
  try {
    if (tab == static_cast<int>(PeerTabIndex::fav)) {
      auto reading = core.mainGetFav();
      QStringList favs = co_await reading;
      for (const QString& id : ids) favs.removeAll(id);
      auto storing = core.mainStoreFav(favs);
      co_await storing;
    } else {
      const bool recent = tab == static_cast<int>(PeerTabIndex::recent);
      // One after the other, in selection order; the first refusal stops the rest.
      for (const QString& id : ids) {
        auto removing = recent ? core.mainRemovePeer(id) : core.mainRemoveDiscovered(id);
        co_await removing;
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  auto reloading = reloadList(env.ffi, tab);
  co_await reloading;
  endSelection(env);
  if (failure) {
    qCWarning(lcPeerTabPage) << "deleting the selection failed:" << *failure;
    toast(env, *failure, true);
    co_return false;
  }
  toast(env, tr(env, QStringLiteral("Successful")));
  co_return true;
}

QCoro::Task<bool> addSelectionToFavorites(SelectionEnv env, QStringList ids) {
  if (!env.ffi || !env.ffi->isBound()) co_return false;
  auto& core = env.ffi->bind();
  std::optional<QString> failure;
  try {
    auto reading = core.mainGetFav();
    QStringList favs = co_await reading;
    for (const QString& id : ids) {
      if (!favs.contains(id)) favs.append(id);
    }
    auto storing = core.mainStoreFav(favs);
    co_await storing;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  endSelection(env);
  if (failure) {
    qCWarning(lcPeerTabPage) << "adding the selection to the favourites failed:" << *failure;
    toast(env, *failure, true);
    co_return false;
  }
  toast(env, tr(env, QStringLiteral("Successful")));
  co_return true;
}

QCoro::Task<bool> changeSelectionTags(SelectionEnv env, QStringList ids, QStringList tags) {
  if (!env.ab) co_return false;
  auto changing = env.ab->changeTagForPeers(ids, tags);
  const bool done = co_await changing;
  endSelection(env);
  // The books tell their own failures.
  if (done) toast(env, tr(env, QStringLiteral("Successful")));
  co_return done;
}

}  // namespace kestrine::ui::peer_tab
