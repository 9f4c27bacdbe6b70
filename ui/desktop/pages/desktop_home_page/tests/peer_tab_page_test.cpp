// The peer tab page: its rules as tables, the tab bar, the visibility menu and the fixed options
// over the stand-in core, the selection bar's sequences on the core's call log, and the toolbar's
// search bar, menus and refresh button.
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <deque>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/peer_tab_page/peer_tab_bar.h"
#include "common/widgets/peer_tab_page/peer_tab_page.h"
#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"
#include "common/widgets/peer_tab_page/selection_bar.h"
#include "common/widgets/peers_view/peer_dropdowns.h"
#include "common/widgets/peers_view/peer_search_bar.h"
#include "common/widgets/peers_view/peers_view_state.h"
#include "common/widgets/peers_view/refresh_button.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/model/ffi.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::peer_tab::testing {
namespace {

using namespace kestrine::ui::testing;
using peer_card::PeerUiType;

// ---- Rules -----------------------------------------------------------------------------------

TEST(PeerTabPageRules, ConstructionOptions) {
  struct Case {
    const char* uiType;
    const char* hideTags;
    std::optional<PeerUiType> look;
    bool hide;
  };
  // The look is read as a whole number: 0 is grid, 1 is tile and each other number here, even -1
  // and 7, gives list. Text that is no whole number, such as "x" or "1.5", gives no look at all.
  // Only a capital "Y" hides the tags panel; "y" does not.
  const Case cases[] = {
      {"", "", std::nullopt, false},      {"0", "Y", PeerUiType::grid, true}, {"1", "N", PeerUiType::tile, false},
      {"2", "", PeerUiType::list, false}, {"7", "y", PeerUiType::list, false}, {"-1", "", PeerUiType::list, false},
      {"x", "Y", std::nullopt, true},     {"1.5", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const PageOptions o = readPageOptions(QString::fromLatin1(c.uiType), QString::fromLatin1(c.hideTags));
    EXPECT_EQ(o.cardUiType, c.look) << c.uiType;
    EXPECT_EQ(o.hideAbTagsPanel, c.hide) << c.hideTags;
  }
}

TEST(PeerTabPageRules, ToolbarActions) {
  struct Case {
    const char* what;
    ToolbarInputs in;
    ToolbarPlan plan;  // refresh, select, sort, webConsole, toggleTags
  };
  // Fills the inputs for tab 3 with no peers shown, which is why none of the address book rows
  // offers Select.
  auto ab = [](bool login, bool legacy, bool dummy, bool personal, int rule) {
    return ToolbarInputs{3, false, login, legacy, dummy, personal, rule};
  };
  // Select depends on peers being shown, Sort on the tab not being the recent one, and Refresh on
  // tab 3 or 4. The web console asks for most: a login, a book that is neither legacy nor dummy,
  // and either a personal book or a share rule of 2 or 3. The tags toggle comes with the address
  // book tab whatever the login.
  const Case cases[] = {
      {"recent, nothing shown", {0, false}, {false, false, false, false, false}},
      {"recent with peers", {0, true}, {false, true, false, false, false}},
      {"favourites", {1, true}, {false, true, true, false, false}},
      {"discovered", {2, false}, {false, false, true, false, false}},
      {"group", {4, false, true}, {true, false, true, false, false}},
      {"ab personal", ab(true, false, false, true, 0), {true, false, true, true, true}},
      {"ab shared read", ab(true, false, false, false, 1), {true, false, true, false, true}},
      {"ab shared read-write", ab(true, false, false, false, 2), {true, false, true, true, true}},
      {"ab shared full control", ab(true, false, false, false, 3), {true, false, true, true, true}},
      {"ab logged out", ab(false, false, false, true, 0), {true, false, true, false, true}},
      {"ab legacy", ab(true, true, false, true, 0), {true, false, true, false, true}},
      {"ab dummy", ab(true, false, true, false, 3), {true, false, true, false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbarPlan(c.in), c.plan) << c.what;
}

TEST(PeerTabPageRules, SelectionBarActions) {
  const QStringList books{"My address book", "Team"};
  // Current book and tags matter only for the address book tab, so the other rows leave them at
  // their defaults.
  auto in = [](int tab, int selected, int shown, bool login, QStringList canWrite, QString current = {},
               bool tags = false) { return SelectionInputs{tab, selected, shown, login, canWrite, current, tags}; };
  struct Case {
    const char* what;
    SelectionInputs in;
    SelectionPlan plan;  // remove, addFav, addToAb, editTag, selectAll
  };
  // With nothing selected only Select all is left, and it goes once selected equals shown, as with
  // 3 of 3. Adding to favorites belongs to the recent tab. Adding to a book needs a login and a
  // writable book, which on tab 3 must be another one than the current. Editing tags needs a login
  // too, as the last row shows.
  const Case cases[] = {
      {"nothing selected", in(0, 0, 3, true, books), {false, false, false, false, true}},
      {"recent, logged out", in(0, 2, 3, false, books), {true, true, false, false, true}},
      {"recent, all selected", in(0, 3, 3, true, books), {true, true, true, false, false}},
      {"favourites", in(1, 1, 1, true, {"Team"}), {true, false, true, false, false}},
      {"discovered, no writable book", in(2, 1, 4, true, {}), {true, false, false, false, true}},
      {"group: only add to a book", in(4, 1, 2, true, books), {false, false, true, false, true}},
      {"ab: another writable book", in(3, 1, 2, true, books, "Team", true), {true, false, true, true, true}},
      {"ab: only the current book", in(3, 1, 1, true, {"Team"}, "Team", true), {true, false, false, true, false}},
      {"ab: no tags", in(3, 1, 1, true, {"Team"}, "Team", false), {true, false, false, false, false}},
      {"ab logged out", in(3, 1, 1, false, books, "Team", true), {true, false, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(selectionPlan(c.in), c.plan) << c.what;
}

TEST(PeerTabPageRules, VisibilityMenuEntries) {
  // The enabled and visible arrays are indexed by tab number and not by position in the order.
  // Tabs 2 and 4 are not enabled, so the order 4, 2, 0, 3, 1 shrinks to 0, 3, 1. Tab 4 is dropped
  // although its visible flag is true.
  const std::array<int, 5> order{4, 2, 0, 3, 1};
  const std::array<bool, 5> enabled{true, true, false, true, false};
  const std::array<bool, 5> visible{true, false, true, false, true};
  // The added "t:" proves that each label went through the translator.
  auto tr = [](const QString& t) { return QStringLiteral("t:") + t; };
  const QList<VisibilityEntry> open = visibilityEntries(order, enabled, visible, false, tr);
  EXPECT_EQ(open, (QList<VisibilityEntry>{{0, "t:Recent sessions", true, true},
                                           {3, "t:Address book", false, true},
                                           {1, "t:Favorites", false, true}}))
      << "stored order, tabs not enabled left out";
  for (const VisibilityEntry& e : visibilityEntries(order, enabled, visible, true, tr)) {
    EXPECT_FALSE(e.enabled) << "the lock disables every entry";
  }
}

TEST(PeerTabPageRules, ToggleTagsStoredValue) {
  // With true as the first argument the value is "Y" whatever the second is. With false the second
  // chooses between an empty value and "N"; both read back as a panel that shows, since only "Y"
  // hides it.
  EXPECT_EQ(toggledTagsPanelValue(true, false), QStringLiteral("Y"));
  EXPECT_EQ(toggledTagsPanelValue(true, true), QStringLiteral("Y"));
  EXPECT_EQ(toggledTagsPanelValue(false, false), QString());
  EXPECT_EQ(toggledTagsPanelValue(false, true), QStringLiteral("N"));
}

// ---- The page over the stand-in core ---------------------------------------------------------

const char* kPeers = R"({"peers": {
  "recent": [{"id": "100000001", "hostname": "ann", "alias": "", "tags": []},
             {"id": "100000002", "hostname": "bob", "alias": "", "tags": []},
             {"id": "100000003", "hostname": "cy", "alias": "", "tags": []}],
  "lan": [{"id": "200000001", "hostname": "p1", "alias": "", "tags": []},
          {"id": "200000002", "hostname": "p2", "alias": "", "tags": []}],
  "favs": ["100000001", "100000002", "100000003", "300000001"]}})";

// Runs a real page inside a real window and records what it does outside itself: toasts, opened
// addresses, bodies made and frames asked for. A test calls start() first, then page(), and only
// then the helpers that use page_. What the core was asked is read from its call log.
class PeerTabPageOverCore : public UiInstanceTest {
 protected:
  // The script has to be in place before the instance starts, so that calls made during startup
  // get the scripted answers. A failed ASSERT here leaves only this function, not the test that
  // called it.
  void start(const char* json = kPeers) {
    ASSERT_TRUE(script(json));
    started();
    window_.resize(900, 500);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    window_.show();
    // Gives dialogs a window to open over; the delete and tag dialogs need it.
    bundle().dialogManager().setOverlayState(&window_);
  }
  void TearDown() override {
    // The page goes first, as it holds pointers into the instance and its bundle. Deleting is
    // harmless if a test made no page or deleted it already, because the QPointer is null then.
    delete page_;
    if (instance_) {
      bundle().dialogManager().dismissAll();
      // The dialog manager must let go of window_, which belongs to the fixture.
      bundle().dialogManager().setOverlayState(nullptr);
      // Drops the test's script before the clean-up calls, so that a scripted failure, such as a
      // refused favorites store, does not hit them as well.
      script("{}");
      // Favorites and local options outlive an instance, so they are emptied here; otherwise the
      // next test would start with this one's tabs, order and looks.
      await(core().mainStoreFav({}));
      for (const char* key : {"peer-tab-index", "peer-tab-visible", "peer-tab-order", "peer-card-ui-type", "peer-sorting"})
        await(core().setLocalOvrinOption(QString::fromLatin1(key), QString()));
      await(core().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), QString()));
    }
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  model::FFI& bundle() { return *instance_->globalBundle(); }
  model::PeerTabModel& tabs() { return bundle().peerTabModel(); }

  // Call it after start(), as it takes addresses from the running instance. The window becomes the
  // parent and owner of the page; page_ only watches it.
  PeerTabPage& page(bool manualFrames = false) {
    PeerTabPageEnv env;
    env.ffi = &instance_->ffi();
    env.options = &instance_->options();
    env.bundle = &bundle();
    env.registry = &instance_->states();
    env.translate = [](const QString& t) { return t; };
    // Errors get "red:" in front, so a test can tell a failure from a success by the text alone.
    env.toast = [this](const QString& text, bool red) { toasts_ << (red ? QStringLiteral("red:") : QString()) + text; };
    env.openUrl = [this](const QUrl& url) { opened_ << url; };
    // Counts the bodies made for each tab, which shows whether a view was kept or built again.
    env.makeBody = [this](int tab, QWidget* parent) {
      ++made_[tab];
      return placeholderBody(tab, {}, parent);
    };
    // With manual frames the page's next-frame work is queued here instead, and the test can look
    // at the state before runFrames() lets it happen.
    if (manualFrames) env.nextFrame = [this](std::function<void()> run) { frames_.push_back(std::move(run)); };
    page_ = new PeerTabPage(std::move(env), &window_);
    page_->resize(900, 400);
    page_->show();
    return *page_;
  }

  QList<int> shownTabs() {
    QList<int> out;
    for (auto* b : page_->tabBar()->buttons()) out << b->tab();
    return out;
  }
  // Gives null for a tab that is not shown. The tests use the result at once, so they ask only for
  // shown tabs. The button is looked up anew on each call because the bar changes with the model.
  PeerTabButton* button(int tab) {
    for (auto* b : page_->tabBar()->buttons())
      if (b->tab() == tab) return b;
    return nullptr;
  }
  QAction* menuEntry(QMenu* menu, int tab) {
    // An action without data reads as 0, the number of the first tab. Asking for a checkable
    // action keeps titles and separators from passing as that tab.
    for (QAction* a : menu->actions())
      if (a->data().toInt() == tab && a->isCheckable()) return a;
    return nullptr;
  }
  // The option calls logged since `from` for `key`, as their values.
  QStringList stored(qsizetype from, const QString& key) {
    // Take `from` from callLog().size() before the action, and drain the replies before reading,
    // so that just the calls of that action are counted.
    QStringList values;
    for (const QJsonObject& l : callLog(from)) {
      const QJsonObject args = l.value(QStringLiteral("args")).toObject();
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("set_local_ovrin_option") &&
          args.value(QStringLiteral("k")).toString() == key)
        values << args.value(QStringLiteral("v")).toString();
    }
    return values;
  }
  void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held) {
    mouseAt(w, type, w->mapToGlobal(local), button, held);
  }
  // The pointer at a screen position, as the widget under the grab sees it.
  void mouseAt(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    // The local position is worked out from the screen position for each event, so it stays right
    // if the widget has moved since the last one. sendEvent delivers at once, without the real
    // pointer.
    QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Presses the tab, moves the pointer onto the right end of `past` and lets go there.
  void drag(PeerTabButton* from, PeerTabButton* past) {
    // Both screen positions are taken before the first event, since the tabs may change places
    // while the drag runs.
    const QPoint start = from->mapToGlobal(from->rect().center());
    const QPoint target = past->mapToGlobal(QPoint(past->width() - 2, past->height() / 2));
    mouseAt(from, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Stops half way first, so the bar sees a pointer that travels and not one jump. All four
    // events go to the pressed button, as they would under a mouse grab.
    mouseAt(from, QEvent::MouseMove, (start + target) / 2, Qt::NoButton, Qt::LeftButton);
    mouseAt(from, QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    mouseAt(from, QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);
  }
  void runFrames() {
    while (!frames_.empty()) {
      // The frame is taken off the queue before it runs, so it may queue another one; the loop
      // then runs that too.
      auto f = std::move(frames_.front());
      frames_.pop_front();
      f();
    }
  }

  // The list a load answers, through the bundle's model of that list.
  PeerList load(Peers& list, QCoro::Task<void> (bridge::KestrineImpl::*call)()) {
    // The connection is made before the call so that the change signal cannot be missed. It
    // captures a local by reference and therefore has to be cut before the function returns. The
    // list is returned as a copy of the model's list, whose later changes do not alter its
    // membership.
    int changes = 0;
    auto c = QObject::connect(&list, &Peers::changed, [&] { ++changes; });
    await((core().*call)());
    processUntil([&] { return changes > 0; });
    QObject::disconnect(c);
    return *list.peers();
  }
  // Selects the peers of the list with these IDs, in this order, as the cards would.
  void selectInOrder(const PeerList& list, const QStringList& ids) {
    // The outer loop goes over the IDs, so the selection gets their order and not the list's. The
    // delete tests rely on this. An ID that is not in the list is passed over without a word.
    tabs().setMultiSelectionMode(true);
    for (const QString& id : ids)
      for (const auto& p : list)
        if (p->id == id) tabs().select(p);
  }
  void confirmDelete() {
    // The dialog must be open already when this is called. It presses the button labelled OK and
    // then waits for the dialog to go; the work behind it may still be running, so callers wait
    // for a toast or the end of selection mode.
    ASSERT_TRUE(bundle().dialogManager().existing(dialog::kDeleteConfirmTag));
    Dialog* d = bundle().dialogManager().dialog(dialog::kDeleteConfirmTag);
    for (auto* b : d->entry->findChildren<QPushButton*>())
      if (b->text() == QLatin1String("OK")) b->click();
    ASSERT_TRUE(processUntil([&] { return !bundle().dialogManager().existing(dialog::kDeleteConfirmTag); }));
  }
  // Keeps the order of the log, which is what the sequence checks compare.
  QList<QJsonObject> callsOf(qsizetype from, const QStringList& names) {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(from))
      if (names.contains(l.value(QStringLiteral("call")).toString())) out << l;
    return out;
  }
  // Writes calls as one line, each with its ID or its favorites in parentheses:
  // "main_remove_peer(100000003) main_load_recent_peers". A call without either has no
  // parentheses.
  static QString describe(const QList<QJsonObject>& calls) {
    QStringList parts;
    for (const QJsonObject& l : calls) {
      const QJsonObject args = l.value(QStringLiteral("args")).toObject();
      QString arg = args.value(QStringLiteral("id")).toString();
      if (args.contains(QStringLiteral("favs"))) {
        QStringList favs;
        for (const auto& v : args.value(QStringLiteral("favs")).toArray()) favs << v.toString();
        arg = favs.join(',');
      }
      parts << l.value(QStringLiteral("call")).toString() + (arg.isEmpty() ? QString() : "(" + arg + ")");
    }
    return parts.join(' ');
  }

  QWidget window_;
  // Turns null when the page is deleted, by a test or together with the window, so TearDown does
  // not delete it twice.
  QPointer<PeerTabPage> page_;
  QStringList toasts_;
  QList<QUrl> opened_;
  QHash<int, int> made_;
  std::deque<std::function<void()>> frames_;
};

TEST_F(PeerTabPageOverCore, TabBarFollowsTheModelAndAClickSwitchesAndStoresTheTab) {
  start();
  PeerTabPage& p = page();
  EXPECT_EQ(shownTabs(), (QList<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(button(0)->current);
  EXPECT_EQ(button(3)->toolTip(), QStringLiteral("Address book"));
  ASSERT_EQ(p.bodyTab(), 0);
  // A QPointer, so that the end of the body can be seen below without touching a deleted object.
  QPointer<QWidget> recentBody = p.body();

  const qsizetype before = callLog().size();
  QTest::mouseClick(button(1), Qt::LeftButton);
  EXPECT_EQ(tabs().currentTab(), 1);
  EXPECT_TRUE(button(1)->current);
  EXPECT_FALSE(button(0)->current);
  EXPECT_EQ(p.bodyTab(), 1);
  // Carries out pending deleteLater() requests now. Without this the old body could still exist
  // when the next line looks.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(recentBody.isNull()) << "the old tab's view goes";
  drainReplies();
  // Compares the whole list, so a second write of the same index would fail too.
  EXPECT_EQ(stored(before, "peer-tab-index"), QStringList{"1"});

  QTest::mouseClick(button(0), Qt::LeftButton);
  // The first view of tab 0 came with the page and the second with this click; tab 1 has been
  // shown once.
  EXPECT_EQ(made_.value(0), 2) << "a tab that becomes current again gets a new view";
  EXPECT_EQ(made_.value(1), 1);

  tabs().setTabVisible(2, false);
  EXPECT_EQ(shownTabs(), (QList<int>{0, 1, 3, 4}));
}

TEST_F(PeerTabPageOverCore, ATabSwitchClearsWhatTheOldTabShowed) {
  start();
  PeerTabPage& p = page();
  const PeerList recent = load(bundle().recentPeersModel(), &bridge::KestrineImpl::mainLoadRecentPeers);
  // The page does not take over the loaded list by itself here, since its bodies are placeholders.
  // The test hands the peers to the tab model as a list view would.
  tabs().setCurrentTabCachedPeers(recent);
  ASSERT_TRUE(processUntil([&] { return !tabs().currentTabCachedPeers().isEmpty(); }));
  EXPECT_TRUE(p.selectButton()->isVisibleTo(&p)) << "Select shows once the tab shows peers";
  EXPECT_FALSE(p.sortDropdown()->isVisibleTo(&p)) << "the recent list keeps the core's order";

  p.handleTabSelection(1);
  // The cache has to be empty before the buttons are checked, because Select depends on it.
  ASSERT_TRUE(processUntil([&] { return tabs().currentTabCachedPeers().isEmpty(); }));
  EXPECT_EQ(tabs().currentTab(), 1);
  EXPECT_FALSE(p.selectButton()->isVisibleTo(&p));
  EXPECT_TRUE(p.sortDropdown()->isVisibleTo(&p));
  EXPECT_FALSE(p.abRefreshButton()->isVisibleTo(&p));

  p.handleTabSelection(3);
  // This is the "ab logged out" row of the toolbar rules on the real page: refresh and tags
  // toggle, but no web console.
  EXPECT_TRUE(p.abRefreshButton()->isVisibleTo(&p));
  EXPECT_FALSE(p.groupRefreshButton()->isVisibleTo(&p));
  EXPECT_TRUE(p.toggleTagsButton()->isVisibleTo(&p));
  EXPECT_FALSE(p.webConsoleButton()->isVisibleTo(&p)) << "nobody is logged in";
  auto* placeholder = qobject_cast<QLabel*>(p.body());
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->text(), QStringLiteral("Address book"));
  p.handleTabSelection(4);
  EXPECT_TRUE(p.groupRefreshButton()->isVisibleTo(&p));
  EXPECT_FALSE(p.toggleTagsButton()->isVisibleTo(&p));

  p.handleTabSelection(9);
  EXPECT_EQ(tabs().currentTab(), 4) << "an index past the tabs is ignored";
}

TEST_F(PeerTabPageOverCore, VisibilityMenuHidesAndShowsTabsAndStaysOpen) {
  start();
  PeerTabPage& p = page();
  const qsizetype before = callLog().size();
  // Presses near the right end of the bar itself and not on a tab button, so the bar has to offer
  // the menu.
  mouse(p.tabBar(), QEvent::MouseButtonPress, QPoint(p.tabBar()->width() - 3, 10), Qt::RightButton, Qt::RightButton);
  QMenu* menu = p.visibilityMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }));
  ASSERT_EQ(menu->actions().size(), 5);

  // Hiding the current tab makes the first shown tab current; a click keeps the menu open.
  QAction* recent = menuEntry(menu, 0);
  ASSERT_NE(recent, nullptr);
  // Goes through the mouse and not through trigger(), since a normal menu closes on such a click
  // and this one must not.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(recent).center());
  EXPECT_TRUE(menu->isVisible());
  EXPECT_FALSE(recent->isChecked());
  EXPECT_EQ(tabs().currentTab(), 1);
  EXPECT_EQ(shownTabs(), (QList<int>{1, 2, 3, 4}));
  EXPECT_EQ(p.bodyTab(), 1);
  EXPECT_EQ(tabs().tabVisible()[0], false);
  drainReplies();
  // last() on an empty list is not allowed, so the test stops here if nothing was written.
  ASSERT_FALSE(stored(before, "peer-tab-visible").isEmpty());
  // The stored flags go by tab number: the first one is Recent, hidden a moment ago.
  EXPECT_EQ(stored(before, "peer-tab-visible").last(), QStringLiteral("[false,true,true,true,true]"));
  menu->close();

  // With none shown the body is empty and still offers the menu; showing one makes it current.
  for (int tab : {1, 2, 3, 4}) tabs().setTabVisible(tab, false);
  EXPECT_TRUE(shownTabs().isEmpty());
  // -1 stands for a body that belongs to no tab.
  ASSERT_EQ(p.bodyTab(), -1);
  mouse(p.body(), QEvent::MouseButtonPress, QPoint(20, 20), Qt::RightButton, Qt::RightButton);
  menu = p.visibilityMenu();
  ASSERT_NE(menu, nullptr);
  // Trigger is enough here, as the point is the model's answer and not the behaviour of the click.
  menuEntry(menu, 2)->trigger();
  EXPECT_EQ(tabs().currentTab(), 2);
  EXPECT_EQ(shownTabs(), QList<int>{2});
  EXPECT_EQ(p.bodyTab(), 2);
}

TEST_F(PeerTabPageOverCore, DraggingATabReordersAndStoresTheOrder) {
  start();
  page();
  const qsizetype before = callLog().size();
  drag(button(0), button(2));
  // Tab 0 is taken out of 0, 1, 2, 3, 4 and put back behind 2, which gives 1, 2, 0, 3, 4.
  EXPECT_EQ(shownTabs(), (QList<int>{1, 2, 0, 3, 4}));
  EXPECT_EQ(tabs().currentTab(), 0) << "a drag is not a click";
  drainReplies();
  // One write for the whole drag, although the pointer moved twice.
  EXPECT_EQ(stored(before, "peer-tab-order"), QStringList{"[1,2,0,3,4]"});
  EXPECT_TRUE(stored(before, "peer-tab-index").isEmpty());

  drag(button(4), button(4));
  EXPECT_EQ(shownTabs(), (QList<int>{1, 2, 0, 3, 4})) << "dropped on its own place";
}

TEST_F(PeerTabPageOverCore, TheWindowsTabChoicesComeBackAfterARestart) {
  start();
  page();
  // Three different choices are made before the restart, so each stored option is checked by a
  // value that is not its default: order 1, 0, 2, 3, 4, current tab 2, and tab 4 hidden.
  drag(button(0), button(1));
  QTest::mouseClick(button(2), Qt::LeftButton);
  tabs().setTabVisible(4, false);
  // The writes must have reached the core before the instance goes, or there would be nothing to
  // read back.
  drainReplies();
  // The page points into the instance and so has to go before it.
  delete page_;
  instance_.reset();
  // Builds a second instance, which has nothing but the stored options to restore the tabs from.
  started();
  EXPECT_EQ(tabs().tabOrder(), (std::array<int, 5>{1, 0, 2, 3, 4}));
  EXPECT_EQ(tabs().tabVisible(), (std::array<bool, 5>{true, true, true, true, false}));
  EXPECT_EQ(tabs().currentTab(), 2);
}

TEST_F(PeerTabPageOverCore, FixedTabIndexIgnoresClicksButNotDragsNorTheMenu) {
  // Only the index is fixed. Order and visibility are options of their own and stay open to the
  // user, which the drag and the menu entries show.
  start(R"({"custom_client": {"fixed": {"peer-tab-index": "0"}}})");
  PeerTabPage& p = page();
  const qsizetype before = callLog().size();
  QTest::mouseClick(button(2), Qt::LeftButton);
  EXPECT_EQ(tabs().currentTab(), 0);
  drag(button(3), button(4));
  EXPECT_EQ(shownTabs(), (QList<int>{0, 1, 2, 4, 3}));
  p.openVisibilityMenu(p.mapToGlobal(QPoint(5, 5)));
  ASSERT_NE(p.visibilityMenu(), nullptr);
  for (QAction* a : p.visibilityMenu()->actions()) EXPECT_TRUE(a->isEnabled());
  drainReplies();
  // The ignored click must not leave a write behind either.
  EXPECT_TRUE(stored(before, "peer-tab-index").isEmpty());
}

TEST_F(PeerTabPageOverCore, FixedVisibilityDisablesOnlyTheMenuEntries) {
  // Fixes visibility and card look together, as each one locks a different menu. The current tab
  // and the order are not fixed and still follow the mouse.
  start(R"({"custom_client": {"fixed": {"peer-tab-visible": "[true,true,true,true,true]",
                                        "peer-card-ui-type": "0"}}})");
  PeerTabPage& p = page();
  p.openVisibilityMenu(p.mapToGlobal(QPoint(5, 5)));
  ASSERT_NE(p.visibilityMenu(), nullptr);
  ASSERT_EQ(p.visibilityMenu()->actions().size(), 5);
  for (QAction* a : p.visibilityMenu()->actions()) EXPECT_FALSE(a->isEnabled());
  p.visibilityMenu()->close();
  QTest::mouseClick(button(2), Qt::LeftButton);
  EXPECT_EQ(tabs().currentTab(), 2);
  drag(button(0), button(1));
  EXPECT_EQ(shownTabs(), (QList<int>{1, 0, 2, 3, 4}));

  // A fixed card look disables the view menu's entries.
  p.viewDropdown()->openAt(p.mapToGlobal(QPoint(5, 5)));
  ASSERT_NE(p.viewDropdown()->menu(), nullptr);
  // Titles are skipped because they are not checkable. The count guards the loop, which would pass
  // without checking anything if the menu had no looks.
  int radios = 0;
  for (QAction* a : p.viewDropdown()->menu()->actions()) {
    if (!a->isCheckable()) continue;
    ++radios;
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }
  EXPECT_EQ(radios, 3);
}

