#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

#include "common/widgets/material_mod_popup_menu.h"
#include "common/widgets/popup_menu.h"
#include "manual_clock.h"
#include "widget_test_support.h"

namespace kestrine::ui::desktop {
namespace {

using utils::testing::ManualClock;
using testing::clickAt;

TEST(MenuPlacementTest, PositionTable) {
  const QSizeF overlay(800, 600);
  struct Case {
    const char* name;
    MenuPlacement placement;
    QSizeF card;
    QPointF expected;
  };
  auto at = [&](double x, double y) { return MenuAnchor::atPoint({x, y}, overlay); };
  auto place = [](MenuAnchor a, std::optional<QRectF> parent = std::nullopt,
                  Qt::LayoutDirection dir = Qt::LeftToRight, QMarginsF safe = {}, QList<QRectF> avoid = {}) {
    return MenuPlacement{a, parent, dir, safe, avoid};
  };
  const QRectF nearRightItem(500, 100, 200, 20);  // right edge 100 from the window's right edge
  const QRectF leftItem(100, 100, 200, 20);
  const QRectF hinge(395, 0, 10, 600);
  const Case cases[] = {
      {"opens at the point", place(at(100, 50)), {200, 100}, {100, 50}},
      {"10 from the right edge", place(at(790, 50)), {200, 100}, {600, 50}},
      {"10 from the right edge, safe padding", place(at(790, 50), {}, Qt::LeftToRight, {0, 0, 5, 0}), {200, 100},
       {595, 50}},
      {"above the top padding", place(at(100, 2), {}, Qt::LeftToRight, {0, 10, 0, 0}), {200, 100}, {100, 10}},
      {"past the bottom", place(at(100, 550)), {200, 100}, {100, 500}},
      {"left of the window", place(at(-30, 50)), {200, 100}, {0, 50}},
      {"taller than the window", place(at(100, 300)), {200, 600}, {100, 0}},
      {"right-to-left", place(MenuAnchor{300, 50, 100, 550}, {}, Qt::RightToLeft), {200, 100}, {500, 50}},
      {"submenu beside its item", place(MenuAnchor::ofRect(leftItem.translated(200, 0), overlay), leftItem),
       {150, 100}, {300, 100}},
      {"submenu flipped at the right edge",
       place(MenuAnchor::ofRect(nearRightItem.translated(200, 0), overlay), nearRightItem), {150, 100}, {350, 100}},
      {"sub-screen nearest the anchor", place(at(380, 100), {}, Qt::LeftToRight, {}, {hinge}), {100, 50}, {295, 100}},
      {"no sub-screens", place(at(380, 100)), {100, 50}, {380, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(menuPosition(c.placement, overlay, c.card), c.expected) << c.name;
}

TEST(MenuPlacementTest, SubScreensAndMaxSize) {
  EXPECT_EQ(subScreens(QRectF(0, 0, 800, 600), {}), QList<QRectF>{QRectF(0, 0, 800, 600)});
  EXPECT_EQ(subScreens(QRectF(0, 0, 800, 600), {QRectF(395, 0, 10, 600)}),
            (QList<QRectF>{QRectF(0, 0, 395, 600), QRectF(405, 0, 395, 600)}));
  EXPECT_EQ(subScreens(QRectF(0, 0, 800, 600), {QRectF(0, 290, 800, 20)}),
            (QList<QRectF>{QRectF(0, 0, 800, 290), QRectF(0, 310, 800, 290)}));
  EXPECT_EQ(menuMaxSize({800, 600}, {4, 6, 8, 10}), QSizeF(788, 584));
}

class MenuViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->resize(600, 400);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    context_.style = MenuStyle::of(ToolkitTheme::light());
    context_.clock = &clock_;
  }
  void TearDown() override {
    window_.reset();
    QApplication::processEvents();
  }
  // A fixed-size child, so an item's natural width is known.
  static QWidget* box(int width) {
    auto* w = new QWidget;
    w->setFixedSize(width, 20);
    return w;
  }
  PopupMenuRoute* open(const MenuEntries& entries, QPointF at = {20, 20}, MenuConfig config = {}) {
    return showMenu(window_.get(), context_.style, buildMenuItems(entries, context_, config), at);
  }
  // Clicks the widget that lies under the point, as a real click would reach it.
  static void click(QWidget* w, QPoint pos = {}) { clickAt(w, pos.isNull() ? w->rect().center() : pos); }
  template <typename T>
  T* find(const char* name = nullptr) {
    const auto all = window_->findChildren<T*>(name ? QString::fromLatin1(name) : QString());
    for (T* w : all) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  bool menuOpen() { return find<PopupMenuRoute>() != nullptr; }

  ManualClock clock_;
  std::unique_ptr<QWidget> window_;
  MenuContext context_;
};

TEST_F(MenuViewTest, CardIsAsWideAsItsWidestItem) {
  auto* route = showMenu(window_.get(), context_.style,
                         {new PopupMenuItem(context_.style, box(120), {}, QMarginsF()),
                          new PopupMenuItem(context_.style, box(180), {}, QMarginsF())},
                         {10, 10});
  auto* card = static_cast<PopupMenuCard*>(route->content());
  QApplication::processEvents();
  EXPECT_EQ(card->width(), 180);
  EXPECT_EQ(card->height(), 2 * 20 + 16);
  for (const auto& item : card->items()) EXPECT_EQ(item->width(), 180);
  EXPECT_EQ(card->measuredSizes().value(0), QSizeF(180, 20));
  // A config's item width makes buttons and switches exactly that wide.
  MenuConfig wide;
  wide.itemWidth = 240;
  auto entry = std::make_shared<MenuEntryButton>();
  entry->labelBuilder = [](const MenuTextStyle&) { return new QLabel("Wide"); };
  auto items = entry->build(context_, wide);
  EXPECT_EQ(items[0]->sizeHint().width(), 240);
  qDeleteAll(items);
  // An item without padding of its own gets 16 on both sides.
  PopupMenuItem padded(context_.style, box(100));
  EXPECT_EQ(padded.sizeHint().width(), 132);
}

TEST_F(MenuViewTest, EmptyAndTallMenus) {
  auto* empty = showMenu(window_.get(), context_.style, {}, {10, 10});
  EXPECT_EQ(empty->content()->height(), 16);
  empty->pop();
  QList<QWidget*> many;
  for (int i = 0; i < 40; ++i) many << new PopupMenuItem(context_.style, new QLabel(QString::number(i)));
  auto* tall = showMenu(window_.get(), context_.style, many, {10, 200});
  auto* card = static_cast<PopupMenuCard*>(tall->content());
  QApplication::processEvents();
  EXPECT_EQ(card->geometry().top(), 0);
  EXPECT_EQ(card->height(), 400);
  EXPECT_GT(card->scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(MenuViewTest, RouteItemClosesAndInlineItemStays) {
  int taps = 0, closed = 0;
  auto* route = showMenu(window_.get(), context_.style,
                         {new PopupMenuItem(context_.style, new QLabel("One"), [&] { ++taps; })}, {30, 30});
  QObject::connect(route, &PopupMenuRoute::closed, [&] { ++closed; });
  click(static_cast<PopupMenuCard*>(route->content())->items()[0]);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(closed, 1);

  // A click outside the card closes without running anything.
  route = showMenu(window_.get(), context_.style,
                   {new PopupMenuItem(context_.style, new QLabel("One"), [&] { ++taps; })}, {30, 30});
  QObject::connect(route, &PopupMenuRoute::closed, [&] { ++closed; });
  click(route, {500, 350});
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(closed, 2);

  // The inline card outside any route only runs the tap.
  auto* inline_ = new PopupMenu(context_.style, {new PopupMenuItem(context_.style, new QLabel("One"), [&] { ++taps; })},
                                window_.get());
  inline_->setGeometry(QRect(QPoint(10, 10), inline_->sizeHint()));
  inline_->show();
  click(inline_->items()[0]);
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(inline_->isVisible());
}

std::shared_ptr<MenuEntryButton> button(const QString& text, std::function<void()> action, bool dismiss = true) {
  auto b = std::make_shared<MenuEntryButton>();
  b->labelBuilder = [text](const MenuTextStyle&) { return new QLabel(text); };
  b->action = std::move(action);
  b->dismissOnClicked = dismiss;
  b->padding = QMarginsF(8, 0, 8, 0);
  return b;
}

std::shared_ptr<MenuEntrySubMenu> submenu(const QString& text, MenuEntries entries) {
  auto s = std::make_shared<MenuEntrySubMenu>();
  s->label = text;
  s->entries = std::move(entries);
  s->padding = QMarginsF(8, 0, 8, 0);
  return s;
}

TEST_F(MenuViewTest, ButtonClickRules) {
  QStringList order;
  // Deep in a submenu with dismissOnClicked: the panel and the whole menu close, then onDismissed,
  // then the action.
  auto deep = button("Deep", [&] { order << "action"; });
  deep->onDismissed = [&] { order << (menuOpen() ? "dismissed-open" : "dismissed"); };
  auto sub = submenu("More", {deep});
  auto* route = open({button("Top", [] {}), sub});
  auto* subItem = find<PopupSubMenuItem>();
  ASSERT_NE(subItem, nullptr);
  click(subItem);
  ASSERT_TRUE(subItem->submenuOpen());
  click(subItem->panel()->items()[0]);
  QApplication::processEvents();
  EXPECT_EQ(order, (QStringList{"dismissed", "action"}));
  EXPECT_FALSE(menuOpen());
  Q_UNUSED(route);

  // Without dismissOnClicked the action runs and the menu stays.
  int runs = 0;
  open({button("Stay", [&] { ++runs; }, false)});
  click(find<PopupMenuItem>());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(menuOpen());
  find<PopupMenuRoute>()->pop();

  // An inline menu with no route: the action runs, nothing closes, onDismissed is not called.
  auto inlineEntry = button("Inline", [&] { ++runs; });
  bool dismissed = false;
  inlineEntry->onDismissed = [&] { dismissed = true; };
  auto* inline_ = new PopupMenu(context_.style, buildMenuItems({inlineEntry}, context_, {}), window_.get());
  inline_->setGeometry(QRect(QPoint(10, 10), inline_->sizeHint()));
  inline_->show();
  click(inline_->items()[0]);
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(dismissed);
  EXPECT_TRUE(inline_->isVisible());
}

TEST_F(MenuViewTest, DisabledWhileOpen) {
  int runs = 0;
  auto entry = button("Act", [&] { ++runs; });
  open({entry});
  auto* label = find<QLabel>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), context_.style.text);
  entry->enabled->set(false);
  QApplication::processEvents();
  label = find<QLabel>();
  EXPECT_EQ(label->palette().color(QPalette::WindowText), context_.style.disabledText);
  click(find<PopupMenuItem>());
  QApplication::processEvents();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(menuOpen());

  // A disabled submenu greys its label, and neither hover nor click opens it.
  auto sub = submenu("More", {button("x", [] {})});
  sub->enabled = std::make_shared<utils::ObservableFlag>(false);
  open({sub});
  auto* item = find<PopupSubMenuItem>();
  EXPECT_EQ(find<QLabel>()->palette().color(QPalette::WindowText), context_.style.disabledText);
  QTest::mouseMove(item, item->rect().center());
  EXPECT_FALSE(item->timerRunning());
  click(item);
  clock_.advance(500);
  EXPECT_FALSE(item->submenuOpen());
}

TEST_F(MenuViewTest, Switches) {
  // The store keeps true whatever is asked: the box shows what is read back after the write.
  bool stored = false;
  QList<bool> writes;
  auto sw = MenuEntrySwitch::create(
      "Sticky", [&]() -> QCoro::Task<bool> { co_return stored; },
      [&](bool v) -> QCoro::Task<void> {
        writes << v;
        stored = true;
        co_return;
      },
      true);
  EXPECT_FALSE(sw->currentValue->value());
  open({sw});
  auto* box = find<QCheckBox>("menuSwitchBox");
  ASSERT_NE(box, nullptr);
  click(find<PopupMenuItem>());  // the row: close first, then write the negation
  QApplication::processEvents();
  EXPECT_FALSE(menuOpen());
  EXPECT_EQ(writes, QList<bool>{true});
  EXPECT_TRUE(sw->currentValue->value());
  // Asking for false still reads back true.
  ASSERT_TRUE(sw->setOption(false).isReady());
  EXPECT_EQ(writes, (QList<bool>{true, false}));
  EXPECT_TRUE(sw->currentValue->value());

  // A press on the box itself writes and shows what is read back; without dismissOnClicked the
  // menu stays open.
  bool kept = true;
  QList<bool> boxWrites;
  auto stays = MenuEntrySwitch::create(
      "Stays", [&]() -> QCoro::Task<bool> { co_return kept; },
      [&](bool v) -> QCoro::Task<void> {
        boxWrites << v;
        kept = v;
        co_return;
      });
  open({stays});
  box = find<QCheckBox>("menuSwitchBox");
  EXPECT_TRUE(box->isChecked());
  click(box);
  EXPECT_EQ(boxWrites, QList<bool>{false});
  EXPECT_FALSE(stays->currentValue->value());
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(menuOpen());

  // Disabled while open: the box stops taking changes.
  stays->enabled = std::make_shared<utils::ObservableFlag>(true);
  find<PopupMenuRoute>()->pop();
  open({stays});
  box = find<QCheckBox>("menuSwitchBox");
  stays->enabled->set(false);
  EXPECT_FALSE(box->isEnabled());
  click(box);
  EXPECT_EQ(boxWrites.size(), 1);
}

TEST_F(MenuViewTest, FailingSwitchReadAndWriteKeepTheValue) {
  auto sw = MenuEntrySwitch::create(
      "Broken", []() -> QCoro::Task<bool> { throw std::runtime_error("read"); co_return true; },
      [](bool) -> QCoro::Task<void> { throw std::runtime_error("write"); co_return; });
  EXPECT_FALSE(sw->currentValue->value());
  open({sw});
  click(find<PopupMenuItem>());
  QApplication::processEvents();
  EXPECT_FALSE(sw->currentValue->value());
  EXPECT_TRUE(menuOpen());
}

TEST_F(MenuViewTest, SubmenuHoverTimers) {
  // An empty submenu never opens.
  open({submenu("Empty", {})});
  auto* empty = find<PopupSubMenuItem>();
  click(empty);
  EXPECT_FALSE(empty->submenuOpen());
  find<PopupMenuRoute>()->pop();
  QApplication::processEvents();

  auto top = button("Sibling", [] {});
  open({top, submenu("More", {button("Inner", [] {})})});
  auto* item = find<PopupSubMenuItem>();
  PopupMenuItem* sibling = nullptr;
  for (auto* w : window_->findChildren<PopupMenuItem*>()) {
    if (w != item && w->isVisible()) sibling = w;
  }
  ASSERT_NE(sibling, nullptr);

  // Leaving before 200 ms opens nothing.
  QTest::mouseMove(item, item->rect().center());
  EXPECT_TRUE(item->timerRunning());
  clock_.advance(150);
  QTest::mouseMove(sibling, sibling->rect().center());
  clock_.advance(500);
  EXPECT_FALSE(item->submenuOpen());

  // Resting 200 ms opens it.
  QTest::mouseMove(item, item->rect().center());
  clock_.advance(199);
  EXPECT_FALSE(item->submenuOpen());
  clock_.advance(1);
  ASSERT_TRUE(item->submenuOpen());

  // Onto a sibling: closes after 400 ms unless the pointer comes back first.
  QTest::mouseMove(sibling, sibling->rect().center());
  EXPECT_TRUE(item->timerRunning());
  clock_.advance(300);
  QTest::mouseMove(item, item->rect().center());
  clock_.advance(500);
  EXPECT_TRUE(item->submenuOpen());
  QTest::mouseMove(sibling, sibling->rect().center());
  clock_.advance(399);
  EXPECT_TRUE(item->submenuOpen());
  clock_.advance(1);
  EXPECT_FALSE(item->submenuOpen());
  EXPECT_TRUE(menuOpen());

  // A press on a sibling closes it at once.
  click(item);
  ASSERT_TRUE(item->submenuOpen());
  QTest::mousePress(sibling, Qt::LeftButton, {}, sibling->rect().center());
  EXPECT_FALSE(item->submenuOpen());
  QTest::mouseRelease(sibling, Qt::LeftButton, {}, sibling->rect().center());
}

TEST_F(MenuViewTest, DividerHeightAndEscape) {
  auto divider = std::make_shared<MenuEntryDivider>();
  MenuConfig config;
  config.dividerHeight = 3;
  auto items = divider->build(context_, config);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->sizeHint().height() < 0 ? items[0]->height() : items[0]->minimumHeight(), 3);
  EXPECT_EQ(items[0]->maximumHeight(), 3);
  qDeleteAll(items);

  auto* route = open({submenu("More", {button("Inner", [] {})})});
  click(find<PopupSubMenuItem>());
  QTest::keyClick(route, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(menuOpen());
  EXPECT_EQ(find<PopupMenuOverlay>(), nullptr);
}

}  // namespace
}  // namespace kestrine::ui::desktop
