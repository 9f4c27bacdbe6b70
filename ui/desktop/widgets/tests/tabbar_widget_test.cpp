#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "utils/state_global.h"
#include "common/widgets/material_mod_popup_menu.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"
#include "widget_test_support.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::ui::testing;
using testing::clickAt;
using utils::testing::ManualClock;

class FakeWindowHost : public TabWindowHost {
 public:
  int windowId() override { return id; }
  bool isMaximized() override { return maximized; }
  void maximize() override {
    maximized = true;
    log << "maximize";
  }
  void unmaximize() override {
    maximized = false;
    log << "unmaximize";
  }
  bool isFullscreen() override {
    if (fullscreen && leaving && --pollsUntilLeft <= 0) fullscreen = false;
    return fullscreen;
  }
  void setFullscreen(bool on) override {
    log << QStringLiteral("fullscreen:%1").arg(on);
    if (!on) leaving = true;
  }
  void hide() override { log << "hide"; }
  void startDragging() override { log << "drag"; }
  void setMovable(bool on) override { log << QStringLiteral("movable:%1").arg(on); }
  QCoro::Task<void> saveFrame(bool flush) override {
    // The window's own moves and resizes store the frame too: counted apart from the other calls.
    if (flush) log << "save:flush";
    else ++frameSaves;
    if (failSave) throw std::runtime_error("no frame");
    co_return;
  }
  bool isActiveWindow(int windowId) override { return active.contains(windowId); }
  void unregisterActiveWindow(int windowId) override {
    active.removeAll(windowId);
    log << QStringLiteral("unregister:%1").arg(windowId);
  }
  void callMainWindow(const QString& method, const QVariant& argument) override {
    const QString text = argument.typeId() == QMetaType::QString
                             ? QLatin1Char('"') + argument.toString() + QLatin1Char('"')
                             : QString::fromUtf8(QJsonDocument::fromVariant(argument).toJson(QJsonDocument::Compact));
    log << QStringLiteral("main:%1 %2").arg(method, text);
  }

  int id = 3;
  bool maximized = false, fullscreen = false, leaving = false, failSave = false;
  int pollsUntilLeft = 0;  // isFullscreen answers true this many more times after leaving was asked
  QList<int> active{0};
  QStringList log;
  int frameSaves = 0;
};

class TabBarTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started(QStringLiteral("remote"), 3);
  }
  void TearDown() override {
    windows_.clear();
    QApplication::processEvents();
    UiInstanceTest::TearDown();
  }
  // A session window of the given kind holding a tab bar with the given tabs.
  DesktopTab* window(DesktopTabType type, const QStringList& keys, int width = 800, DesktopTabOptions options = {}) {
    // Only the newest window is shown: the pointer reaches the first window under it.
    for (auto& old : windows_) old->hide();
    controllers_.push_back(std::make_unique<DesktopTabController>(type, clock_));
    DesktopTabController& c = *controllers_.back();
    auto w = std::make_unique<QWidget>();
    w->resize(width, 360);
    auto* layout = new QVBoxLayout(w.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new DesktopTab(c, *instance_, state_, host_, clock_, std::move(options));
    layout->addWidget(bar);
    for (const QString& k : keys) c.add(pageTab(k));
    instance_->theme().attach(w.get());
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    clock_.advance(200);
    QApplication::processEvents();
    windows_.push_back(std::move(w));
    return bar;
  }
  static TabInfo pageTab(const QString& key, std::function<void()> onClose = {}) {
    auto* page = new QLabel(QStringLiteral("Screen of ") + key);
    page->setAlignment(Qt::AlignCenter);
    page->setStyleSheet(QStringLiteral("color: #BBBBBB; font-size: 22px; background: transparent;"));
    TabInfo t{key, key};
    t.page = page;
    t.onClose = std::move(onClose);
    return t;
  }
  static QStringList stripKeys(DesktopTab* bar) {
    QStringList keys;
    for (DesktopTabItem* i : bar->tabItems()) keys << i->key();
    return keys;
  }
  void save(QWidget* w, const QString& name) {
    const QString path = QDir(QStringLiteral(KESTRINE_SCREENSHOT_DIR)).filePath(name);
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
  }

  ManualClock clock_;
  StateGlobal state_;
  FakeWindowHost host_;
  std::vector<std::unique_ptr<DesktopTabController>> controllers_;
  std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(TabBarTest, ThemeColours) {
  const TabbarTheme light = TabbarTheme::light(), dark = TabbarTheme::dark();
  EXPECT_EQ(light.selectedTabIconColor.rgba(), 0xFF0071FFu);
  EXPECT_EQ(light.unselectedTabIconColor.rgba(), 0xFFA2CBF1u);
  EXPECT_EQ(dark.unselectedTabIconColor.rgba(), 0xFF1E4162u);
  EXPECT_EQ(light.unselectedTextColor.rgba(), 0xFF707070u);
  EXPECT_EQ(dark.unselectedTextColor.rgba(), 0xFFC0C0C0u);
  EXPECT_EQ(light.hoverColor, QColor(255, 255, 255, 138));
  EXPECT_EQ(dark.selectedTabBackgroundColor, QColor(0, 0, 0, 66));
}

TEST_F(TabBarTest, MainWindowShowsTabsOnlyBesideHome) {
  DesktopTab* bar = window(DesktopTabType::main, {"Home"});
  EXPECT_TRUE(stripKeys(bar).isEmpty());
  EXPECT_EQ(bar->barHeight(), 27);
  bar->controller().add(pageTab("Settings"));
  EXPECT_EQ(stripKeys(bar), (QStringList{"Home", "Settings"}));
  DesktopTab* install = window(DesktopTabType::install, {"install"});
  EXPECT_TRUE(stripKeys(install).isEmpty());
  DesktopTab* remote = window(DesktopTabType::remoteScreen, {"A"});
  EXPECT_EQ(stripKeys(remote), QStringList{"A"});
  EXPECT_EQ(remote->barHeight(), 28);
}

// Under the system's title bar, a main window with only Home draws no second, empty bar: the
// tail stands at the top right of the page; a second tab brings the bar back with the tail in it.
TEST_F(TabBarTest, UnderTheSystemTitleBarALoneHomeDrawsNoBar) {
  DesktopTabOptions options;
  auto* tail = new QWidget;
  tail->setFixedSize(27, 27);
  options.tail = tail;
  options.systemTitleBar = true;
  DesktopTab* bar = window(DesktopTabType::main, {"Home"}, 800, std::move(options));
  QWidget* row = bar->findChild<QWidget*>(QStringLiteral("tabBar"));
  ASSERT_NE(row, nullptr);
  auto floatsOverThePage = [&] {
    EXPECT_FALSE(row->isVisible());
    EXPECT_FALSE(bar->barShown());
    EXPECT_TRUE(tail->isVisible());
    const QRect at(tail->mapTo(bar, QPoint(0, 0)), tail->size());
    EXPECT_LE(at.top(), 8);
    EXPECT_GE(at.right(), bar->width() - 12);
    EXPECT_LE(at.right(), bar->width());
    // Over the page, not under it.
    EXPECT_EQ(bar->childAt(at.center()), tail);
  };
  floatsOverThePage();
  bar->controller().add(pageTab("Settings"));
  QApplication::processEvents();
  EXPECT_TRUE(row->isVisible());
  EXPECT_EQ(tail->parentWidget(), row);
  EXPECT_TRUE(tail->isVisible());
  bar->controller().closeBy(QStringLiteral("Settings"));
  QApplication::processEvents();
  floatsOverThePage();
  windows_.back()->resize(1000, 360);
  QApplication::processEvents();
  floatsOverThePage();  // it follows the window's width
  // A window that draws its own title bar keeps the bar, empty strip and all.
  DesktopTab* own = window(DesktopTabType::main, {"Home"});
  EXPECT_TRUE(own->findChild<QWidget*>(QStringLiteral("tabBar"))->isVisible());
}

TEST_F(TabBarTest, ClicksSelectAndCloseTabs) {
  QStringList events;
  DesktopTabOptions options;
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"A", "B"}, 800, options);
  TabInfo c = pageTab("C", [&] { events << "onClose C"; });
  bar->controller().add(c);
  bar->controller().onSelected = [&](const QString& k) { events << "selected " + k; };
  clickAt(bar->tabItems()[0], {20, 10});
  clock_.advance(100);
  QApplication::processEvents();
  EXPECT_EQ(bar->controller().selected(), 0);
  EXPECT_EQ(bar->pageView()->currentWidget(), bar->controller().tabs()[bar->controller().indexOf("A")].page.data());
  // The close button shows only while the tab is hovered; it removes a tab without onClose.
  DesktopTabItem* b = bar->tabItems()[1];
  QTest::mouseMove(b, b->rect().center());
  ASSERT_TRUE(b->hovered());
  clickAt(b->closeButton(), b->closeButton()->rect().center());
  EXPECT_EQ(bar->controller().length(), 2);
  EXPECT_EQ(stripKeys(bar), (QStringList{"A", "C"}));
  EXPECT_EQ(events, (QStringList{"selected A", "selected A"}));  // A stays in view
  // A tab with onClose runs it instead of being removed.
  bar->closeTab(1);
  EXPECT_EQ(events.last(), "onClose C");
  EXPECT_EQ(bar->controller().length(), 2);
}

