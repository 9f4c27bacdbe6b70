// The toolbar's display controls over sessions of the stand-in core: the cycle, the thumbnail of all
// displays, which display buttons a peer gets, what a press does, and the menu's forms.
#include <QCheckBox>
#include <QFrame>
#include <QTest>

#include <cmath>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "desktop/widgets/remote_toolbar/monitor_menu.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "session_picture_fixture.h"
#include "toolbar_menu_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace toolbar::menu_testing;
using kestrine::ui::testing::hook;
using model::Display;
using ui::testing::LogCapture;

// ---- the cycle and the thumbnail ------------------------------------------------------------------

TEST(MonitorCycleMaths, LabelTooltipAndNextTarget) {
  struct Row {
    int total, current;
    const char* label;
    const char* tooltip;
    std::optional<int> next;
  };
  const Row rows[] = {
      {1, 0, "1", "Switch display (1/1)", std::nullopt},
      {0, 0, "*", "Switch display (*/0)", std::nullopt},
      {3, -1, "*", "Switch display (*/3)", 0},
      {3, 2, "3", "Switch display (3/3)", 0},
      {3, 0, "1", "Switch display (1/3)", 1},
      {3, 4, "*", "Switch display (*/3)", 0},  // out of range: from the start
      {2, 1, "2", "Switch display (2/2)", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.total) + " from " + std::to_string(row.current));
    const MonitorCycle cycle{row.total, row.current};
    EXPECT_EQ(cycle.label(), QString::fromLatin1(row.label));
    EXPECT_EQ(cycle.tooltip([](const QString& t) { return t; }), QString::fromLatin1(row.tooltip));
    EXPECT_EQ(cycle.nextTarget(), row.next);
  }
}

TEST(DisplaysThumbnailGeometry, LogicalSizesScaledInto32PixelsWithAMarginOf4) {
  // 3840 x 2160 at scale 2 is drawn like 1920 x 1080 at scale 1; positions keep their pixels.
  const QList<Display> mixed{Display{0, 0, 3840, 2160, false, -1, -1, 2.0}, Display{1920, 0, 1920, 1080}};
  const auto t = displaysThumbnail(mixed, QRectF(0, 0, 3840, 1080), 1);
  ASSERT_TRUE(t.has_value());
  const double k = 32.0 / 1080 * 0.75;
  ASSERT_EQ(t->boxes.size(), 2);
  EXPECT_EQ(t->boxes[0].rect.size(), t->boxes[1].rect.size());
  EXPECT_NEAR(t->boxes[0].rect.left(), 4, 1e-9);
  EXPECT_NEAR(t->boxes[0].rect.top(), 4, 1e-9);
  EXPECT_NEAR(t->boxes[0].rect.height(), 24, 1e-9);
  EXPECT_NEAR(t->boxes[1].rect.left(), 1920 * k + 4, 1e-9);
  EXPECT_NEAR(t->size.width(), 3840 * k + 8, 1e-9);
  EXPECT_NEAR(t->size.height(), 32, 1e-9);
  EXPECT_FALSE(t->boxes[0].current);
  EXPECT_TRUE(t->boxes[1].current);
  EXPECT_EQ(t->boxes[1].number, 2);

  struct Row {
    const char* name;
    Display display;
    QRectF bounds;
    double width;  // of the one box, in the display's logical pixels
  };
  const Row rows[] = {
      {"a scale below 1 counts as 1", Display{0, 0, 1000, 500, false, -1, -1, 0.5}, QRectF(0, 0, 1000, 500), 1000},
      {"logical sizes drop their fraction", Display{0, 0, 1001, 500, false, -1, -1, 2.0}, QRectF(0, 0, 500, 250), 500},
      {"an offset rectangle starts at its own corner", Display{-1280, -200, 1280, 720}, QRectF(-1280, -200, 1280, 720), 1280},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto one = displaysThumbnail({row.display}, row.bounds, 0);
    ASSERT_TRUE(one.has_value());
    const double kk = 32.0 / row.bounds.height() * 0.75;
    EXPECT_NEAR(one->boxes[0].rect.width(), row.width * kk, 1e-9);
    EXPECT_NEAR(one->boxes[0].rect.left(), 4, 1e-9);
    EXPECT_NEAR(one->boxes[0].rect.top(), 4, 1e-9);
  }
}

