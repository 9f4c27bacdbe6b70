// The peer tabs: the stored order, visibility and current tab read back, the drag order, hiding,
// and the multi-selection with Shift ranges over the current tab's shown peers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QSignalSpy>

#include "models/peer_tab_model.h"
#include "ui_test_fixture.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using model::PeerTabModel;
using model::PeerTabSettings;
using model::kPeerTabCount;

using Flags = std::array<bool, kPeerTabCount>;
using Order = std::array<int, kPeerTabCount>;

// An option store in memory, so every stored text can be seen.
struct Store {
  QMap<QString, QString> values;
  int writes = 0;
  // Both lambdas hold a pointer to this Store, so it has to stay alive for as long as a model
  // reads or writes through them.
  PeerTabSettings settings(Flags enabled = {true, true, true, true, true}) {
    PeerTabSettings s;
    s.enabled = enabled;
    // A key that was never set gives an empty QString, which is how the model sees an option with
    // nothing stored.
    s.read = [this](const QString& k) { return values.value(k); };
    s.write = [this](const QString& k, const QString& v) {
      values[k] = v;
      ++writes;
    };
    return s;
  }
};

// Each call makes a new record. Two peers with the same id are therefore equal by id but not by
// pointer, which matters where a test compares records.
std::shared_ptr<Peer> peer(const QString& id) {
  auto p = std::make_shared<Peer>();
  p->id = id;
  return p;
}

PeerList peers(int count) {
  PeerList out;
  for (int i = 0; i < count; ++i) out.append(peer(QStringLiteral("p%1").arg(i)));
  return out;
}

QStringList ids(const PeerList& list) {
  QStringList out;
  for (const auto& p : list) out.append(p->id);
  return out;
}

// The cached list is taken one loop turn later.
void showPeers(PeerTabModel& m, PeerList list) {
  m.setCurrentTabCachedPeers(std::move(list));
  QCoreApplication::processEvents();
}

// wantVisible is the stored choice alone; whether a tab is enabled does not change it. Both count
// when the current tab is picked.
struct StoredCase {
  const char* name;
  QString visible, order, index;
  Flags enabled;
  Flags wantVisible;
  Order wantOrder;
  int wantCurrent;
};

constexpr Flags kAll{true, true, true, true, true};
constexpr Order kDefaultOrder{0, 1, 2, 3, 4};