TEST_F(PeerTabPageOverCore, AHiddenCurrentTabShowsRecentThenTheFirstShownAfterAFrame) {
  start();
  // Manual frames make the moment between the wrong state and its correction visible.
  PeerTabPage& p = page(true);
  // Hiding the current tab moves the model on to 1 by itself, so this is still a valid state. The
  // odd one has to be forced further down.
  tabs().setTabVisible(0, false);
  tabs().setTabVisible(3, false);
  ASSERT_EQ(tabs().currentTab(), 1);
  // Must exist before the tab is set, since it catches only what is logged while it lives.
  LogCapture log;
  tabs().setCurrentTab(3);  // behind the model's back
  EXPECT_TRUE(log.contains(QStringLiteral("should not happen! currentTab not in visibleIndexs")));
  // The body falls back to tab 0 although that tab is hidden too, and the model keeps 3 until the
  // frame has run.
  EXPECT_EQ(p.bodyTab(), 0) << "Recent for the moment";
  EXPECT_EQ(tabs().currentTab(), 3);
  ASSERT_EQ(frames_.size(), 1u);
  runFrames();
  EXPECT_EQ(tabs().currentTab(), 1);
  EXPECT_EQ(p.bodyTab(), 1);
  // The correction leads to a valid state and so asks for no further frame; otherwise the page
  // would go on correcting itself.
  EXPECT_TRUE(frames_.empty());
}