TEST_F(TabBarTest, HiddenTabsDropDown) {
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"A", "B", "C"});
  EXPECT_TRUE(bar->invisibleTabKeys().isEmpty());
  EXPECT_FALSE(bar->dropDownShown());
  bar->onVisibility("C", 0.8);
  EXPECT_TRUE(bar->invisibleTabKeys().isEmpty());
  bar->onVisibility("C", 0.7);
  EXPECT_EQ(bar->invisibleTabKeys(), QStringList{"C"});
  EXPECT_TRUE(bar->dropDownShown());
  EXPECT_EQ(bar->hiddenTabText("C"), "3. C");
  bar->onVisibility("C", 0.75);
  EXPECT_FALSE(bar->dropDownShown());

  // Kinds without a drop-down never show it.
  DesktopTab* main = window(DesktopTabType::main, {"Home", "Settings"});
  main->onVisibility("Settings", 0.1);
  EXPECT_FALSE(main->dropDownShown());

  // A narrow window measures its hidden tabs itself; the drop-down selects and closes them.
  QStringList closed;
  DesktopTab* narrow = window(DesktopTabType::remoteScreen, {"111111111", "222222222", "333333333"}, 300);
  narrow->controller().add(pageTab("444444444", [&] { closed << "444444444"; }));
  QApplication::processEvents();
  // The new tab was selected and kept in sight; choosing the first again pushes it out.
  narrow->controller().jumpTo(0);
  clock_.advance(200);
  QApplication::processEvents();
  ASSERT_TRUE(narrow->dropDownShown());
  ASSERT_TRUE(narrow->dropDownButton()->isVisible());
  EXPECT_TRUE(narrow->invisibleTabKeys().contains("444444444"));
  PopupMenuRoute* route = narrow->showHiddenTabs({250, 20});
  auto* card = static_cast<PopupMenuCard*>(route->content());
  const qsizetype n = card->items().size();
  ASSERT_GE(n, 1);
  EXPECT_EQ(card->items().back()->height(), 32);
  EXPECT_EQ(card->items().back()->findChild<QLabel*>("hiddenTabText")->text(), "4. 444444444");
  clickAt(card->items().front(), {20, 16});
  const QString firstHidden = narrow->invisibleTabKeys().value(0);
  EXPECT_EQ(narrow->controller().tabs()[narrow->controller().selected()].key, firstHidden);
  QApplication::processEvents();
  for (auto* r : narrow->window()->findChildren<PopupMenuRoute*>()) EXPECT_FALSE(r->isVisible());

  route = narrow->showHiddenTabs({250, 20});
  QWidget* last = static_cast<PopupMenuCard*>(route->content())->items().back();
  QTest::mouseMove(last, {last->width() - 14, 16});
  clickAt(last, {last->width() - 14, 16});
  EXPECT_EQ(closed, QStringList{"444444444"});
}