// Each setting falls back on its own. The order must be five different whole numbers from 0 to 4,
// or the default replaces all of it. Visibility needs five items, but a single item that is not a
// boolean just stays true. The stored index is used if that tab is shown, otherwise the first
// shown tab in the stored order is: with tab 0 hidden and the order [0,3,1,2,4] that is tab 3. If
// no tab is shown, the stored index stays.
TEST(PeerTabModelTest, StoredSettingsAreReadOrReplacedByDefaults) {
  const std::vector<StoredCase> cases{
      {"nothing stored", "", "", "", kAll, kAll, kDefaultOrder, 0},
      {"order of four items", "", "[0,1,2,3]", "", kAll, kAll, kDefaultOrder, 0},
      {"order with a repeat", "", "[0,1,1,3,4]", "", kAll, kAll, kDefaultOrder, 0},
      {"order not JSON", "", "[0,1", "", kAll, kAll, kDefaultOrder, 0},
      {"order not a list", "", "{\"a\":1}", "", kAll, kAll, kDefaultOrder, 0},
      {"order with a fraction", "", "[0,1,2,3,4.5]", "", kAll, kAll, kDefaultOrder, 0},
      {"order with a text", "", "[0,1,2,3,\"4\"]", "", kAll, kAll, kDefaultOrder, 0},
      {"order taken", "", "[0,2,1,3,4]", "", kAll, kAll, {0, 2, 1, 3, 4}, 0},
      {"visible: text item stays true", "[true,false,\"x\",true,true]", "", "", kAll,
       {true, false, true, true, true}, kDefaultOrder, 0},
      {"visible of four items ignored", "[false,false,false,false]", "", "", kAll, kAll, kDefaultOrder, 0},
      {"visible not JSON", "nope", "", "", kAll, kAll, kDefaultOrder, 0},
      {"index taken", "", "", "2", kAll, kAll, kDefaultOrder, 2},
      {"index above 4", "", "", "7", kAll, kAll, kDefaultOrder, 0},
      {"index below 0", "", "", "-1", kAll, kAll, kDefaultOrder, 0},
      {"index not a number", "", "", "two", kAll, kAll, kDefaultOrder, 0},
      {"tab 0 hidden: first shown in stored order", "[false,true,true,true,true]", "[0,3,1,2,4]", "", kAll,
       {false, true, true, true, true}, {0, 3, 1, 2, 4}, 3},
      {"stored index of a disabled tab", "", "", "3", {true, true, true, false, true}, kAll, kDefaultOrder, 0},
      {"all hidden keeps the stored index", "[false,false,false,false,false]", "", "4", kAll,
       {false, false, false, false, false}, kDefaultOrder, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    // An empty text in the table means that the key is absent from the store, not that empty text
    // was stored.
    if (!c.visible.isEmpty()) store.values["peer-tab-visible"] = c.visible;
    if (!c.order.isEmpty()) store.values["peer-tab-order"] = c.order;
    if (!c.index.isEmpty()) store.values["peer-tab-index"] = c.index;
    PeerTabModel m(store.settings(c.enabled));
    EXPECT_EQ(m.tabVisible(), c.wantVisible);
    EXPECT_EQ(m.tabOrder(), c.wantOrder);
    EXPECT_EQ(m.currentTab(), c.wantCurrent);
    // A fallback is used in memory only, so an unusable stored text stays as it was until the user
    // changes something.
    EXPECT_EQ(store.writes, 0) << "reading writes nothing back";
  }
}

// Both arguments count shown tabs only. from names a tab, while to names a gap, so it may equal
// the number of shown tabs. Moving 0 to gap 3 puts tab 0 between tabs 2 and 3 and gives 1,2,0,3,4.
// An index out of range stores nothing and sends no signal.
TEST(PeerTabModelTest, ReorderMovesOnlyShownTabsAndStoresTheOrder) {
  struct Case {
    const char* name;
    QString visible;
    Flags enabled;
    int from, to;
    Order want;
    bool stored;
  };
  // The results equal taking the dragged tab out of the full order and putting it back at the gap,
  // so the other tabs, unshown ones included, keep their order among themselves. With the book
  // off, index 3 is tab 4; moved to the front it gives 4,0,1,2,3. Dropping a tab into its own gap
  // changes nothing but is still stored and signalled.
  const std::vector<Case> cases{
      {"tab 0 after tab 2", "", kAll, 0, 3, {1, 2, 0, 3, 4}, true},
      {"tab 4 before tab 1", "", kAll, 4, 1, {0, 4, 1, 2, 3}, true},
      {"into its own gap", "", kAll, 2, 3, kDefaultOrder, true},
      {"from outside", "", kAll, 5, 0, kDefaultOrder, false},
      {"from below 0", "", kAll, -1, 0, kDefaultOrder, false},
      {"to past the end", "", kAll, 0, 6, kDefaultOrder, false},
      {"to below 0", "", kAll, 2, -1, kDefaultOrder, false},
      // Shown: 0 1 2 4. The address book keeps its place.
      {"book off: last shown to the front", "", {true, true, true, false, true}, 3, 0, {4, 0, 1, 2, 3}, true},
      {"book off: first shown to the end", "", {true, true, true, false, true}, 0, 4, {1, 2, 3, 4, 0}, true},
      {"book off: index 4 is outside", "", {true, true, true, false, true}, 4, 0, kDefaultOrder, false},
      // Shown: 0 2 3 4; hidden tab 1 stays between 0 and 2.
      {"hidden tab keeps its place", "[true,false,true,true,true]", kAll, 1, 0, {2, 0, 1, 3, 4}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    if (!c.visible.isEmpty()) store.values["peer-tab-visible"] = c.visible;
    PeerTabModel m(store.settings(c.enabled));
    QSignalSpy spy(&m, &PeerTabModel::changed);
    m.reorder(c.from, c.to);
    EXPECT_EQ(m.tabOrder(), c.want);
    EXPECT_EQ(spy.count(), c.stored ? 1 : 0);
    if (c.stored) {
      QString text = "[";
      // The stored text is a compact JSON list without spaces, built here by hand so that the
      // exact characters are compared.
      for (int i = 0; i < kPeerTabCount; ++i) text += (i ? "," : "") + QString::number(c.want[i]);
      EXPECT_EQ(store.values.value("peer-tab-order"), text + "]");
    } else {
      EXPECT_FALSE(store.values.contains("peer-tab-order"));
    }
  }
}

// The first model is destroyed before the second is made, so the order can only have come through
// the store.
TEST(PeerTabModelTest, StoredOrderIsReadBackByTheNextModel) {
  Store store;
  {
    PeerTabModel m(store.settings());
    m.reorder(0, 3);
  }
  PeerTabModel next(store.settings());
  EXPECT_EQ(next.tabOrder(), (Order{1, 2, 0, 3, 4}));
  EXPECT_EQ(next.visibleEnabledOrderedIndexs(), (QList<int>{1, 2, 0, 3, 4}));
}

// The replacement is chosen by the stored order, not by the lowest index: with 2,0,1,3,4 and tab 0
// hidden, tab 2 becomes current. The visibility change and the move to another tab share one
// signal.
TEST(PeerTabModelTest, HidingTheCurrentTabMovesToTheFirstShown) {
  Store store;
  store.values["peer-tab-order"] = "[2,0,1,3,4]";
  store.values["peer-tab-index"] = "0";
  PeerTabModel m(store.settings());
  ASSERT_EQ(m.currentTab(), 0);
  QSignalSpy spy(&m, &PeerTabModel::changed);
  m.setTabVisible(0, false);
  EXPECT_EQ(m.currentTab(), 2);
  EXPECT_EQ(store.values.value("peer-tab-visible"), "[false,true,true,true,true]");
  EXPECT_EQ(spy.count(), 1);

  // The same value again, or an index outside, changes and stores nothing.
  store.writes = 0;
  m.setTabVisible(0, false);
  m.setTabVisible(5, false);
  m.setTabVisible(-1, true);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(spy.count(), 1);

  // Hiding a tab that is not current keeps the current one.
  m.setTabVisible(3, false);
  EXPECT_EQ(m.currentTab(), 2);
}

// Only tabs 0 and 1 are enabled here. Hiding 0 moves the current tab to 1, but hiding 1 as well
// leaves no tab to move to, so the index stays at 1 although that tab is hidden.
TEST(PeerTabModelTest, HidingTheLastShownTabLeavesNothingShownAndTheCurrentTabAlone) {
  Store store;
  PeerTabModel m(store.settings({true, true, false, false, false}));
  m.setTabVisible(0, false);
  EXPECT_EQ(m.currentTab(), 1);
  m.setTabVisible(1, false);
  EXPECT_EQ(m.currentTab(), 1);
  EXPECT_TRUE(m.visibleEnabledOrderedIndexs().isEmpty());
  // Tabs 2 to 4 are stored as visible although they are disabled, because the text records the
  // choices and not what is shown.
  EXPECT_EQ(store.values.value("peer-tab-visible"), "[false,false,true,true,true]");

  // Showing one again makes it the only, and current, tab.
  m.setTabVisible(0, true);
  // Tab 1 was still current but hidden, so showing tab 0 makes the first shown tab current. When
  // tab 1 returns, tab 0 is already shown and stays current.
  EXPECT_EQ(m.currentTab(), 0);
  EXPECT_EQ(m.visibleEnabledOrderedIndexs(), QList<int>{0});
  // A second shown tab does not take over.
  m.setTabVisible(1, true);
  EXPECT_EQ(m.currentTab(), 0);
}

// A tab is shown only if it is both visible by choice and enabled by the settings. Toggling the
// choice for tab 3 is recorded but cannot bring the tab back.
TEST(PeerTabModelTest, AddressBookSwitchedOffIsNeverShown) {
  Store store;
  store.values["peer-tab-visible"] = "[true,true,true,true,true]";
  PeerTabModel m(store.settings({true, true, true, false, true}));
  EXPECT_EQ(m.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 2, 4}));
  EXPECT_EQ(m.isVisibleEnabled(), (Flags{true, true, true, false, true}));
  m.setTabVisible(3, false);
  m.setTabVisible(3, true);
  EXPECT_EQ(m.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 2, 4}));
  EXPECT_TRUE(m.tabVisible()[3]) << "the user's choice is kept, the build decides";
}