TEST(DisplaysThumbnailGeometry, NothingWithoutABoundingRectangleOrItsHeight) {
  const QList<Display> flat{Display{0, 0, 1920, 0}};
  EXPECT_FALSE(displaysThumbnail(flat, QRectF(0, 0, 1920, 0), 0).has_value());
  EXPECT_FALSE(displaysThumbnail(flat, std::nullopt, 0).has_value());
  EXPECT_FALSE(displaysThumbnail({}, QRectF(0, 0, 1920, -5), 0).has_value());
}

TEST(DisplaysThumbnailGeometry, TheCurrentBoxIsFilledWithTheActiveColour) {
  const QList<Display> three{Display{0, 0, 1920, 1080}, Display{1920, 0, 1920, 1080}, Display{3840, 0, 1920, 1080}};
  const auto t = displaysThumbnail(three, QRectF(0, 0, 5760, 1080), 2);
  ASSERT_TRUE(t.has_value());
  const QImage image = paintDisplaysThumbnail(*t, toolbar_theme::blue);
  EXPECT_EQ(image.height(), 32);
  EXPECT_EQ(image.width(), static_cast<int>(std::ceil(t->size.width())));
  const auto inside = [&](int i) {
    const QRectF r = t->boxes[i].rect;
    return image.pixelColor(static_cast<int>(r.left()) + 2, static_cast<int>(r.top()) + 2);
  };
  EXPECT_EQ(inside(2), toolbar_theme::blue);
  EXPECT_EQ(inside(0), QColor(Qt::white));
  EXPECT_EQ(inside(1), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "the margin stays clear";
}

// ---- buttons and presses over a session -----------------------------------------------------------

class MonitorMenuTest : public ToolbarMenuTest {
 protected:
  void TearDown() override {
    (void)await(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
    for (const char* key : {"allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"})
      (void)await(core().mainSetLocalOption(QString::fromLatin1(key), QString()));
    ToolbarMenuTest::TearDown();
  }
  void setDisplays(FFI& b, int count, int current, bool multiUi) {
    QList<Display> displays;
    for (int i = 0; i < count; ++i) displays << Display{double(i) * 1920, 0, 1920, 1080};
    initSharedStates(states(), b.id);
    b.ffiModel().pi().setDisplays(displays);
    b.ffiModel().pi().currentDisplay = current;
    b.ffiModel().pi().isSupportMultiUiSession = multiUi;
    CurrentDisplayState::find(states(), b.id)->set(current);
  }
  QList<QJsonArray> switches(qsizetype from) {
    drainEvents();
    QList<QJsonArray> out;
    for (const QJsonObject& l : newCalls().mid(from))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_switch_display"))
        out << l.value(QStringLiteral("args")).toObject().value(QStringLiteral("value")).toArray();
    return out;
  }
};

TEST_F(MonitorMenuTest, ButtonsFollowThePeersDisplaysAndMultiSessionSupport) {
  struct Row {
    const char* name;
    int count;
    bool multiUi, onToolbar;
    QList<int> indices;
    QStringList tooltips;
  };
  const Row rows[] = {
      {"three displays in the submenu", 3, true, false, {0, 1, 2, -1}, {"Monitor #1", "Monitor #2", "Monitor #3", "All monitors"}},
      {"on the toolbar: no tooltips", 3, true, true, {0, 1, 2, -1}, {"", "", "", ""}},
      {"no multi-session support: no all-monitors button", 3, false, false, {0, 1, 2}, {"Monitor #1", "Monitor #2", "Monitor #3"}},
      {"one display: no all-monitors button", 1, true, false, {0}, {"Monitor #1"}},
  };
  FFI& b = session({"Windows", "1.4.8"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setDisplays(b, row.count, 0, row.multiUi);
    QList<int> indices;
    QStringList tooltips;
    int current = 0;
    for (const MonitorButtonEntry& s : monitorButtons(b, kPeer, row.onToolbar)) {
      indices << s.index;
      tooltips << s.tooltip;
      current += s.current ? 1 : 0;
    }
    EXPECT_EQ(indices, row.indices);
    EXPECT_EQ(tooltips, row.tooltips);
    EXPECT_EQ(current, 1) << "only the display shown is marked";
  }
}

TEST_F(MonitorMenuTest, APressSwitchesMovingThePointerOnlyFromTheSubmenu) {
  FFI& b = started({"Windows", "1.4.8"});
  struct Row {
    const char* name;
    int current, pressed;
    bool onToolbar;
    bool dismissed;
    QList<QJsonArray> sent;
    bool follows;  // the session's model shows the pressed display once the core switched
  };
  const Row rows[] = {
      {"the shown display from the submenu: only the dismiss", 1, 1, false, true, {}, false},
      {"the shown display on the toolbar: nothing", 1, 1, true, false, {}, false},
      {"another display from the submenu", 0, 2, false, true, {QJsonArray{2}}, true},
      {"another display on the toolbar", 0, 1, true, false, {QJsonArray{1}}, true},
      {"all displays", 0, -1, false, true, {QJsonArray{0, 1, 2}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setDisplays(b, 3, row.current, true);
    const qsizetype from = newCalls().size();
    bool dismissed = false;
    pressMonitorButton(b, kPeer, row.pressed, row.onToolbar, 0, [&] { dismissed = true; });
    if (row.follows) { EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().currentDisplay == row.pressed; })); }
    EXPECT_EQ(dismissed, row.dismissed);
    EXPECT_EQ(switches(from), row.sent);
  }
}

TEST_F(MonitorMenuTest, TheCycleStepsOnWithoutMovingThePointer) {
  FFI& b = started({"Windows", "1.4.8"});
  struct Row {
    int count, current;
    QList<QJsonArray> sent;
  };
  const Row rows[] = {{3, -1, {QJsonArray{0}}}, {3, 2, {QJsonArray{0}}}, {3, 0, {QJsonArray{1}}}, {1, 0, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " from " + std::to_string(row.current));
    setDisplays(b, row.count, row.current, true);
    const qsizetype from = newCalls().size();
    stepToNextMonitor(b, kPeer, 0);
    if (!row.sent.isEmpty()) {
      const int next = row.sent.first().at(0).toInt();
      EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().currentDisplay == next; })) << "the model follows";
    }
    EXPECT_EQ(switches(from), row.sent);
  }
}