// A window made much narrower at once, as when it is snapped to a screen edge: the tabs pushed out
// of sight are listed, whichever of them is selected.
TEST_F(TabBarTest, OneBigShrinkShowsTheDropDown) {
  const QStringList keys{"111111111", "222222222", "333333333", "444444444"};
  for (int selected : {0, 3}) {
    SCOPED_TRACE(selected);
    DesktopTabOptions options;
    auto* tail = new QWidget;
    tail->setFixedSize(27, 27);
    options.tail = tail;
    DesktopTab* bar = window(DesktopTabType::remoteScreen, keys, 1300, std::move(options));
    bar->controller().jumpTo(selected);
    QApplication::processEvents();
    ASSERT_FALSE(bar->dropDownShown());
    windows_.back()->resize(420, 360);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    QWidget* viewport = bar->findChild<QScrollArea*>()->viewport();
    QStringList outOfSight;
    for (DesktopTabItem* item : bar->tabItems()) {
      const QRect inView = QRect(item->mapTo(viewport, QPoint(0, 0)), item->size()).intersected(viewport->rect());
      if (inView.width() < 0.75 * item->width()) outOfSight << item->key();
    }
    ASSERT_FALSE(outOfSight.isEmpty()) << "four tabs fit in 420 pixels";
    EXPECT_EQ(bar->invisibleTabKeys(), outOfSight);
    EXPECT_TRUE(bar->dropDownShown());
    QWidget* button = bar->dropDownButton();
    EXPECT_TRUE(button->isVisible());
    // Placed between the strip and the tail, where the pointer finds it.
    EXPECT_FALSE(button->geometry().intersects(tail->geometry())) << button->geometry().x() << " " << tail->geometry().x();
    EXPECT_LE(button->geometry().right(), tail->geometry().left());
    EXPECT_GE(button->geometry().left(), bar->findChild<QScrollArea*>()->geometry().right());
    // Back to the full width: nothing is hidden any more.
    windows_.back()->resize(1300, 360);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    EXPECT_TRUE(bar->invisibleTabKeys().isEmpty());
    EXPECT_FALSE(bar->dropDownButton()->isVisible());
  }
}

// However the window narrows, the selected tab stays in sight in the strip: the others scroll
// away around it.
TEST_F(TabBarTest, TheSelectedTabStaysInSightWhenTheWindowNarrows) {
  const QStringList keys{"111111111_1", "111111111_2", "111111111_3", "111111111_4", "111111111_5"};
  for (const int selected : {0, 2, 4}) {
    SCOPED_TRACE(selected);
    DesktopTab* bar = window(DesktopTabType::terminal, keys, 1300);
    bar->controller().jumpTo(selected);
    clock_.advance(200);
    QApplication::processEvents();
    QWidget* viewport = bar->findChild<QScrollArea*>()->viewport();
    for (const int width : {420, 300}) {
      SCOPED_TRACE(width);
      windows_.back()->resize(width, 360);
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
      DesktopTabItem* item = bar->tabItems().value(selected);
      ASSERT_NE(item, nullptr);
      const QRect at(item->mapTo(viewport, QPoint(0, 0)), item->size());
      ASSERT_LT(viewport->width(), 5 * item->width()) << "all tabs fit";
      EXPECT_TRUE(viewport->rect().contains(at)) << at.x() << ".." << at.right() << " in " << viewport->width();
      EXPECT_FALSE(bar->invisibleTabKeys().contains(keys[selected]));
    }
  }
}