TEST(PeerTabModelTest, CurrentTabAndTooltips) {
  Store store;
  PeerTabModel m(store.settings());
  QSignalSpy spy(&m, &PeerTabModel::changed);
  // Tab 0 is already current, so setting it again must not send a signal.
  m.setCurrentTab(0);
  EXPECT_EQ(spy.count(), 0);
  m.setCurrentTab(4);
  EXPECT_EQ(m.currentTab(), 4);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(store.values.contains("peer-tab-index")) << "the tab bar stores the index itself";

  const QStringList want{"Recent sessions", "Favorites", "Discovered", "Address book", "Accessible devices"};
  for (int i = 0; i < kPeerTabCount; ++i) EXPECT_EQ(m.tabTooltip(i), want[i]);
  // An index outside the tabs gives the number itself as text, so the lookup needs no range check
  // by the caller.
  EXPECT_EQ(m.tabTooltip(7), "7");
  EXPECT_EQ(m.tabTooltip(-1), "-1");

  // Without a translate function the English names are returned as they are; with one, each name
  // is passed through it.
  auto s = store.settings();
  s.translate = [](const QString& t) { return "<" + t + ">"; };
  PeerTabModel translated(s);
  EXPECT_EQ(translated.tabTooltip(1), "<Favorites>");
}