TEST_F(PeerTabPageOverCore, LayoutAndSelectionModeRow) {
  start();
  PeerTabPage& p = page();
  EXPECT_EQ(p.toolbarRow()->parentWidget()->height(), 32);
  // QRect::right() and bottom() name the last pixel inside, not the edge after it. The extra 1
  // turns the difference into the real gap of 12.
  EXPECT_EQ(p.width() - p.toolbarRow()->parentWidget()->geometry().right() - 1, 12);
  EXPECT_EQ(p.body()->geometry().top() - p.toolbarRow()->parentWidget()->geometry().bottom() - 1, 12);
  EXPECT_EQ(p.selectButton()->iconSize(), QSize(18, 18));

  const PeerList recent = load(bundle().recentPeersModel(), &bridge::KestrineImpl::mainLoadRecentPeers);
  // Select is offered only while the tab has peers, so the cache is filled before the button is
  // clicked.
  tabs().setCurrentTabCachedPeers(recent);
  ASSERT_TRUE(processUntil([&] { return !tabs().currentTabCachedPeers().isEmpty(); }));
  QTest::mouseClick(p.selectButton(), Qt::LeftButton);
  ASSERT_TRUE(tabs().multiSelectionMode());
  EXPECT_TRUE(p.selectionBar()->isVisible());
  // The selection bar takes the place of the toolbar; closing it at the end brings the toolbar
  // back.
  EXPECT_FALSE(p.toolbarRow()->isVisible());
  SelectionBar* bar = p.selectionBar();
  EXPECT_FALSE(bar->removeButton()->isVisibleTo(bar)) << "no action while nothing is selected";
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("0 Selected"));
  selectInOrder(recent, {"100000002"});
  EXPECT_TRUE(bar->removeButton()->isVisibleTo(bar));
  EXPECT_TRUE(bar->addFavButton()->isVisibleTo(bar));
  EXPECT_FALSE(bar->addToAbButton()->isVisibleTo(bar)) << "nobody is logged in";
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("1 Selected"));
  bar->selectAllButton()->click();
  // One peer was selected by hand before, and Select all brings the count to 3 and not 4, so that
  // peer is not added twice.
  EXPECT_EQ(tabs().selectedPeers().size(), 3);
  EXPECT_FALSE(bar->selectAllButton()->isVisibleTo(bar));
  QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(tabs().multiSelectionMode());
  EXPECT_TRUE(tabs().selectedPeers().isEmpty());
  EXPECT_TRUE(p.toolbarRow()->isVisible());
}