TEST_F(MonitorMenuTest, TheMenuTakesTheFormOfTheOptionAndHidesWithOneDisplay) {
  FFI& b = started({"Windows", "1.4.8"});
  setDisplays(b, 3, 0, true);
  {
    QWidget host;
    MonitorMenu& menu = *new MonitorMenu(b, kPeer, ToolbarEdge::top, nullptr, &host);
    EXPECT_FALSE(menu.isHidden());
    ASSERT_NE(menu.submenu(), nullptr) << "the submenu by default";
    auto* content = menu.submenu()->findChild<QWidget*>(QStringLiteral("monitorSubmenu"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->findChildren<IconMenuButton*>().size(), 4);
    EXPECT_NE(content->findChild<QFrame*>(QStringLiteral("monitorDivider")), nullptr);
    auto* box = content->findChild<QCheckBox*>(QStringLiteral("individualWindows"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    ASSERT_TRUE(processUntil([&] {
      return core().sessionGetDisplaysAsIndividualWindows(b.sessionId).value_or(QString()) == QLatin1String("Y");
    }));
    box->setChecked(false);
    ASSERT_TRUE(processUntil([&] {
      return core().sessionGetDisplaysAsIndividualWindows(b.sessionId).value_or(QString()) == QLatin1String("N");
    }));
    auto* button = menu.findChild<IconMenuButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->look().tooltip, QStringLiteral("Select Monitor"));
    EXPECT_GT(button->width(), button->height() - 2 * button->look().vMargin) << "as wide as the thumbnail";
  }
  {
    // Turned upright on the left edge.
    QWidget host;
    MonitorMenu& menu = *new MonitorMenu(b, kPeer, ToolbarEdge::left, nullptr, &host);
    auto* button = menu.findChild<IconMenuButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_GT(button->button()->height(), button->button()->width());
  }
  setDisplays(b, 3, 0, false);
  {
    QWidget host;
    MonitorMenu& menu = *new MonitorMenu(b, kPeer, ToolbarEdge::top, nullptr, &host);
    auto* content = menu.submenu()->findChild<QWidget*>(QStringLiteral("monitorSubmenu"));
    EXPECT_EQ(content->findChildren<IconMenuButton*>().size(), 3);
    EXPECT_EQ(content->findChild<QFrame*>(QStringLiteral("monitorDivider")), nullptr);
    EXPECT_EQ(content->findChild<QCheckBox*>(), nullptr);
  }
  ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y"))).done);
  setDisplays(b, 3, 0, true);
  {
    QWidget host;
    MonitorMenu& menu = *new MonitorMenu(b, kPeer, ToolbarEdge::top, nullptr, &host);
    EXPECT_EQ(menu.submenu(), nullptr) << "a row on the toolbar";
    const auto buttons = menu.findChildren<IconMenuButton*>();
    ASSERT_EQ(buttons.size(), 4);
    for (IconMenuButton* button : buttons) EXPECT_TRUE(button->look().tooltip.isEmpty());
    // The row reacts to the displays: one left hides it.
    setDisplays(b, 1, 0, true);
    b.ffiModel().pi().displaysCount.set(1);
    EXPECT_TRUE(menu.isHidden());
  }
}

TEST_F(MonitorMenuTest, DisplaysWithoutHeightGetNoThumbnail) {
  FFI& b = started({"Windows", "1.4.8"});
  initSharedStates(states(), b.id);
  b.ffiModel().pi().setDisplays({Display{0, 0, 1920, 0}, Display{1920, 0, 1280, 0}});
  b.ffiModel().pi().isSupportMultiUiSession = true;
  for (const char* row : {"", "Y"}) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString::fromLatin1(row))).done);
    QWidget host;
    auto& menu = *new MonitorMenu(b, kPeer, ToolbarEdge::left, nullptr, &host);
    const auto buttons = menu.findChildren<IconMenuButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    int plain = 0;
    for (IconMenuButton* button : buttons) {
      if (!button->look().pixmap.isNull()) continue;
      ++plain;
      EXPECT_EQ(button->look().asset, QStringLiteral("assets/screen.svg")) << "the plain icon stands in";
    }
    EXPECT_GE(plain, 1) << "the thumbnail's place (submenu button or all-monitors button)";
  }
}

