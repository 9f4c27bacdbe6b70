// The title bars of the program's main and install windows: the desktop tab bar of the main kind
// at the top of each, over the stand-in core, dragged as a user drags it.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include "desktop/pages/install_page/install_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "main.h"
#include "multi_window_hub.h"
#include "qt_window.h"
#include "step_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::host {
namespace {

using namespace ui::testing;

class TabBarWindowsChannel final : public ui::HostChannel {
 public:
  QCoro::Task<QVariant> invoke(QString, QVariantMap) override { co_return QVariant(); }
};

bool tabBarWindowsWait(const std::function<bool()>& done) {
  for (QDeadlineTimer until(30000); !done() && !until.hasExpired();) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

class TabBarWindowsTest : public UiInstanceTest {
 protected:
  TabBarWindowsTest() : hub_([] { return std::make_unique<QtWindow>(); }) {
    services_.platform = testServices();
    services_.channel = &channel_;
    services_.clock = &clock_;
    services_.createWindow = [this](int id) { return hub_.takeWindow(id); };
    services_.multiWindow = [this](int id) -> ui::IMultiWindowHost* { return &hub_.endpoint(id); };
    services_.keepAwake = [] { return std::make_unique<ui::DisplayKeepAwake>(QDBusConnection(QStringLiteral("none"))); };
  }
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
  }
  void TearDown() override {
    drainEvents();
    drainReplies();
    shell_.reset();
    drainReplies();
    drainEvents();
    UiInstanceTest::TearDown();
  }
  // The window of these launch arguments, shown.
  void open(const QStringList& args) {
    shell_ = ui::startUiInstance(args, services_);
    ASSERT_NE(shell_, nullptr);
    ASSERT_TRUE(tabBarWindowsWait([&] { return bar() && window()->isVisible(); }));
    drainEvents();
  }
  QWidget* window() { return shell_->window() ? shell_->window()->window() : nullptr; }
  ui::desktop::DesktopTab* bar() { return window() ? window()->findChild<ui::desktop::DesktopTab*>() : nullptr; }
  QWidget* barRow() { return bar()->findChild<QWidget*>(QStringLiteral("tabBar")); }
  // A drag that starts in the bar's blank area (at its left end unless `x` is given) and travels
  // `by` after the bar's drag threshold was passed.
  void dragBar(QPoint by, int x = 30) {
    QWidget* row = barRow();
    ASSERT_NE(row, nullptr);
    const QPoint from(x, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, {}, from);
    QTest::mouseMove(row, from + QPoint(6, 0));
    QTest::mouseMove(row, from + QPoint(8, 0));
    const QPoint pointer = row->mapToGlobal(from + QPoint(8, 0)) + by;
    QTest::mouseMove(row, row->mapFromGlobal(pointer));
    QTest::mouseRelease(row, Qt::LeftButton, {}, row->mapFromGlobal(pointer));
  }

  TabBarWindowsChannel channel_;
  ui::utils::testing::StepClock clock_;
  MultiWindowHub hub_;  // outlives the instance, which holds its endpoint
  ui::HostServices services_;
  std::unique_ptr<ui::UiShell> shell_;
};

// The install window has no title bar of the window system: its top strip is the tab bar, empty
// (the install page shows no tab), 27 high with a divider, and a drag on it moves the window.
TEST_F(TabBarWindowsTest, TheInstallWindowIsFramelessAndMovedByItsEmptyTabBar) {
  open({QStringLiteral("--install")});
  auto* page = dynamic_cast<ui::desktop::InstallPage*>(window()->findChild<QWidget*>(QStringLiteral("installPage")));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(window()->windowFlags().testFlag(Qt::FramelessWindowHint)) << "no title bar of the window system";
  EXPECT_EQ(bar()->controller().length(), 1);
  EXPECT_EQ(bar()->controller().tabs()[0].key, QStringLiteral("install"));
  EXPECT_TRUE(bar()->tabItems().isEmpty()) << "the install page shows no tab";
  EXPECT_EQ(barRow()->height(), 27);
  EXPECT_EQ(bar()->mapTo(window(), QPoint(0, 0)), QPoint(0, 0)) << "the bar is the window's top strip";
  EXPECT_EQ(bar()->pageView()->currentWidget(), static_cast<QWidget*>(page->body()));
  EXPECT_GE(page->body()->mapTo(window(), QPoint(0, 0)).y(), 28) << "the page stands below the bar and its divider";

  const QPoint start = window()->pos();
  dragBar(QPoint(90, -40));
  EXPECT_EQ(window()->pos(), start + QPoint(90, -40)) << "the window moved with the pointer";

  // The system's window buttons in the blank area at the bar's left end: close is the window's
  // close, which ends the page's bundle and then the window.
  QWidget* buttons = window()->findChild<QWidget*>(QStringLiteral("systemWindowButtons"));
  ASSERT_NE(buttons, nullptr);
  EXPECT_TRUE(buttons->isVisible());
  EXPECT_LE(buttons->geometry().right(), ui::desktop::kMacWindowButtonsWidth);
  QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(15, 14));
  EXPECT_TRUE(tabBarWindowsWait([&] { return !window()->isVisible(); })) << "the close button closes the window";
}

// The main window's strip: empty with only the home tab, the Settings action at its end, and a
// drag on the strip moves the window.
// The main window keeps the system's title bar: with only Home it draws no second, empty bar
// under it, and the settings action stands at the top right of the page; the settings tab brings
// the bar back, with the action on it, and the bar moves the window.
TEST_F(TabBarWindowsTest, TheMainWindowWithOnlyHomeDrawsNoBarAndItsBarMovesTheWindow) {
  open({});
  EXPECT_EQ(bar()->controller().tabType(), ui::desktop::DesktopTabType::main);
  EXPECT_FALSE(window()->windowFlags().testFlag(Qt::FramelessWindowHint)) << "the window system's title bar";
  EXPECT_TRUE(bar()->tabItems().isEmpty()) << "a lone home tab shows no tab";
  EXPECT_FALSE(barRow()->isVisible()) << "no empty bar under the title bar";
  QWidget* settings = bar()->findChild<QWidget*>(QStringLiteral("settingsAction"));
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  const QPoint at = settings->mapTo(window(), QPoint(0, 0));
  EXPECT_LE(at.y(), 8) << "at the top of the page";
  EXPECT_GE(at.x() + settings->width(), window()->width() - 12) << "at its right end";

  QTest::mouseClick(settings, Qt::LeftButton);
  ASSERT_TRUE(tabBarWindowsWait([&] { return bar()->tabItems().size() == 2; })) << "the settings tab joins the home tab";
  EXPECT_EQ(bar()->tabItems()[1]->label()->text(), QStringLiteral("Settings"));
  ASSERT_TRUE(tabBarWindowsWait([&] { return barRow()->isVisible(); }));
  EXPECT_EQ(barRow()->height(), 27);
  EXPECT_EQ(bar()->mapTo(window(), QPoint(0, 0)), QPoint(0, 0));
  EXPECT_TRUE(barRow()->isAncestorOf(settings)) << "the action stands on the bar again";

  const QPoint start = window()->pos();
  dragBar(QPoint(-60, 50), barRow()->width() - 80);  // right of the tabs, left of the action
  EXPECT_EQ(window()->pos(), start + QPoint(-60, 50)) << "the window moved with the pointer";
}

}  // namespace
}  // namespace kestrine::host