class PeerTabSelectionTest : public ::testing::Test {
 protected:
  // The peers are shown first, which includes the loop turn that takes them over, because ranges
  // are worked out on the shown list. The model shares the records in shown_, so tests can compare
  // pointers.
  void SetUp() override {
    model_ = std::make_unique<PeerTabModel>(store_.settings());
    shown_ = peers(6);
    showPeers(*model_, shown_);
    model_->setMultiSelectionMode(true);
  }
  // The model remembers the Shift state between clicks, so it is set before each one; otherwise a
  // plain click after a Shift click would still select a range.
  void click(int i, bool shift = false) {
    model_->setShiftDown(shift);
    model_->select(shown_[i]);
  }
  Store store_;
  std::unique_ptr<PeerTabModel> model_;
  PeerList shown_;
};

// A Shift click acts on the range between the previously clicked peer and the clicked one. Whether
// the range is added or cleared depends on the clicked peer: if it was unselected, the range is
// selected, and if it was selected, the range is cleared.
TEST_F(PeerTabSelectionTest, ClicksToggleAndShiftSelectsOrClearsTheRange) {
  click(1);
  EXPECT_EQ(ids(model_->selectedPeers()), QStringList{"p1"});
  click(4, true);
  EXPECT_EQ(ids(model_->selectedPeers()), (QStringList{"p1", "p2", "p3", "p4"}));
  EXPECT_EQ(model_->lastSelectedId(), "p4");
  EXPECT_EQ(model_->selectedPeers()[1], shown_[2]) << "the shown record itself is selected";

  // Shift-click on a selected peer clears the range to the last clicked one.
  click(2, true);
  // The previous click was on p4 and p2 is already selected, so p2 to p4 are cleared and only p1
  // is left. The clicked peer becomes the new end point even though it is no longer selected.
  EXPECT_EQ(ids(model_->selectedPeers()), QStringList{"p1"});
  EXPECT_FALSE(model_->isPeerSelected("p3"));
  EXPECT_EQ(model_->lastSelectedId(), "p2");

  // Upwards, and already selected peers are not added twice.
  click(5);
  click(0, true);
  // The range runs from p5 up to p0. p1 and p5 are already in the selection and keep their places;
  // the missing ones are appended in shown order, not in click order.
  EXPECT_EQ(ids(model_->selectedPeers()), (QStringList{"p1", "p5", "p0", "p2", "p3", "p4"}));

  // A plain click toggles one off.
  click(3);
  EXPECT_FALSE(model_->isPeerSelected("p3"));
  EXPECT_EQ(model_->selectedPeers().size(), 5);
}