TEST_F(MonitorMenuTest, SwitchButtonsNeedTheirOptionsAndTwoDisplays) {
  FFI& b = started({"Windows", "1.4.8"});
  struct Row {
    const char* main;
    const char* min;
    int count;
    bool mainShown, minShown;
  };
  const Row rows[] = {
      {"Y", "Y", 3, true, true},
      {"", "Y", 3, false, false},  // the handle's button is a sub-option of the toolbar's
      {"Y", "", 3, true, false},
      {"Y", "Y", 1, false, false},
      {"y", "Y", 3, false, false},  // only "Y" counts
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.main) + "/" + row.min + " " + std::to_string(row.count));
    ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar"), QString::fromLatin1(row.main))).done);
    ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar"), QString::fromLatin1(row.min))).done);
    setDisplays(b, row.count, -1, true);
    QWidget host;
    auto& main = *new MonitorSwitchButton(b, kPeer, false, nullptr, &host);
    auto& min = *new MonitorSwitchButton(b, kPeer, true, nullptr, &host);
    EXPECT_EQ(!main.isHidden(), row.mainShown);
    EXPECT_EQ(!min.isHidden(), row.minShown);
    if (row.mainShown) {
      ASSERT_NE(main.button(), nullptr);
      EXPECT_EQ(static_cast<IconMenuButton*>(main.button())->look().tooltip, QStringLiteral("Switch display (*/3)"));
    }
  }
}

