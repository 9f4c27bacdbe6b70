// Stored overlay positions (text, adjustment into the window, the 500 ms debounced store), the drag
// clamp, the quality monitor's rows and the blockable middle layer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "common/widgets/overlay/draggable_position.h"
#include "common/widgets/overlay/mobile_actions.h"
#include "common/widgets/overlay/session_overlays.h"
#include "models/tab_controller.h"
#include "fake_timers.h"
#include "step_clock.h"

namespace kestrine::ui::overlay {
namespace {

using ui::testing::FakeTimers;

struct MemoryStore {
  std::map<QString, QString> options;
  QStringList writes;
  PositionStore store() {
    return {[this](const QString& k) { return options.contains(k) ? options.at(k) : QString(); },
            [this](const QString& k, const QString& v) {
              options[k] = v;
              writes << k + QLatin1Char('=') + v;
            }};
  }
};

TEST(OverlayPosition, StoredTextReadsBackOrIsUnset) {
  struct {
    const char* text;
    QPointF expected;
  } rows[] = {
      {"100.0,200.0", {100, 200}},     {"-3.5,7", {-3.5, 7}},          {" 12.25 , 8.0", {12.25, 8}},
      {"", kUnsetPosition},            {"1.0,2.0,3.0", kUnsetPosition}, {"100.0", kUnsetPosition},
      {"abc,200.0", kUnsetPosition},   {"100.0,", kUnsetPosition},     {"nan,1.0", kUnsetPosition},
      {"inf,1.0", kUnsetPosition},     {"1e3,2", {1000, 2}},
  };
  for (const auto& r : rows) EXPECT_EQ(parsePosition(QString::fromLatin1(r.text)), r.expected) << r.text;
  struct {
    QPointF p;
    const char* text;
  } out[] = {{{100, 200}, "100.0,200.0"}, {{0.5, -12}, "0.5,-12.0"}, {{33.333, 0}, "33.333,0.0"}};
  for (const auto& o : out) {
    EXPECT_EQ(positionText(o.p), QString::fromLatin1(o.text));
    EXPECT_EQ(parsePosition(positionText(o.p)), o.p);
  }
}

TEST(OverlayPosition, LoadingAPositionThatIsNotNumbersGivesTheUnsetMarker) {
  MemoryStore mem;
  mem.options["draggablePositionChat"] = "left,top";
  mem.options["draggablePositionMobile"] = "10.0,20.0";
  FakeTimers timers;
  DraggablePositions positions;
  positions.load(mem.store(), timers);
  EXPECT_TRUE(positions.chat.isInvalid());
  EXPECT_EQ(positions.mobile.pos(), QPointF(10, 20));
  EXPECT_TRUE(positions.iOS.isInvalid());
  EXPECT_TRUE(mem.writes.isEmpty());
}

TEST(OverlayPosition, MovesAreStored500msAfterTheLastOne) {
  MemoryStore mem;
  FakeTimers timers;
  DraggableKeyPosition chat(QStringLiteral("draggablePositionChat"));
  chat.load(mem.store(), timers);
  chat.update({100, 200});
  timers.advance(499);
  EXPECT_TRUE(mem.writes.isEmpty());
  timers.advance(1);
  EXPECT_EQ(mem.writes, QStringList{"draggablePositionChat=100.0,200.0"});
  // Two moves 300 ms apart: only the second is written, 500 ms after it.
  mem.writes.clear();
  chat.update({10, 20});
  timers.advance(300);
  chat.update({30, 40});
  timers.advance(499);
  EXPECT_TRUE(mem.writes.isEmpty());
  timers.advance(1);
  EXPECT_EQ(mem.writes, QStringList{"draggablePositionChat=30.0,40.0"});
  // A drag of many steps costs one write.
  mem.writes.clear();
  for (int i = 0; i < 200; ++i) {
    chat.update({double(i), 5});
    timers.advance(10);
  }
  timers.advance(1000);
  EXPECT_EQ(mem.writes, QStringList{"draggablePositionChat=199.0,5.0"});
  // The next window reads it back.
  DraggableKeyPosition next(QStringLiteral("draggablePositionChat"));
  next.load(mem.store(), timers);
  EXPECT_EQ(next.pos(), QPointF(199, 5));
}

TEST(OverlayPosition, TryAdjustPullsThePlaceIntoTheWindow) {
  struct {
    const char* what;
    QPointF from;
    double w, h, scale;
    QSizeF window;
    QPointF expected;
  } rows[] = {
      {"28 pixels kept free at the bottom", {10, 560}, 200, 45, 1, {800, 600}, {10, 527}},
      {"past the right edge", {700, 10}, 200, 45, 1, {800, 600}, {600, 10}},
      {"scaled size", {700, 500}, 200, 45, 2, {800, 600}, {400, 482}},
      {"wider than the window ends at 0", {50, 10}, 900, 45, 1, {800, 600}, {0, 10}},
      {"taller than the window ends at 0", {10, 10}, 200, 700, 1, {800, 600}, {10, 0}},
      {"negative", {-20, -5}, 200, 45, 1, {800, 600}, {0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    MemoryStore mem;
    FakeTimers timers;
    DraggableKeyPosition p(QStringLiteral("k"));
    p.load(mem.store(), timers);
    p.update(r.from);
    timers.advance(500);
    mem.writes.clear();
    p.tryAdjust(r.w, r.h, r.scale, r.window);
    EXPECT_EQ(p.pos(), r.expected);
    timers.advance(500);
    EXPECT_EQ(mem.writes, QStringList{"k=" + positionText(r.expected)});
  }
}

TEST(OverlayPosition, TryAdjustWithoutChangeStoresNothing) {
  MemoryStore mem;
  FakeTimers timers;
  DraggableKeyPosition p(QStringLiteral("k"));
  p.load(mem.store(), timers);
  p.update({10, 10});
  timers.advance(500);
  mem.writes.clear();
  const int starts = timers.starts;
  p.tryAdjust(200, 45, 1, {800, 600});
  timers.advance(1000);
  EXPECT_TRUE(mem.writes.isEmpty());
  EXPECT_EQ(timers.starts, starts);
}

TEST(OverlayPosition, DraggingClampsWithoutTheBottomMargin) {
  const QSizeF chat(250, 350), window(800, 600);
  struct {
    QPointF pos, delta, expected;
  } rows[] = {
      {{100, 100}, {50, 20}, {150, 120}},
      {{100, 200}, {0, 400}, {100, 250}},     // past the bottom: window height - 350
      {{500, 100}, {200, 0}, {550, 100}},     // past the right
      {{10, 10}, {-50, -50}, {0, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(draggedPosition(r.pos, r.delta, chat, window), r.expected);
}

TEST(QualityMonitor, RowsAndTheDelayRule) {
  model::QualityMonitorData d;
  d.speed = QStringLiteral("1.2MB/s");
  d.delay = QStringLiteral("35");
  auto rows = qualityRows(d);
  ASSERT_EQ(rows.size(), 6u);
  QStringList labels, values;
  for (const auto& r : rows) {
    labels << r.label;
    values << r.value;
  }
  EXPECT_EQ(labels, (QStringList{"Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma"}));
  EXPECT_EQ(values, (QStringList{"1.2MB/s", "-", "0ms", "-kb", "-", "-"}));
  EXPECT_EQ(rows[2].rightColor, QColor(Qt::green));
  EXPECT_FALSE(rows[0].rightColor);
  struct {
    std::optional<QString> fps, delay;
    const char* expected;
  } delays[] = {
      {QStringLiteral("30"), QStringLiteral("35"), "35"},  {QStringLiteral("0 0"), QStringLiteral("35"), "0"},
      {QStringLiteral("00"), QStringLiteral("12"), "0"},   {QStringLiteral("30"), std::nullopt, "-"},
      {std::nullopt, std::nullopt, "-"},                   {QStringLiteral("10 fps"), QStringLiteral("7"), "7"},
  };
  for (const auto& r : delays) {
    model::QualityMonitorData q;
    q.fps = r.fps;
    q.delay = r.delay;
    EXPECT_EQ(qualityDelayText(q), QString::fromLatin1(r.expected)) << r.fps.value_or("none").toStdString();
  }
}

TEST(QualityMonitor, ShowsOnlyWhileTheModelSaysSo) {
  model::QualityMonitorModel m{QPointer<model::FFI>()};
  QWidget page;
  page.resize(400, 300);
  QualityMonitorView view(m, &page);
  page.show();
  EXPECT_FALSE(view.isVisible());
  EXPECT_TRUE(view.findChildren<QLabel*>().isEmpty());
}

TEST(BlockableOverlay, MiddleLayerCatchesPressesOnlyWhileBlocked) {
  BlockableOverlayState state;
  QList<bool> heard;
  state.addMiddleBlockedListener([&](bool v) { heard << v; });
  state.setMiddleBlocked(false);
  EXPECT_TRUE(heard.isEmpty()) << "an unchanged value notifies no one";
  state.setMiddleBlocked(true);
  state.setMiddleBlocked(true);
  EXPECT_EQ(heard, QList<bool>{true});

  QWidget page;
  page.resize(300, 200);
  int canvasPresses = 0;
  class Canvas : public QWidget {
   public:
    using QWidget::QWidget;
    int* presses = nullptr;
    void mousePressEvent(QMouseEvent*) override { ++*presses; }
  };
  auto* canvas = new Canvas(&page);
  canvas->presses = &canvasPresses;
  canvas->setGeometry(page.rect());
  auto* middle = new MiddleLayer(state, &page);
  middle->setGeometry(page.rect());
  int clicks = 0;
  state.middleBlockedClick = [&] {
    ++clicks;
    state.setMiddleBlocked(false);
  };
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTest::mouseClick(page.childAt(50, 50), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(canvasPresses, 0);
  EXPECT_EQ(heard, (QList<bool>{true, false}));
  // Unblocked, presses reach the canvas.
  EXPECT_EQ(page.childAt(50, 50), canvas);
  QTest::mouseClick(page.childAt(50, 50), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(canvasPresses, 1);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace kestrine::ui::overlay

namespace kestrine::ui::overlay {
namespace {

TEST(MobileActions, ScaleAndFirstPlace) {
  EXPECT_DOUBLE_EQ(mobileActionsScale(1.0), 2.0);
  EXPECT_DOUBLE_EQ(mobileActionsScale(0.3), 0.85);
  MemoryStore mem;
  FakeTimers timers;
  DraggableKeyPosition p(QStringLiteral("draggablePositionMobile"));
  p.load(mem.store(), timers);
  placeMobileActions(p, 1.0, {800, 600});
  EXPECT_EQ(p.pos(), QPointF(300, 475));
  // A stored place is kept inside with the scaled size and the bottom margin.
  p.update({700, 590});
  placeMobileActions(p, 2.0, {800, 600});
  EXPECT_EQ(p.pos(), QPointF(400, 600 - 28 - 90));
}

TEST(MobileActions, ButtonsRunTheirActionsAndTheBarDrags) {
  MemoryStore mem;
  FakeTimers timers;
  DraggableKeyPosition p(QStringLiteral("draggablePositionMobile"));
  p.load(mem.store(), timers);
  p.update({100, 100});
  QWidget page;
  page.resize(800, 600);
  QStringList pressed;
  auto* bar = new DraggableMobileActions(1.0, p,
                                         {[&] { pressed << "back"; }, [&] { pressed << "home"; },
                                          [&] { pressed << "recent"; }, [&] { pressed << "hide"; }},
                                         &page);
  page.show();
  EXPECT_EQ(bar->size(), QSize(200, 45));
  EXPECT_EQ(bar->pos(), QPoint(100, 100));
  for (const char* name : {"back", "home", "recent", "hide"}) {
    auto* b = bar->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }
  EXPECT_EQ(pressed, (QStringList{"back", "home", "recent", "hide"}));
  bar->pan({1000, 20});
  EXPECT_EQ(bar->pos(), QPoint(600, 120));
  timers.advance(500);
  EXPECT_EQ(mem.writes.last(), "draggablePositionMobile=600.0,120.0");
}

}  // namespace
}  // namespace kestrine::ui::overlay

namespace kestrine::ui::overlay {
namespace {

TEST(RelativeMouseHint, FollowsTheSelectedRemoteTabAndTheMap) {
  utils::testing::StepClock clock;
  desktop::DesktopTabController tabs(desktop::DesktopTabType::remoteScreen, clock);
  QWidget remotePage, otherPage;
  QWidget bar;
  std::map<QString, bool> relative;
  RelativeMouseModeHint::Sources s;
  s.isRemotePage = [&](QWidget* page) { return page == &remotePage; };
  s.relativeModeOf = [&](const QString& id) { return relative.contains(id) && relative.at(id); };
  s.translate = [](const QString& key) { return key == "rel-mouse-exit-{Cmd+G}-tip" ? QString("Press Cmd+G") : key; };
  auto* hint = new RelativeMouseModeHint(tabs, s, &bar);
  bar.show();
  EXPECT_FALSE(hint->isVisible()) << "no tabs";
  desktop::TabInfo a;
  a.key = "111";
  a.page = &remotePage;
  tabs.add(a);
  desktop::TabInfo b;
  b.key = "222";
  b.page = &otherPage;
  tabs.add(b);
  relative = {{"111", true}, {"222", true}};
  tabs.jumpTo(0);
  hint->refresh();
  EXPECT_TRUE(hint->isVisible());
  bool texted = false;
  for (QLabel* l : hint->findChildren<QLabel*>()) texted |= l->text() == "Press Cmd+G";
  EXPECT_TRUE(texted);
  tabs.jumpTo(1);
  EXPECT_FALSE(hint->isVisible()) << "not a remote page";
  tabs.jumpTo(0);
  EXPECT_TRUE(hint->isVisible());
  relative["111"] = false;
  hint->refresh();
  EXPECT_FALSE(hint->isVisible()) << "left relative mouse mode";
}

}  // namespace
}  // namespace kestrine::ui::overlay
