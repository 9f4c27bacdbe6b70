// Menus drawn from entry records: picking a closing entry runs the dismiss hook before the entry's
// action; disabled entries and radios that keep the menu open run neither; pointer moves over a
// menu reach the pointer hook; a rebuilding menu asks for its entries on every opening.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QActionGroup>
#include <QTest>
#include <QWidgetAction>

#include "common/widgets/toolbar/menu_renderer.h"

namespace kestrine::ui::toolbar {
namespace {

class MenuRendererTest : public ::testing::Test {
 protected:
  MenuHooks hooks() {
    return {[this] { log << "dismiss"; }, [this](QPointF p) { pointer = p; }};
  }
  void open(QMenu& menu) {
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  }
  static QAction* action(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  static void pick(QMenu& menu, QAction* a) {
    ASSERT_NE(a, nullptr);
    const QPoint at = menu.actionGeometry(a).center();
    QTest::mouseMove(&menu, at);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, at);
  }

  QStringList log;
  std::optional<QPointF> pointer;
};

TEST_F(MenuRendererTest, ClosingEntriesDismissFirstThenAct) {
  struct Row {
    const char* what;
    MenuEntry entry;
    const char* label;
    QStringList expected;
  };
  std::vector<Row> rows;
  rows.push_back({"action", TTextMenu{"Lock", [this] { log << "lock"; }}, "Lock", {"dismiss", "lock"}});
  rows.push_back({"toggle", TToggleMenu{"Mute", true, [this](bool v) { log << QStringLiteral("mute:%1").arg(v); }},
                  "Mute", {"dismiss", "mute:0"}});
  rows.push_back({"closing radio",
                  TRadioMenu{"Best", "best", "balanced", [this](const QString& v) { log << "radio:" + v; }, true},
                  "Best", {"dismiss", "radio:best"}});
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    log.clear();
    QMenu menu;
    renderMenu(menu, {r.entry, TDivider{}, TTextMenu{"Other", [] {}}}, hooks());
    open(menu);
    pick(menu, action(menu, QString::fromLatin1(r.label)));
    EXPECT_EQ(log, r.expected);
    EXPECT_FALSE(menu.isVisible());
  }
}

TEST_F(MenuRendererTest, DisabledEntriesNeitherCloseNorDismiss) {
  QMenu menu;
  renderMenu(menu,
             {TTextMenu{"Restart", {}}, TToggleMenu{"Mute", false, {}},
              TRadioMenu{"Best", "best", "best", {}, true}},
             hooks());
  open(menu);
  for (const char* label : {"Restart", "Mute", "Best"}) {
    QAction* a = action(menu, QString::fromLatin1(label));
    ASSERT_NE(a, nullptr) << label;
    EXPECT_FALSE(a->isEnabled()) << label;
    pick(menu, a);
    EXPECT_TRUE(menu.isVisible()) << label;
  }
  EXPECT_TRUE(log.isEmpty());
  EXPECT_TRUE(action(menu, "Best")->isChecked());
  EXPECT_FALSE(action(menu, "Mute")->isChecked());
}

TEST_F(MenuRendererTest, RadioThatKeepsTheMenuOpenSendsNoDismiss) {
  QMenu menu;
  const auto choose = [this](const QString& v) { log << "radio:" + v; };
  renderMenu(menu,
             {TRadioMenu{"Left", "left", "right", choose, false}, TRadioMenu{"Right", "right", "right", choose, false}},
             hooks());
  open(menu);
  EXPECT_FALSE(action(menu, "Left")->isChecked());
  EXPECT_TRUE(action(menu, "Right")->isChecked());
  pick(menu, action(menu, "Left"));
  EXPECT_EQ(log, QStringList{"radio:left"});
  EXPECT_TRUE(menu.isVisible());
  EXPECT_TRUE(action(menu, "Left")->isChecked());
  EXPECT_FALSE(action(menu, "Right")->isChecked());
  // From the keyboard as well.
  menu.setActiveAction(action(menu, "Right"));
  QTest::keyClick(&menu, Qt::Key_Return);
  EXPECT_EQ(log, (QStringList{"radio:left", "radio:right"}));
  EXPECT_TRUE(menu.isVisible());
  EXPECT_TRUE(action(menu, "Right")->isChecked());
}

// A view style and a scroll style in one menu: each section keeps its own choice, and in a section
// the radios that keep the menu open and those that close it are one choice, drawn alike.
TEST_F(MenuRendererTest, RadioSectionsSplitByADividerAreSeparateChoices) {
  QMenu menu;
  const auto choose = [this](const QString& v) { log << "radio:" + v; };
  renderMenu(menu,
             {TRadioMenu{"Original", "original", "original", choose, true},
              TRadioMenu{"Custom", "custom", "original", choose, false},
              TRadioMenu{"Stretch", "stretch", "original", choose, true}, TDivider{},
              TRadioMenu{"Scroll auto", "scrollauto", "scrollauto", choose, true},
              TRadioMenu{"Scroll bar", "scrollbar", "scrollauto", choose, true},
              TRadioMenu{"Scroll edge", "edge", "scrollauto", choose, false}},
             hooks());
  EXPECT_TRUE(action(menu, "Original")->isChecked());
  EXPECT_TRUE(action(menu, "Scroll auto")->isChecked());
  EXPECT_FALSE(action(menu, "Stretch")->isChecked());
  for (const char* label : {"Original", "Custom", "Stretch", "Scroll auto", "Scroll bar", "Scroll edge"}) {
    QAction* a = action(menu, QString::fromLatin1(label));
    ASSERT_NE(a, nullptr) << label;
    EXPECT_TRUE(a->isCheckable()) << label;
    ASSERT_NE(a->actionGroup(), nullptr) << label;
    EXPECT_TRUE(a->actionGroup()->isExclusive()) << label;
  }
  EXPECT_TRUE(menu.findChildren<QWidgetAction*>().isEmpty()) << "no row drawn by a widget of its own";
  open(menu);
  pick(menu, action(menu, "Scroll edge"));
  EXPECT_EQ(log, QStringList{"radio:edge"});
  EXPECT_TRUE(action(menu, "Scroll edge")->isChecked());
  EXPECT_FALSE(action(menu, "Scroll auto")->isChecked());
  EXPECT_TRUE(action(menu, "Original")->isChecked()) << "the other section keeps its choice";
  pick(menu, action(menu, "Custom"));
  EXPECT_TRUE(action(menu, "Custom")->isChecked());
  EXPECT_FALSE(action(menu, "Original")->isChecked()) << "one choice in the section";
  EXPECT_TRUE(action(menu, "Scroll edge")->isChecked());
  EXPECT_TRUE(menu.isVisible());
}

// An entry that rebuilds its open menu (the custom scale) does so while the menu handles its click.
TEST_F(MenuRendererTest, ARadioThatRebuildsItsMenuKeepsItOpen) {
  RebuildingMenu* menu = nullptr;
  QString group = QStringLiteral("original");
  int builds = 0;
  RebuildingMenu m(
      [&](const std::function<void()>&) {
        ++builds;
        return MenuEntries{TRadioMenu{"Original", "original", group, [&](const QString& v) { group = v; }, true},
                           TRadioMenu{"Custom", "custom", group,
                                      [&](const QString& v) {
                                        group = v;
                                        menu->rebuild();
                                      },
                                      false}};
      },
      hooks());
  menu = &m;
  open(m);
  const int before = builds;
  pick(m, action(m, "Custom"));
  EXPECT_EQ(builds, before + 1);
  EXPECT_TRUE(m.isVisible());
  EXPECT_TRUE(action(m, "Custom")->isChecked());
  EXPECT_FALSE(action(m, "Original")->isChecked());
  QCoreApplication::processEvents();  // the old filter goes
  pick(m, action(m, "Original"));
  EXPECT_EQ(group, "original");
  EXPECT_FALSE(m.isVisible());
}

TEST_F(MenuRendererTest, LongRadioLabelsAreCut) {
  QMenu menu;
  const QString name(200, QLatin1Char('m'));
  renderMenu(menu, {TRadioMenu{name, name, QString(), [](const QString&) {}, true, 250}}, hooks());
  const QString shown = menu.actions().value(0)->text();
  EXPECT_LT(shown.size(), name.size());
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(QFontMetrics(menu.font()).horizontalAdvance(shown), 250);
}

TEST_F(MenuRendererTest, PointerMovesReachTheHookAndSubmenusFollowTheRule) {
  QMenu menu;
  renderMenu(menu,
             {TSubmenu{"More", {TTextMenu{"Inner", [this] { log << "inner"; }}}},
              TTextMenu{"Outer", [this] { log << "outer"; }}},
             hooks());
  open(menu);
  const QPoint at = menu.actionGeometry(action(menu, "Outer")).center();
  QTest::mouseMove(&menu, at);
  // Synthesised moves may not reach the filter on every platform; send one directly too.
  QMouseEvent move(QEvent::MouseMove, QPointF(at), menu.mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&menu, &move);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(*pointer, menu.mapToGlobal(QPointF(at)));
  QMenu* sub = action(menu, "More")->menu();
  ASSERT_NE(sub, nullptr);
  sub->popup(QPoint(300, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
  pick(*sub, action(*sub, "Inner"));
  EXPECT_EQ(log, (QStringList{"dismiss", "inner"}));
}

TEST_F(MenuRendererTest, RebuildingMenuAsksForEntriesOnEveryOpening) {
  int builds = 0;
  bool on = false;
  RebuildingMenu menu(
      [&](const std::function<void()>&) {
        ++builds;
        return MenuEntries{TToggleMenu{"Flag", on, [&](bool v) { on = v; }}};
      },
      hooks());
  for (int round = 1; round <= 3; ++round) {
    open(menu);
    EXPECT_EQ(builds, round);
    QAction* flag = action(menu, "Flag");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->isChecked(), round % 2 == 0) << "the entry shows the state at opening";
    pick(menu, flag);
    EXPECT_FALSE(menu.isVisible());
  }
  EXPECT_TRUE(on);
}

}  // namespace
}  // namespace kestrine::ui::toolbar