// A range needs both ends among the shown peers. The end point p1 is not shown after the switch,
// so the Shift click on p5 toggles p5 alone. p1 stays selected, because a new list does not clear
// the selection.
TEST_F(PeerTabSelectionTest, ShiftClickWithoutAKnownEndPointTogglesOnlyTheClickedPeer) {
  click(1);
  // A tab switch: the previous end point is not among the shown peers.
  showPeers(*model_, {});
  showPeers(*model_, peers(6).mid(3));
  auto other = model_->currentTabCachedPeers();
  model_->setShiftDown(true);
  model_->select(other[2]);
  EXPECT_EQ(ids(model_->selectedPeers()), (QStringList{"p1", "p5"}));

  // A clicked peer that is not shown toggles too.
  model_->select(peer("zz"));
  // Shift is still down and the end point p5 is shown, but the clicked peer is not, so there is
  // again no range.
  EXPECT_TRUE(model_->isPeerSelected("zz"));
}

// Leaving the mode drops the range end point together with the selection. If it were kept, the
// later Shift click on p4 would select a range reaching back to a peer clicked in an earlier
// session of the mode.
TEST_F(PeerTabSelectionTest, LeavingTheModeEmptiesTheSelectionAndEndPoint) {
  click(0);
  click(2, true);
  model_->setMultiSelectionMode(false);
  EXPECT_TRUE(model_->selectedPeers().isEmpty());
  EXPECT_EQ(model_->lastSelectedId(), "");
  model_->select(shown_[3]);
  EXPECT_TRUE(model_->selectedPeers().isEmpty()) << "no selection outside the mode";

  model_->setMultiSelectionMode(true);
  click(4, true);
  EXPECT_EQ(ids(model_->selectedPeers()), QStringList{"p4"}) << "no range end point left";
}

// Selecting all replaces the selection instead of adding to it: p5 was selected before but is not
// shown any more, so it drops out.
TEST_F(PeerTabSelectionTest, SelectAllTakesExactlyTheShownPeers) {
  click(5);
  showPeers(*model_, {shown_[1], shown_[3]});
  model_->selectAll();
  EXPECT_EQ(ids(model_->selectedPeers()), (QStringList{"p1", "p3"}));
  EXPECT_FALSE(model_->isPeerSelected("p5"));
}

// Setting the same Shift state twice sends one signal. Outside the mode the state is still
// recorded, but nobody is told, so a reader there has to ask isShiftDown().
TEST_F(PeerTabSelectionTest, ShiftNotifiesOnlyInTheMode) {
  QSignalSpy spy(model_.get(), &PeerTabModel::changed);
  model_->setShiftDown(true);
  model_->setShiftDown(true);
  EXPECT_EQ(spy.count(), 1);
  model_->setMultiSelectionMode(false);
  spy.clear();
  model_->setShiftDown(false);
  EXPECT_FALSE(model_->isShiftDown());
  EXPECT_EQ(spy.count(), 0);
}

TEST(PeerTabModelTest, CachedListIsTakenLaterAndNotifiesOnlyBetweenEmptyAndNot) {
  Store store;
  PeerTabModel m(store.settings());
  QSignalSpy spy(&m, &PeerTabModel::changed);
  m.setCurrentTabCachedPeers(peers(2));
  EXPECT_TRUE(m.currentTabCachedPeers().isEmpty()) << "not while the views are built";
  // A select-all before the turn works on the previous list.
  m.setMultiSelectionMode(true);
  m.selectAll();
  EXPECT_TRUE(m.selectedPeers().isEmpty());
  // Switching the mode on may have sent signals of its own, so the count starts again before the
  // turn that takes the list.
  spy.clear();
  QCoreApplication::processEvents();
  EXPECT_EQ(m.currentTabCachedPeers().size(), 2);
  EXPECT_EQ(spy.count(), 1);

  // The list is replaced without a signal, because only a change between empty and non-empty is
  // told. A view that needs the new contents cannot rely on changed() for them.
  showPeers(m, peers(3));
  EXPECT_EQ(m.currentTabCachedPeers().size(), 3);
  EXPECT_EQ(spy.count(), 1) << "non-empty to non-empty tells nobody";

  showPeers(m, {});
  EXPECT_TRUE(m.currentTabCachedPeers().isEmpty());
  EXPECT_EQ(spy.count(), 2);
  showPeers(m, {});
  EXPECT_EQ(spy.count(), 2);
}