TEST_F(TabBarTest, RightClickMenuOfATab) {
  QStringList built, chosen;
  DesktopTabOptions options;
  options.tabMenuBuilder = [&](const QString& key) -> QWidget* {
    built << key;
    const MenuStyle style = MenuStyle::of(instance_->theme().toolkit());
    return new PopupMenu(style, {new PopupMenuItem(style, new QLabel("Close"), [&chosen, key] { chosen << key; })});
  };
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"A", "B"}, 800, options);
  clickAt(bar->tabItems()[1], {20, 10}, Qt::RightButton);
  EXPECT_EQ(built, QStringList{"B"});
  EXPECT_EQ(bar->controller().selected(), 1);  // a right click does not select
  auto routes = bar->window()->findChildren<PopupMenuRoute*>();
  ASSERT_EQ(routes.size(), 1);
  auto* menu = static_cast<PopupMenu*>(routes[0]->content());
  clickAt(menu->items()[0], {10, 10});
  EXPECT_EQ(chosen, QStringList{"B"});
  EXPECT_FALSE(routes[0]->isVisible());

  // Left alone, the menu goes after 300 s.
  clickAt(bar->tabItems()[0], {20, 10}, Qt::RightButton);
  PopupMenuRoute* second = nullptr;
  for (auto* r : bar->window()->findChildren<PopupMenuRoute*>()) {
    if (r->isVisible()) second = r;
  }
  ASSERT_NE(second, nullptr);
  clock_.advance(299'000);
  EXPECT_TRUE(second->isVisible());
  clock_.advance(1'000);
  EXPECT_FALSE(second->isVisible());

  // Without a builder a right click shows nothing.
  DesktopTab* plain = window(DesktopTabType::remoteScreen, {"C"});
  clickAt(plain->tabItems()[0], {20, 10}, Qt::RightButton);
  EXPECT_TRUE(plain->window()->findChildren<PopupMenuRoute*>().isEmpty());
}

TEST_F(TabBarTest, WheelOverTheStripScrollsAfterADebounce) {
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"111111111", "222222222", "333333333", "444444444"}, 300);
  QWidget* viewport = bar->strip()->parentWidget();
  auto* scroll = qobject_cast<QScrollArea*>(viewport->parentWidget());
  ASSERT_NE(scroll, nullptr);
  QScrollBar* hbar = scroll->horizontalScrollBar();
  ASSERT_GT(hbar->maximum(), 60);
  hbar->setValue(0);
  auto wheel = [&](int angle) {
    QWheelEvent e(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angle), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
  };
  wheel(120);   // superseded by the next one within 50 ms
  clock_.advance(20);
  wheel(-120);  // one notch down: 20 pixels, times 2.5
  clock_.advance(49);
  EXPECT_TRUE(hbar->findChildren<QPropertyAnimation*>().isEmpty());
  clock_.advance(1);
  const auto animations = hbar->findChildren<QPropertyAnimation*>();
  ASSERT_EQ(animations.size(), 1);
  EXPECT_EQ(animations[0]->endValue().toInt(), 50);
  EXPECT_EQ(animations[0]->duration(), 200);
}

TEST_F(TabBarTest, DoubleClickOnTheBarToggleMaximize) {
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"A"});
  bar->onDragAreaClick();
  EXPECT_TRUE(host_.log.isEmpty());
  clock_.advance(200);
  bar->onDragAreaClick();  // within the core's 500 ms
  EXPECT_EQ(host_.log, QStringList{"maximize"});
  EXPECT_TRUE(state_.maximized());
  clock_.advance(100);
  bar->onDragAreaClick();  // a third click right after restores
  EXPECT_EQ(host_.log, (QStringList{"maximize", "unmaximize"}));
  EXPECT_FALSE(state_.maximized());
  clock_.advance(600);
  bar->onDragAreaClick();
  EXPECT_EQ(host_.log.size(), 2);

  DesktopTabOptions noMax;
  noMax.showMaximize = false;
  DesktopTab* fixed = window(DesktopTabType::remoteScreen, {"B"}, 800, noMax);
  fixed->onDragAreaClick();
  clock_.advance(10);
  fixed->onDragAreaClick();
  EXPECT_EQ(host_.log.size(), 2);
}