// ---- The selection bar's actions on the core's call log ----------------------------------------

TEST_F(PeerTabPageOverCore, DeleteTheSelectionPerTab) {
  start();
  PeerTabPage& p = page();
  // Both kinds of removal and all three loads are in the filter, so a call meant for another tab
  // or a load too many would show up in the comparison.
  const QStringList peerCalls{"main_remove_peer", "main_remove_discovered", "main_get_fav", "main_store_fav",
                              "main_load_recent_peers", "main_load_fav_peers", "main_load_lan_peers"};

  // Recent: each removal in selection order, then one load.
  PeerList recent = load(bundle().recentPeersModel(), &bridge::KestrineImpl::mainLoadRecentPeers);
  // Selected against the order of the list, to prove that the removals follow the selection.
  selectInOrder(recent, {"100000003", "100000001"});
  qsizetype before = callLog().size();
  p.deleteSelected();
  confirmDelete();
  // The toast comes once the removals are through. The drain after it lets the load reach the log
  // too.
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  drainReplies();
  EXPECT_EQ(describe(callsOf(before, peerCalls)),
            QStringLiteral("main_remove_peer(100000003) main_remove_peer(100000001) main_load_recent_peers"));
  EXPECT_EQ(toasts_, QStringList{"Successful"});
  EXPECT_FALSE(tabs().multiSelectionMode());

  // Favourites: read once, store once without the selected IDs in their order, then one load.
  p.handleTabSelection(1);
  PeerList favs = load(bundle().favoritePeersModel(), &bridge::KestrineImpl::mainLoadFavPeers);
  selectInOrder(favs, {"300000001", "100000001", "100000003"});
  before = callLog().size();
  // Old toasts have to go first, or the wait below would be over at once because of the last one.
  toasts_.clear();
  p.deleteSelected();
  confirmDelete();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  drainReplies();
  // Of the four stored favorites 100000001, 100000002, 100000003 and 300000001 three are selected,
  // which leaves 100000002 to be stored. No peer is removed from the core on this tab.
  EXPECT_EQ(describe(callsOf(before, peerCalls)),
            QStringLiteral("main_get_fav main_store_fav(100000002) main_load_fav_peers"));
  EXPECT_EQ(toasts_, QStringList{"Successful"});

  // Discovered: each removal, then one load.
  p.handleTabSelection(2);
  PeerList lan = load(bundle().lanPeersModel(), &bridge::KestrineImpl::mainLoadLanPeers);
  selectInOrder(lan, {"200000002", "200000001"});
  before = callLog().size();
  toasts_.clear();
  p.deleteSelected();
  confirmDelete();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  drainReplies();
  EXPECT_EQ(describe(callsOf(before, peerCalls)),
            QStringLiteral("main_remove_discovered(200000002) main_remove_discovered(200000001) main_load_lan_peers"));
  // Both discovered peers were removed, so a new load comes back empty.
  EXPECT_TRUE(load(bundle().lanPeersModel(), &bridge::KestrineImpl::mainLoadLanPeers).isEmpty());
}

