#include <gtest/gtest.h>

#include <QStringList>
#include <QWidget>

#include <memory>

#include "models/tab_controller.h"
#include "manual_clock.h"

namespace kestrine::ui::desktop {
namespace {

using utils::testing::ManualClock;

class FakeDisplayPage : public QWidget, public SessionDisplayPage {
 public:
  FakeDisplayPage(bool camera, int display) : camera_(camera), display_(display) {}
  bool isCameraPage() const override { return camera_; }
  int currentDisplay() const override { return display_; }

 private:
  bool camera_;
  int display_;
};

class TabControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<DesktopTabController> make(const QStringList& keys, int selected, bool reportAll = false) {
    auto c = std::make_unique<DesktopTabController>(DesktopTabType::remoteScreen, clock_, reportAll);
    for (const QString& k : keys) c->add(TabInfo{k, k});
    c->jumpTo(selected, false);
    c->onSelected = [this](const QString& key) { selectedCalls << key; };
    c->onRemoved = [this](int index, const QString& key) { removedCalls << QStringLiteral("%1:%2").arg(index).arg(key); };
    return c;
  }
  static QStringList keys(const DesktopTabController& c) {
    QStringList out;
    for (const TabInfo& t : c.tabs()) out << t.key;
    return out;
  }
  ManualClock clock_;
  QStringList selectedCalls, removedCalls;
};

// A list rebuilt elsewhere replaces the tabs in one step: one change, the given selection, no
// callback, and the page sync of that selection only; an empty list syncs nothing.
TEST_F(TabControllerTest, ReplaceAllSwapsTheListInOneStep) {
  auto c = make({"1", "2", "3"}, 2);
  clock_.advance(200);
  int changes = 0;
  QList<int> synced;
  QObject::connect(c.get(), &DesktopTabController::changed, [&] { ++changes; });
  QObject::connect(c.get(), &DesktopTabController::pageSync, [&](int i) { synced << i; });
  c->replaceAll({TabInfo{"1", "Ann"}, TabInfo{"3", "Cyd"}, TabInfo{"4", "Dee"}}, 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(keys(*c), (QStringList{"1", "3", "4"}));
  EXPECT_EQ(c->selected(), 0);
  EXPECT_EQ(c->itemCount(), 3);
  EXPECT_TRUE(selectedCalls.isEmpty());
  EXPECT_TRUE(removedCalls.isEmpty());
  clock_.advance(DesktopTabController::kSyncDelay.count());
  EXPECT_EQ(synced, (QList<int>{0}));
  const qsizetype waitsBefore = clock_.waits.size();
  c->replaceAll({}, 0);
  EXPECT_EQ(c->length(), 0);
  EXPECT_EQ(clock_.waits.size(), waitsBefore) << "no wait for an empty list";
  clock_.advance(DesktopTabController::kSyncDelay.count());
  EXPECT_EQ(synced, (QList<int>{0}));
}

// Removing a background tab keeps the tab the user looks at; only removing the selected tab moves
// the selection, to the tab that takes its place (or the one before it when it was the last).
TEST_F(TabControllerTest, RemoveKeepsTheTabInView) {
  struct Case {
    QStringList tabs;
    int selected;
    int remove;
    QString expectedKey;  // empty: no tab left
    int expectedIndex;
  };
  const QStringList abcd{"A", "B", "C", "D"}, abc{"A", "B", "C"};
  const Case cases[] = {
      {abcd, 1, 2, "B", 1},  // a tab after the selected one
      {abcd, 1, 0, "B", 0},  // a tab before it: same tab, one place left
      {abcd, 1, 3, "B", 1},  // the last tab
      {abcd, 1, 1, "C", 1},  // the selected tab: its right neighbour
      {abc, 2, 2, "B", 1},   // the selected last tab: its left neighbour
      {abc, 0, 0, "B", 0},
      {abc, 2, 0, "C", 1},
      {{"A"}, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    auto ctl = make(c.tabs, c.selected);
    const QString removedKey = c.tabs[c.remove];
    ctl->remove(c.remove);
    const QString at = c.tabs.join("") + " sel " + QString::number(c.selected) + " rm " + QString::number(c.remove);
    EXPECT_EQ(ctl->selected(), c.expectedIndex) << at.toStdString();
    EXPECT_EQ(ctl->length(), c.tabs.size() - 1);
    EXPECT_EQ(ctl->itemCount(), c.tabs.size() - 1);
    EXPECT_FALSE(keys(*ctl).contains(removedKey));
    EXPECT_EQ(selectedCalls, c.expectedKey.isEmpty() ? QStringList{} : QStringList{c.expectedKey}) << at.toStdString();
    EXPECT_EQ(removedCalls, QStringList{QStringLiteral("%1:%2").arg(c.remove).arg(removedKey)});
    selectedCalls.clear();
    removedCalls.clear();
  }
}

TEST_F(TabControllerTest, OutOfRangeRemovesAndClosesDoNothing) {
  auto ctl = make({"A", "B", "C"}, 1);
  for (int index : {-1, 3, 7}) ctl->remove(index);
  ctl->closeBy(QStringLiteral("nobody"));
  EXPECT_EQ(keys(*ctl), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(ctl->selected(), 1);
  EXPECT_TRUE(selectedCalls.isEmpty());
  EXPECT_TRUE(removedCalls.isEmpty());

  ctl->closeBy(QStringLiteral("C"));
  ctl->closeBy();  // the selected one: B
  EXPECT_EQ(keys(*ctl), QStringList{"A"});
  EXPECT_EQ(removedCalls, (QStringList{"2:C", "1:B"}));

  auto empty = make({}, 0);
  empty->closeBy();
  EXPECT_TRUE(removedCalls.size() == 2);
}

TEST_F(TabControllerTest, JumpToTable) {
  struct Case {
    int index;
    bool callOnSelected;
    bool reportAll;  // incoming-only or outgoing-only build
    bool result;
    int selected;
    QStringList reported;
  };
  const Case cases[] = {
      {1, true, false, true, 1, {"B"}},  {1, false, false, true, 1, {}},   {1, false, true, true, 1, {"B"}},
      {-1, true, false, false, 0, {}},   {-1, true, true, false, 0, {}},   {3, true, false, true, 3, {}},
      {7, true, true, true, 7, {}},      {0, true, false, true, 0, {"A"}},
  };
  for (const Case& c : cases) {
    auto ctl = make({"A", "B", "C"}, 0, c.reportAll);
    EXPECT_EQ(ctl->jumpTo(c.index, c.callOnSelected), c.result) << c.index;
    EXPECT_EQ(ctl->selected(), c.selected) << c.index;
    EXPECT_EQ(selectedCalls, c.reported) << c.index << " " << c.callOnSelected << " " << c.reportAll;
    selectedCalls.clear();
  }
}

TEST_F(TabControllerTest, JumpToAndItsDelayedSync) {
  auto ctl = make({"A", "B", "C"}, 0);
  QList<int> pages, scrolls;
  QObject::connect(ctl.get(), &DesktopTabController::pageSync, [&](int i) { pages << i; });
  QObject::connect(ctl.get(), &DesktopTabController::scrollIntoView, [&](int i) { scrolls << i; });
  clock_.advance(200);  // the syncs of the set-up
  pages.clear();
  scrolls.clear();

  EXPECT_FALSE(ctl->jumpTo(-1));
  EXPECT_EQ(ctl->selected(), 0);
  EXPECT_TRUE(ctl->jumpTo(2));
  EXPECT_EQ(ctl->selected(), 2);
  EXPECT_EQ(selectedCalls, QStringList{"C"});
  clock_.advance(99);
  EXPECT_TRUE(pages.isEmpty());
  clock_.advance(1);
  EXPECT_EQ(pages, QList<int>{2});
  EXPECT_EQ(scrolls, QList<int>{2});

  // Past the end: only the selection moves; nothing is reported and the strip does not scroll.
  EXPECT_TRUE(ctl->jumpTo(5));
  EXPECT_EQ(ctl->selected(), 5);
  EXPECT_EQ(selectedCalls, QStringList{"C"});
  clock_.advance(100);
  EXPECT_EQ(pages, (QList<int>{2, 5}));
  EXPECT_EQ(scrolls, QList<int>{2});

  // Two quick selections each sync their own index, and each counts as running until it has (a
  // program ends only once none runs).
  EXPECT_EQ(ctl->syncsRunning(), 0);
  ctl->jumpTo(0);
  clock_.advance(50);
  ctl->jumpTo(1);
  EXPECT_EQ(ctl->syncsRunning(), 2);
  clock_.advance(50);
  EXPECT_EQ(ctl->syncsRunning(), 1);
  clock_.advance(50);
  EXPECT_EQ(ctl->syncsRunning(), 0);
  EXPECT_EQ(pages, (QList<int>{2, 5, 0, 1}));

  EXPECT_TRUE(ctl->jumpToByKey("B"));
  EXPECT_FALSE(ctl->jumpToByKey("Z"));
  EXPECT_EQ(ctl->selected(), 1);
}

// The process's count of steps still to come covers every controller, one already gone among
// them (a closed main window's Home and Settings strip): its wait goes on until its time.
TEST_F(TabControllerTest, TheProcessCountsEveryStepUntilItsWaitIsOver) {
  auto main = make({"Home"}, 0);
  auto other = make({"A", "B"}, 0);
  clock_.advance(200);
  ASSERT_EQ(DesktopTabController::stepsRunning(), 0);
  main->jumpTo(0);
  other->jumpTo(1);
  EXPECT_EQ(DesktopTabController::stepsRunning(), 2);
  main.reset();
  EXPECT_EQ(DesktopTabController::stepsRunning(), 2);
  clock_.advance(99);
  EXPECT_EQ(DesktopTabController::stepsRunning(), 2);
  clock_.advance(1);
  EXPECT_EQ(DesktopTabController::stepsRunning(), 0);
  EXPECT_EQ(other->syncsRunning(), 0);
}

TEST_F(TabControllerTest, AddExistingKeySelectsIt) {
  for (bool reportAll : {false, true}) {
    auto ctl = make({"A", "B"}, 1, reportAll);
    ctl->add(TabInfo{"A", "again"});
    EXPECT_EQ(keys(*ctl), (QStringList{"A", "B"}));
    EXPECT_EQ(ctl->tabs()[0].label, "A");
    EXPECT_EQ(ctl->selected(), 0);
    // Only incoming-only and outgoing-only builds report a selection made by add.
    EXPECT_EQ(selectedCalls, reportAll ? QStringList{"A"} : QStringList{});
    ctl->add(TabInfo{"C", "C"});
    EXPECT_EQ(ctl->selected(), 2);
    EXPECT_EQ(ctl->itemCount(), 3);
    selectedCalls.clear();
  }
}

TEST_F(TabControllerTest, ClearKeepsTheSelectionIndex) {
  auto ctl = make({"A", "B", "C"}, 2);
  int changes = 0;
  QObject::connect(ctl.get(), &DesktopTabController::changed, [&] { ++changes; });
  ctl->clear();
  EXPECT_EQ(ctl->length(), 0);
  EXPECT_EQ(ctl->selected(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(selectedCalls.isEmpty());
  EXPECT_TRUE(removedCalls.isEmpty());
  ctl->add(TabInfo{"D", "D"});
  EXPECT_EQ(ctl->selected(), 0);
}

TEST_F(TabControllerTest, PagesByKeyAndDisplay) {
  DesktopTabController ctl(DesktopTabType::remoteScreen, clock_);
  FakeDisplayPage remote0(false, 0), remote1(false, 1), camera1(true, 1);
  ctl.add(TabInfo{"A", "A", {}, {}, true, {}, {}, &remote0});
  ctl.add(TabInfo{"B", "B", {}, {}, true, {}, {}, &camera1});
  ctl.add(TabInfo{"A2", "A", {}, {}, true, {}, {}, &remote1});
  EXPECT_EQ(ctl.tabs()[ctl.indexOf("B")].page.data(), &camera1);
  EXPECT_EQ(ctl.indexOf("nobody"), -1);
  EXPECT_TRUE(ctl.jumpToByKeyAndDisplay("A", 0));
  EXPECT_EQ(ctl.selected(), 0);
  EXPECT_FALSE(ctl.jumpToByKeyAndDisplay("A", 1));  // A shows display 0
  EXPECT_FALSE(ctl.jumpToByKeyAndDisplay("B", 1));  // B is a camera page
  EXPECT_TRUE(ctl.jumpToByKeyAndDisplay("B", 1, true));
  EXPECT_EQ(ctl.selected(), 1);
}

}  // namespace
}  // namespace kestrine::ui::desktop