TEST_F(TabBarTest, SessionWindowCloseSequence) {
  struct Case {
    const char* name;
    bool fullscreen;
    int pollsUntilLeft;
    std::optional<bool> answer;  // of onWindowCloseButton
    QList<qint64> waits;
    QStringList log;
  };
  QList<qint64> thirty(30, 30);
  const QString hide = QStringLiteral("main:hide {\"id\":3}");
  const Case cases[] = {
      {"plain", false, 0, std::nullopt, {}, {"save:flush", "hide", hide}},
      {"kept open", false, 0, false, {}, {"save:flush"}},
      {"confirmed", false, 0, true, {}, {"save:flush", "hide", hide}},
      {"full screen left at the third poll", true, 3, std::nullopt, {30, 30, 30, 700},
       {"save:flush", "fullscreen:0", "hide", hide}},
      {"full screen never left", true, 1000, std::nullopt, thirty + QList<qint64>{700},
       {"save:flush", "fullscreen:0", "hide", hide}},
  };
  for (const Case& c : cases) {
    DesktopTabOptions options;
    int asked = 0;
    if (c.answer) {
      options.onWindowCloseButton = [&asked, answer = c.answer](bool) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return answer;
      };
    }
    DesktopTab* bar = window(DesktopTabType::remoteScreen, {"A", "B"}, 800, options);
    host_ = FakeWindowHost{};
    host_.fullscreen = c.fullscreen;
    host_.pollsUntilLeft = c.pollsUntilLeft;
    state_.setFullscreen(c.fullscreen, false);
    clock_.waits.clear();
    auto close = bar->onWindowClose();
    clock_.advance(5000);
    EXPECT_TRUE(close.isReady()) << c.name;
    EXPECT_EQ(std::vector<qint64>(clock_.waits.begin(), clock_.waits.end()),
              std::vector<qint64>(c.waits.begin(), c.waits.end()))
        << c.name;
    EXPECT_EQ(host_.log, c.log) << c.name;
    EXPECT_EQ(asked, c.answer ? 1 : 0) << c.name;
    EXPECT_EQ(bar->controller().length(), c.answer == false ? 2 : 0) << c.name;
    EXPECT_FALSE(state_.fullscreen());
    state_.setFullscreen(false, false);
  }
}

TEST_F(TabBarTest, MainWindowCloseHidesAndUnregisters) {
  DesktopTab* bar = window(DesktopTabType::main, {"Home"});
  host_.failSave = true;
  host_.fullscreen = true;
  host_.pollsUntilLeft = 2;
  LogCapture logs;
  auto close = bar->onWindowClose();
  clock_.advance(2000);
  ASSERT_TRUE(close.isReady());
  EXPECT_EQ(host_.log, (QStringList{"save:flush", "unregister:0", "fullscreen:0", "hide"}));
  EXPECT_TRUE(logs.contains("Error saving window position: no frame"));
  EXPECT_EQ(bar->controller().length(), 1);  // the main window keeps its tabs

  // Not registered active: nothing to unregister.
  host_ = FakeWindowHost{};
  host_.active.clear();
  auto again = bar->onWindowClose();
  ASSERT_TRUE(again.isReady());
  EXPECT_EQ(host_.log, (QStringList{"save:flush", "hide"}));
}