TEST_F(PeerTabPageOverCore, AFailingRemovalStopsShowsItsErrorAndReloads) {
  // The scripted error meets the first removal already. Two peers are needed to see that the
  // second is not tried.
  start(R"({"peers": {"recent": [{"id": "100000001", "alias": "", "tags": []},
                                 {"id": "100000002", "alias": "", "tags": []}]},
            "main_remove_peer": {"error": {"code": "STORE", "message": "peer store is read-only"}}})");
  PeerTabPage& p = page();
  PeerList recent = load(bundle().recentPeersModel(), &bridge::KestrineImpl::mainLoadRecentPeers);
  selectInOrder(recent, {"100000001", "100000002"});
  const qsizetype before = callLog().size();
  p.deleteSelected();
  confirmDelete();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  drainReplies();
  // The list is loaded in spite of the error, so the page shows what the core really holds.
  EXPECT_EQ(describe(callsOf(before, {"main_remove_peer", "main_load_recent_peers"})),
            QStringLiteral("main_remove_peer(100000001) main_load_recent_peers"));
  // Exactly one toast: the error, with no "Successful" beside it.
  ASSERT_EQ(toasts_.size(), 1);
  EXPECT_TRUE(toasts_[0].startsWith(QStringLiteral("red:"))) << toasts_[0].toStdString();
  EXPECT_TRUE(toasts_[0].contains(QStringLiteral("peer store is read-only"))) << toasts_[0].toStdString();
  EXPECT_FALSE(tabs().multiSelectionMode());
}