// ---- under a real X server ------------------------------------------------------------------------

class MonitorMenuPicture : public testing::SessionPictureTest {
 protected:
  void SetUp() override {
    SessionPictureTest::SetUp();
    ASSERT_TRUE(await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y")).done);
  }
  void TearDown() override {
    if (instance_) (void)await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", ""));
    SessionPictureTest::TearDown();
  }
};

TEST_F(MonitorMenuPicture, ThreeDisplaySubmenuWithTheToolbarDockedLeft) {
  ToolbarState state(core());
  FFI& b = startSession();
  initSharedStates(states(), kPeer);
  b.ffiModel().pi().setDisplays({Display{0, 0, 1920, 1080}, Display{1920, 0, 3840, 2160, false, -1, -1, 2.0},
                                 Display{3840, 0, 1280, 1024}});
  b.ffiModel().pi().isSupportMultiUiSession = true;
  b.ffiModel().pi().currentDisplay = 1;
  CurrentDisplayState::find(states(), kPeer)->set(1);
  core().sessionPeerOption(b.sessionId, "remote-menubar-edge", "left");
  core().sessionPeerOption(b.sessionId, "remote-menubar-frac", "0.2");

  SessionLayers* l = &showPage(b, state, [&b](SessionLayersContext& c) {
    c.menus.monitor = [&b](QWidget* parent) -> QWidget* {
      return new MonitorMenu(b, kPeer, ToolbarEdge::top, nullptr, parent);
    };
  });
  ASSERT_TRUE(processUntil([&] { return l->toolbar()->dock().edge() == ToolbarEdge::left; }));
  auto* menu = l->toolbar()->findChild<MonitorMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(processUntil([&] { return menu->edge() == ToolbarEdge::left && menu->submenu() != nullptr; }));
  QTest::qWait(150);
  menu->openSubmenu();
  QMenu* popup = menu->submenu();
  ASSERT_TRUE(processUntil([&] { return popup->isVisible(); }));
  QTest::qWait(200);
  QRect inShot;
  (void)shootWithPopup("monitor_menu_left.png", popup, &inShot);

  // The toolbar stands on the left edge, the thumbnail button upright, the submenu beside it.
  const QRect bar = l->toolbar()->geometry();
  EXPECT_EQ(bar.left(), 0);
  EXPECT_GT(bar.height(), bar.width());
  auto* thumb = menu->findChild<IconMenuButton*>();
  ASSERT_NE(thumb, nullptr);
  EXPECT_GT(thumb->button()->height(), thumb->button()->width());
  EXPECT_GE(popup->geometry().left(), thumb->button()->mapToGlobal(QPoint(thumb->button()->width(), 0)).x() - 1);
  auto* content = popup->findChild<QWidget*>(QStringLiteral("monitorSubmenu"));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->findChildren<IconMenuButton*>().size(), 4);
  EXPECT_TRUE(content->isVisible());
  popup->close();
}

}  // namespace
}  // namespace kestrine::ui::desktop