TEST_F(TabBarTest, WindowEventsKeepTheWindowState) {
  // 500 ms after the view starts it asks whether the window is maximised.
  host_.maximized = true;
  const qint64 start = clock_.now;
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"A"});  // advances 200 ms
  clock_.advance(start + 499 - clock_.now);
  EXPECT_FALSE(state_.maximized());
  clock_.advance(1);
  EXPECT_TRUE(state_.maximized());

  // Then the window's own changes: each state change, move and resize stores the frame.
  QWidget* w = bar->window();
  const auto saved = [&] { return host_.frameSaves; };
  w->showMinimized();
  EXPECT_TRUE(state_.minimized);
  EXPECT_FALSE(state_.maximized());
  w->showMaximized();
  EXPECT_FALSE(state_.minimized);
  EXPECT_TRUE(state_.maximized());
  EXPECT_GE(saved(), 1);
  const qsizetype afterMaximize = saved();
  w->showNormal();
  EXPECT_FALSE(state_.maximized());
  EXPECT_GT(saved(), afterMaximize);
  QApplication::processEvents();
  const qsizetype beforeMove = saved();
  w->move(w->x() + 40, w->y() + 30);
  EXPECT_TRUE(processUntil([&] { return saved() > beforeMove; }));
  const qsizetype beforeResize = saved();
  w->resize(w->width() + 50, w->height());
  EXPECT_TRUE(processUntil([&] { return saved() > beforeResize; }));
  EXPECT_TRUE(host_.log.isEmpty()) << "only stores, no flush";

  QApplication::setActiveWindow(w);
  EXPECT_TRUE(state_.focused());
  auto other = std::make_unique<QWidget>();
  other->show();
  QApplication::setActiveWindow(other.get());
  EXPECT_FALSE(state_.focused());
}

TEST_F(TabBarTest, LabelsFromThePeerRecord) {
  ASSERT_TRUE(script(R"({"main_get_peer_option_sync":{"answer":"Office"},
                        "main_get_peer_sync":{"answer":"{\"info\":{\"hostname\":\"desk-7\"}}"}})"));
  DesktopTabOptions options;
  options.useLabelGetter = true;
  DesktopTab* bar = window(DesktopTabType::remoteScreen, {"123456789"}, 800, options);
  EXPECT_EQ(bar->tablabelGetter("123456789").value(), "Office@desk-7");
  EXPECT_EQ(bar->tabItems()[0]->label()->text(), "Office@desk-7");
  EXPECT_EQ(bar->hiddenTabText("123456789"), "1. Office@desk-7");
  EXPECT_EQ(bar->hiddenTabText("gone"), "gone");
}

TEST_F(TabBarTest, AddButtonAndActionIcon) {
  auto* add = makeAddButton(*instance_, host_);
  add->show();
  EXPECT_EQ(add->size(), QSize(27, 27));
  EXPECT_EQ(add->toolTip(), "New Connection");
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(host_.log, QStringList{"main:main_window_on_top \"\""});
  ActionIcon inert(instance_->theme(), ActionIcon::Glyph::close, {}, {});
  QTest::mouseClick(&inert, Qt::LeftButton);
  EXPECT_EQ(host_.log.size(), 1);
  delete add;
}

TEST_F(TabBarTest, CloseConfirmation) {
  struct Case {
    bool untick;
    bool ok;
    bool answer;
    const char* stored;  // none when nothing is written
  };
  const Case cases[] = {{true, true, true, "N"}, {false, true, true, ""}, {false, false, false, nullptr}};
  for (const Case& c : cases) {
    const qsizetype before = callLog().size();
    auto answer = closeConfirmDialog(*instance_, nullptr);
    QDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "closeConfirmDialog" && w->isVisible()) dialog = static_cast<QDialog*>(w);
    }
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<QCheckBox*>("confirmCheckBox");
    EXPECT_TRUE(box->isChecked());
    if (c.untick) box->setChecked(false);
    if (c.ok)
      dialog->findChild<QPushButton*>("okButton")->click();
    else
      QTest::keyClick(dialog, Qt::Key_Escape);
    const auto out = await(std::move(answer));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, c.answer);
    QList<QJsonObject> writes;
    for (const QJsonObject& l : callLog(before)) {
      if (l.value("call").toString() == "main_set_local_option") writes << l;
    }
    if (!c.stored) {
      EXPECT_TRUE(writes.isEmpty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1);
    const QJsonObject args = writes[0].value("args").toObject();
    EXPECT_EQ(args.value("key").toString(), "enable-confirm-closing-tabs");
    EXPECT_EQ(args.value("value").toString(), c.stored);
  }
}