// The update is still queued when the model is freed, so the loop turn must find the request
// dropped or recognise that its target is gone.
TEST(PeerTabModelTest, CachedListUpdateAfterTheModelIsGoneDoesNothing) {
  auto m = std::make_unique<PeerTabModel>(Store{}.settings());
  m->setCurrentTabCachedPeers(peers(1));
  m.reset();
  QCoreApplication::processEvents();  // must not touch the freed model (ASan)
  SUCCEED();
}

// Against the stand-in core: the feature switches decide the tabs, the choices reach its store.
class PeerTabCoreTest : public UiInstanceTest {
 protected:
  // The three tab options and the discovery switch live in the core's store, so they are emptied
  // here to keep one test's choices out of the next. The calls go through instance_, so they come
  // before the base teardown and are left out if there is no instance.
  void TearDown() override {
    if (instance_) {
      for (const char* key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index"}) {
        await(instance_->ffi().bind().setLocalOvrinOption(QString::fromLatin1(key), QString()));
      }
      await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("disable-discovery-panel"), QString()));
    }
    UiInstanceTest::TearDown();
  }
};

// Two sources decide the enabled tabs: is_disable_ab turns off tab 3, and the stored option
// disable-discovery-panel set to "Y" turns off tab 2. That leaves tabs 0, 1 and 4 shown, so the
// stored index 3 cannot be used and tab 0 becomes current.
TEST_F(PeerTabCoreTest, FeatureSwitchesAndStoredChoices) {
  started();
  auto& core = instance_->ffi().bind();
  ASSERT_TRUE(script(R"({"custom_client": {"switches": {"is_disable_ab": true}}})"));
  ASSERT_TRUE(await(core.mainSetLocalOption(QStringLiteral("disable-discovery-panel"), QStringLiteral("Y"))).done);
  ASSERT_TRUE(await(core.setLocalOvrinOption(QStringLiteral("peer-tab-index"), QStringLiteral("3"))).done);
  {
    PeerTabModel m(PeerTabSettings::fromCore(instance_->ffi()));
    EXPECT_EQ(m.tabEnabled(), (Flags{true, true, false, false, true}));
    EXPECT_EQ(m.currentTab(), 0) << "the stored tab is switched off";
    // Shown position 2 is tab 4. Moved to the front of the full order it gives 4,0,1,2,3, and the
    // two tabs that are off keep their order at the end.
    m.reorder(2, 0);
    // reorder() returns nothing to wait for, so the pending replies are drained before the stored
    // text is read back.
    drainReplies();
    EXPECT_EQ(core.getLocalOvrinOption(QStringLiteral("peer-tab-order")), "[4,0,1,2,3]");
  }

  // Without an account both tab 3 and tab 4 are off, and tab 2 is still off through the stored
  // option. The order saved by the first model is read back in full: tab 4 leads it although it is
  // not shown, so the shown tabs are just 0 and 1.
  ASSERT_TRUE(script(R"({"custom_client": {"switches": {"is_disable_account": true}}})"));
  PeerTabModel noAccount(PeerTabSettings::fromCore(instance_->ffi()));
  EXPECT_EQ(noAccount.tabEnabled(), (Flags{true, true, false, false, false}));
  EXPECT_EQ(noAccount.tabOrder(), (Order{4, 0, 1, 2, 3}));
  EXPECT_EQ(noAccount.visibleEnabledOrderedIndexs(), (QList<int>{0, 1}));
}

}  // namespace
}  // namespace kestrine::ui