TEST_F(PeerTabPageOverCore, AddTheSelectionToTheFavorites) {
  start(R"({"peers": {"recent": [{"id": "100000001", "alias": "", "tags": []},
                                 {"id": "100000002", "alias": "", "tags": []},
                                 {"id": "100000003", "alias": "", "tags": []}],
                      "favs": ["100000002"]}})");
  PeerTabPage& p = page();
  PeerList recent = load(bundle().recentPeersModel(), &bridge::KestrineImpl::mainLoadRecentPeers);
  const QStringList favCalls{"main_get_fav", "main_store_fav"};
  // 100000002 is a favorite already. It keeps its place at the front, and the other two follow in
  // selection order, which gives 2, 3, 1.
  selectInOrder(recent, {"100000003", "100000002", "100000001"});
  qsizetype before = callLog().size();
  p.addSelectedToFavorites();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  EXPECT_EQ(describe(callsOf(before, favCalls)),
            QStringLiteral("main_get_fav main_store_fav(100000002,100000003,100000001)"));
  EXPECT_EQ(toasts_, QStringList{"Successful"});
  EXPECT_FALSE(tabs().multiSelectionMode());

  // All already favourites: stored once as it was, still "Successful".
  selectInOrder(recent, {"100000001"});
  before = callLog().size();
  toasts_.clear();
  p.addSelectedToFavorites();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  EXPECT_EQ(describe(callsOf(before, favCalls)),
            QStringLiteral("main_get_fav main_store_fav(100000002,100000003,100000001)"));
  EXPECT_EQ(toasts_, QStringList{"Successful"});

  // A refused store is no success.
  ASSERT_TRUE(script(R"({"main_store_fav": {"error": {"code": "STORE", "message": "no room"}}})"));
  selectInOrder(recent, {"100000001"});
  toasts_.clear();
  p.addSelectedToFavorites();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  // Even though 100000001 is a favorite already and nothing would change, the refusal has to be
  // reported.
  ASSERT_EQ(toasts_.size(), 1);
  EXPECT_TRUE(toasts_[0].startsWith(QStringLiteral("red:")) && toasts_[0].contains(QStringLiteral("no room")))
      << toasts_[0].toStdString();
}