// ---- Pictures --------------------------------------------------------------------------------

TEST_F(TabBarTest, Screenshots) {
  for (bool dark : {false, true}) {
    DesktopTabOptions options;
    options.selectedBorderColor = QColor(0xFF2C8CFF);
    DesktopTab* bar = window(DesktopTabType::remoteScreen, {"123 456 789", "Office-PC", "build-server"}, 640, options);
    bar->controller().jumpTo(1);
    clock_.advance(100);
    await(instance_->theme().changeDarkMode(dark ? ThemeMode::dark : ThemeMode::light));
    QTest::mouseMove(bar->tabItems()[1], bar->tabItems()[1]->rect().center());
    QApplication::processEvents();
    save(bar->window(), dark ? "tabbar_three_tabs_dark.png" : "tabbar_three_tabs_light.png");
  }
  await(instance_->theme().changeDarkMode(ThemeMode::light));

  DesktopTab* narrow = window(DesktopTabType::remoteScreen,
                              {"111 222 333", "Office-PC", "build-server", "laptop@home", "424 242 424"}, 420);
  ASSERT_TRUE(narrow->dropDownShown());
  const QPoint button = narrow->dropDownButton()->mapTo(narrow, narrow->dropDownButton()->rect().bottomLeft());
  narrow->showHiddenTabs(button);
  QApplication::processEvents();
  save(narrow->window(), "tabbar_hidden_tabs_dropdown.png");

  auto answer = closeConfirmDialog(*instance_, windows_.back().get());
  QDialog* dialog = windows_.back()->findChild<QDialog*>("closeConfirmDialog");
  ASSERT_NE(dialog, nullptr);
  dialog->adjustSize();
  QApplication::processEvents();
  save(dialog, "close_confirm_dialog.png");
  dialog->reject();
  await(std::move(answer));

  // A menu opened near the right edge whose submenu flips to the left of its item.
  auto w = std::make_unique<QWidget>();
  w->resize(520, 320);
  instance_->theme().attach(w.get());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  MenuContext context{MenuStyle::of(instance_->theme().toolkit()), &clock_};
  auto entry = [](const QString& text, bool dismiss = true) {
    auto b = std::make_shared<MenuEntryButton>();
    b->labelBuilder = [text](const MenuTextStyle&) { return new QLabel(text); };
    b->dismissOnClicked = dismiss;
    b->padding = QMarginsF(8, 0, 8, 0);
    return b;
  };
  auto sub = std::make_shared<MenuEntrySubMenu>();
  sub->label = "Display";
  sub->padding = QMarginsF(8, 0, 8, 0);
  sub->entries = {entry("Scale original"), entry("Scale adaptive"), std::make_shared<MenuEntryDivider>(),
                  entry("Show remote cursor")};
  auto sw = MenuEntrySwitch::create(
      "View only", []() -> QCoro::Task<bool> { co_return true; }, [](bool) -> QCoro::Task<void> { co_return; }, false,
      nullptr, QMarginsF(8, 0, 8, 0));
  MenuConfig config;
  config.dividerHeight = 12;
  auto* route = showMenu(w.get(), context.style,
                         buildMenuItems({entry("Connect"), entry("Transfer file"), std::make_shared<MenuEntryDivider>(),
                                         sw, sub},
                                        context, config),
                         {440, 40});
  auto* item = route->findChild<PopupSubMenuItem*>();
  ASSERT_NE(item, nullptr);
  clickAt(item, item->rect().center());
  ASSERT_TRUE(item->submenuOpen());
  const QRect itemRect(item->mapTo(route, QPoint(0, 0)), item->size());
  EXPECT_EQ(item->panel()->geometry().right() + 1, itemRect.left());  // flipped to the left
  QApplication::processEvents();
  save(w.get(), "menu_submenu_flipped.png");
}

}  // namespace
}  // namespace kestrine::ui::desktop
