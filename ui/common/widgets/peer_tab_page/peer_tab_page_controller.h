// What the peer tab page shows and does, without a screen: its five tabs, the options read at
// construction, which toolbar and selection-bar actions show, the entries of the visibility menu,
// the tabs' load actions and the selection bar's action sequences over the core and the books.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

#include "utils/text_helpers.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "common/widgets/peers_view/peer_glyphs.h"

namespace kestrine::ui {
class AbModel;
class GroupModel;
class PlatformFFI;
class SharedStateRegistry;
namespace utils {
class ObservableFlag;
}
namespace model {
class PeerTabModel;
}
}  // namespace kestrine::ui

namespace kestrine::ui::peer_tab {

struct PeerTabEntry {
  PeerTabIndex index;
  QString name;  // a translation key: the tooltip and the menu label
  PeerGlyph glyph;
};
const std::array<PeerTabEntry, 5>& peerTabEntries();

// The local options read when the page is made.
struct PageOptions {
  std::optional<peer_card::PeerUiType> cardUiType;  // none: keep the current look
  bool hideAbTagsPanel = false;
  bool operator==(const PageOptions&) const = default;
};
PageOptions readPageOptions(const QString& cardUiTypeOption, const QString& hideAbTagsPanelOption);

struct ToolbarInputs {
  int currentTab = 0;
  bool hasCachedPeers = false;
  bool loggedIn = false;
  bool legacyMode = false;
  bool dummyBook = true;
  bool personalBook = false;
  int bookRule = 0;  // the shared book's rule
};
struct ToolbarPlan {
  bool refresh = false, select = false, sort = false, webConsole = false, toggleTags = false;
  bool operator==(const ToolbarPlan&) const = default;
};
ToolbarPlan toolbarPlan(const ToolbarInputs& in);

struct SelectionInputs {
  int currentTab = 0;
  int selected = 0;
  int shown = 0;  // what the current tab shows
  bool loggedIn = false;
  QStringList canWrite;  // the writable books
  QString currentBook;
  bool currentBookHasTags = false;
};
struct SelectionPlan {
  bool remove = false, addFav = false, addToAb = false, editTag = false, selectAll = false;
  bool operator==(const SelectionPlan&) const = default;
};
SelectionPlan selectionPlan(const SelectionInputs& in);

struct VisibilityEntry {
  int index = 0;
  QString label;
  bool checked = false;
  bool enabled = true;
  bool operator==(const VisibilityEntry&) const = default;
};
// One entry per enabled tab in the stored order; all disabled under the lock.
QList<VisibilityEntry> visibilityEntries(const std::array<int, 5>& order, const std::array<bool, 5>& enabled,
                                         const std::array<bool, 5>& visible, bool locked,
                                         const std::function<QString(const QString&)>& translate);

// The "hideAbTagsPanel" value "Toggle Tags" stores when the panel becomes hidden or shown.
QString toggledTagsPanelValue(bool becomesHidden, bool customClient);

// The instance's "hideAbTagsPanel" flag, made on first use.
utils::ObservableFlag& hideAbTagsPanelFlag(SharedStateRegistry& registry);

// A tab's load: a tab selection passes the hint false (no forced pull), the refresh button none.
QCoro::Task<void> runLoadAction(int tab, std::optional<bool> hint, AbModel* ab, GroupModel* groups);

// What the selection bar's actions use.
struct SelectionEnv {
  PlatformFFI* ffi = nullptr;
  AbModel* ab = nullptr;
  model::PeerTabModel* tabs = nullptr;
  std::function<void(const QString& text, bool red)> toast;
  std::function<QString(const QString&)> translate;
};

// Deletes the selected peers from the tab's list; true when every call succeeded. A failing core
// call stops the removals, shows its error in red and reloads the list so it shows what the core
// holds. "Successful" only when all went through (never on the address-book tab, whose model
// reports its own outcome). The selection mode ends either way.
QCoro::Task<bool> deleteSelection(SelectionEnv env, int tab, QStringList ids);
// Appends the selected IDs not yet favourites, in selection order, and stores the list once.
QCoro::Task<bool> addSelectionToFavorites(SelectionEnv env, QStringList ids);
// Gives every selected peer exactly `tags` in the current book.
QCoro::Task<bool> changeSelectionTags(SelectionEnv env, QStringList ids, QStringList tags);

}  // namespace kestrine::ui::peer_tab