TEST_F(PeerTabPageOverCore, AddressBookActionsReportOnlyWhatTheBookDid) {
  start();
  PeerTabPage& p = page();
  p.handleTabSelection(3);
  // The peer is made by hand, as no book is loaded that could supply one.
  auto peer = Peer::empty();
  peer->id = QStringLiteral("100000001");
  selectInOrder({peer}, {"100000001"});

  // No book is loaded: the stand-in book refuses every change, so nothing says it worked.
  p.editSelectedTags();
  ASSERT_TRUE(bundle().dialogManager().existing(dialog::kEditAbTagTag));
  for (auto* b : bundle().dialogManager().dialog(dialog::kEditAbTagTag)->entry->findChildren<QPushButton*>())
    if (b->text() == QLatin1String("OK")) b->click();
  // Waits for selection mode to end and not for a toast, because no success toast may come here.
  // The mode ends even though the change was refused.
  ASSERT_TRUE(processUntil([&] { return !tabs().multiSelectionMode(); }));
  EXPECT_FALSE(toasts_.contains(QStringLiteral("Successful")));

  selectInOrder({peer}, {"100000001"});
  p.deleteSelected();
  confirmDelete();
  ASSERT_TRUE(processUntil([&] { return !tabs().multiSelectionMode(); }));
  EXPECT_FALSE(toasts_.contains(QStringLiteral("Successful")));
}

TEST_F(PeerTabPageOverCore, WebConsoleOpensOnlyAWebAddress) {
  // The answers are used up one per call: a web address, a file address and an empty one. Only the
  // first may reach openUrl.
  start(R"({"main_get_api_server": {"answers": ["https://admin.example.com", "file:///etc/passwd", ""]}})");
  PeerTabPage& p = page();
  await(p.openWebConsole());
  EXPECT_EQ(opened_, QList<QUrl>{QUrl(QStringLiteral("https://admin.example.com"))});
  await(p.openWebConsole());
  await(p.openWebConsole());
  // The size is still 1 after all three calls, so the other two opened nothing.
  EXPECT_EQ(opened_.size(), 1);
}

TEST_F(PeerTabPageOverCore, ToggleTagsStoresTheChoiceAndFlipsThePanel) {
  start();
  PeerTabPage& p = page();
  p.handleTabSelection(3);
  EXPECT_TRUE(p.toggleTagsButton()->highlighted()) << "the panel shows";
  // Awaited, so that the option is stored before it is read back on the next line.
  await(p.toggleTags());
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")), QStringLiteral("Y"));
  EXPECT_FALSE(p.toggleTagsButton()->highlighted());
  await(p.toggleTags());
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")), QString());
  EXPECT_TRUE(p.toggleTagsButton()->highlighted());
}

TEST_F(PeerTabPageOverCore, ThePageReadsTheStoredLooks) {
  start();
  // Both options have to be stored before page() is called, since the page reads them while it is
  // built.
  await(core().setLocalOvrinOption(QStringLiteral("peer-card-ui-type"), QStringLiteral("1")));
  await(core().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), QStringLiteral("Y")));
  page();
  // The look and the flag live in the instance's state registry. The test gets the same objects
  // there as the page uses.
  auto& state = PeersViewState::of(instance_->states(), {});
  EXPECT_EQ(state.look(), PeerUiType::tile);
  EXPECT_TRUE(hideAbTagsPanelFlag(instance_->states()).value());
}

TEST_F(PeerTabPageOverCore, RefreshSpinsWhileTheBookLoads) {
  start();
  PeerTabPage& p = page();
  p.handleTabSelection(3);
  RefreshButton* r = p.abRefreshButton();
  EXPECT_FALSE(r->turning());
  BaseAb& book = bundle().abModel().current();
  // Sets the field and emits the signal by hand, just as a load would be seen from outside; the
  // button learns of the flag only through changed().
  book.abLoading = true;
  emit book.changed();
  ASSERT_TRUE(r->turning());
  EXPECT_EQ(r->turnsStarted(), 1);
  // Jumps to the end of the turn, so the test needs no real time. The button then decides whether
  // another turn follows.
  r->turnAnimation().setCurrentTime(RefreshButton::kTurnMs);
  EXPECT_TRUE(r->turning()) << "a turn that ends while loading starts the next";
  EXPECT_EQ(r->turnsStarted(), 2);
  book.abLoading = false;
  emit book.changed();
  // Loading has ended, but the icon must not stop at a slant. The count stays at 2 afterwards, so
  // no third turn was begun.
  EXPECT_TRUE(r->turning()) << "the turn under way ends first";
  r->turnAnimation().setCurrentTime(RefreshButton::kTurnMs);
  EXPECT_FALSE(r->turning());
  EXPECT_EQ(r->turnsStarted(), 2);
}

// ---- The toolbar controls on their own -------------------------------------------------------

struct RecordedOptions {
  // Reads are answered from this map while the list below keeps each write in order. A test can
  // thus prepare a stored value and still see that nothing was written.
  QHash<QString, QString> stored;
  QList<QPair<QString, QString>> writes;
  // The functions hold a pointer to this object, so it has to outlive the PeersViewState made from
  // them. The tests declare it first.
  PeersViewState::Options options() {
    PeersViewState::Options o;
    o.read = [this](const QString& k) { return stored.value(k); };
    o.write = [this](const QString& k, const QString& v) {
      stored[k] = v;
      writes.append({k, v});
    };
    return o;
  }
};

TEST(PeerToolbarControls, SearchBarExpandsBindsTheTextAndCloses) {
  RecordedOptions rec;
  PeersViewState state(rec.options());
  // Set before the bar exists, to show that the text belongs to the state and not to the bar.
  state.searchText.set(QStringLiteral("kept"));
  QWidget host;
  PeerSearchBar bar(state, {}, &host);
  host.show();
  EXPECT_FALSE(bar.expanded());
  EXPECT_TRUE(bar.searchButton()->isVisible());
  EXPECT_EQ(bar.searchButton()->toolTip(), QStringLiteral("Search"));
  EXPECT_FALSE(bar.field()->isVisible());
  QTest::mouseClick(bar.searchButton(), Qt::LeftButton);
  ASSERT_TRUE(bar.expanded());
  EXPECT_TRUE(bar.field()->isVisible());
  EXPECT_FALSE(bar.searchButton()->isVisible());
  EXPECT_EQ(bar.field()->parentWidget()->width(), PeerSearchBar::kExpandedWidth);
  EXPECT_EQ(bar.field()->text(), QStringLiteral("kept")) << "the instance's text survives a new bar";
  // A field gets the focus only in an active window, so this has to come before the focus is
  // waited for.
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  ASSERT_TRUE(processUntil([&] { return bar.field()->hasFocus(); })) << "the field takes the focus at once";
  EXPECT_EQ(bar.field()->placeholderText(), QString()) << "no hint while focused";
  // The selection covers the old text completely, so typing replaces it.
  ASSERT_TRUE(processUntil([&] { return bar.field()->selectedText() == QLatin1String("kept"); }));
  bar.field()->clearFocus();
  EXPECT_EQ(bar.field()->placeholderText(), QStringLiteral("Search ID"));
  bar.field()->setText(QStringLiteral("lab"));
  EXPECT_EQ(state.searchText.value(), QStringLiteral("lab"));
  // Closing clears the text in the state too; otherwise the list would stay filtered with no field
  // in sight.
  QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(bar.expanded());
  EXPECT_EQ(bar.field()->text(), QString());
  EXPECT_EQ(state.searchText.value(), QString());
}

TEST(PeerToolbarControls, ViewMenuSetsTheLookStoresItsIndexAndCloses) {
  RecordedOptions rec;
  PeersViewState state(rec.options());
  QWidget host;
  PeerViewDropdown view(state, false, {}, &host);
  host.show();
  view.openAt(host.mapToGlobal(QPoint(10, 10)));
  // A QPointer, because the menu may be deleted when it closes. The last check accepts both a
  // deleted and a hidden menu.
  QPointer<QMenu> menu = view.menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }));
  QStringList labels;
  QAction* small = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    // Marks a disabled entry with "(off)" and a checked one with a star, so that one comparison
    // covers texts, order, state and the current choice.
    labels << a->text() + (a->isEnabled() ? "" : " (off)") + (a->isChecked() ? " *" : "");
    if (a->text() == QLatin1String("Small tiles")) small = a;
  }
  EXPECT_EQ(labels, (QStringList{"Change view (off)", "Big tiles *", "Small tiles", "List"}));
  ASSERT_NE(small, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(small).center());
  EXPECT_EQ(state.look(), PeerUiType::tile);
  // The stored "1" is the number that the page reads back as tile.
  EXPECT_EQ(rec.writes, (QList<QPair<QString, QString>>{{"peer-card-ui-type", "1"}}));
  ASSERT_TRUE(processUntil([&] { return menu.isNull() || !menu->isVisible(); }));
}

TEST(PeerToolbarControls, SortMenuRewritesAStaleKeyStaysOpenAndStoresTheChoice) {
  // Neither an empty key nor "Last Online" is a sort key of this menu. Building the dropdown is
  // enough to replace it with "Remote ID", in the state and in the store.
  for (const char* staleKey : {"", "Last Online"}) {
    RecordedOptions rec;
    rec.stored[QStringLiteral("peer-sorting")] = QString::fromLatin1(staleKey);
    PeersViewState state(rec.options());
    QWidget host;
    PeerSortDropdown sort(state, {}, &host);
    EXPECT_EQ(state.sort.value(), QStringLiteral("Remote ID")) << staleKey;
    EXPECT_EQ(rec.writes, (QList<QPair<QString, QString>>{{"peer-sorting", "Remote ID"}})) << staleKey;
  }
  RecordedOptions rec;
  rec.stored[QStringLiteral("peer-sorting")] = QStringLiteral("Username");
  PeersViewState state(rec.options());
  QWidget host;
  PeerSortDropdown sort(state, {}, &host);
  host.show();
  EXPECT_TRUE(rec.writes.isEmpty()) << "a known key is left alone";
  sort.openAt(host.mapToGlobal(QPoint(10, 10)));
  QPointer<QMenu> menu = sort.menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }));
  QStringList labels;
  QAction* status = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    labels << a->text() + (a->isEnabled() ? "" : " (off)") + (a->isChecked() ? " *" : "");
    if (a->text() == QLatin1String("Status")) status = a;
  }
  EXPECT_EQ(labels, (QStringList{"Sort by (off)", "Remote ID", "Remote Host", "Username *", "Status"}));
  ASSERT_NE(status, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(status).center());
  EXPECT_EQ(state.sort.value(), QStringLiteral("Status"));
  EXPECT_EQ(rec.writes, (QList<QPair<QString, QString>>{{"peer-sorting", "Status"}}));
  // Gives a close that was only queued the time to happen, so that the check for an open menu
  // means something.
  drainEvents();
  ASSERT_FALSE(menu.isNull());
  EXPECT_TRUE(menu->isVisible()) << "the sort menu stays open";
  EXPECT_TRUE(status->isChecked());
  menu->close();
}

TEST(PeerToolbarControls, RefreshButtonTurnsOncePerPressAndRunsItsAction) {
  // Declared before the button, which keeps a pointer to it.
  utils::ObservableFlag spinning(false);
  int pressed = 0;
  QWidget host;
  RefreshButton r(&spinning, [&] { ++pressed; }, QIcon(), QStringLiteral("Refresh"), &host);
  host.show();
  EXPECT_FALSE(r.turning());
  QTest::mouseClick(&r, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  ASSERT_TRUE(r.turning());
  EXPECT_EQ(r.turnAnimation().duration(), 200);
  // The flag is false, so the turn ends here and no other follows. This is the counterpart of the
  // loading book, where the turns go on.
  r.turnAnimation().setCurrentTime(RefreshButton::kTurnMs);
  EXPECT_FALSE(r.turning()) << "one turn without a load";
  spinning.set(true);
  EXPECT_TRUE(r.turning());
  // The flag alone starts this second turn, without a press.
  EXPECT_EQ(r.turnsStarted(), 2);
}

}  // namespace
}  // namespace kestrine::ui::peer_tab::testing
