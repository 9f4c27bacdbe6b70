// The window's observable state and the full-screen focus tickets.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "utils/state_global.h"

namespace kestrine::ui {
namespace {

TEST(StateGlobalTest, FullscreenDrivesTabBarEdgeAndBorder) {
  StateGlobal s;
  s.windowId = 4;
  QList<std::pair<int, bool>> native;
  s.fullscreenWindow = [&](int id, bool on) { native.append({id, on}); };
  QSignalSpy changes(&s, &StateGlobal::fullscreenChanged);

  EXPECT_EQ(s.tabBarHeight(), 28);
  EXPECT_EQ(s.resizeEdgeSize(), 5.0);
  s.setFullscreen(true);
  EXPECT_TRUE(s.fullscreen());
  EXPECT_FALSE(s.showTabBar());
  EXPECT_EQ(s.tabBarHeight(), 0);
  EXPECT_EQ(s.resizeEdgeSize(), 0);
  EXPECT_EQ(s.borderWidth(), 0);
  s.setFullscreen(true);  // unchanged: nothing happens
  EXPECT_EQ(changes.count(), 1);

  s.setMaximized(true);  // ignored while in full screen
  EXPECT_FALSE(s.maximized());

  s.setFullscreen(false, false);  // the window changed itself: the plug-in is not asked
  EXPECT_EQ(s.borderWidth(), 1.0);
  EXPECT_EQ(s.resizeEdgeSize(), 5.0);
  EXPECT_EQ(native, (QList<std::pair<int, bool>>{{4, true}}));

  s.setMaximized(true);
  EXPECT_TRUE(s.maximized());
  EXPECT_EQ(s.resizeEdgeSize(), 0);
}

TEST(StateGlobalTest, ResolutionMemoryPerPeerAndDisplay) {
  StateGlobal s;
  s.setLastResolutionGroupValue("p", 1, QStringLiteral("1920x1080"));
  s.setLastResolutionGroupValue("p", 2, std::nullopt);
  EXPECT_EQ(s.getLastResolutionGroupValue("p", 1), QStringLiteral("1920x1080"));
  EXPECT_EQ(s.getLastResolutionGroupValue("p", 2), std::nullopt);
  EXPECT_EQ(s.getLastResolutionGroupValue("q", 1), std::nullopt);
  s.resetLastResolutionGroupValues("p");
  EXPECT_EQ(s.getLastResolutionGroupValue("p", 1), std::nullopt);
}

TEST(FullScreenFocusRecoveryTest, OnlyTheLatestTicketIsConsumedOnce) {
  FullScreenFocusRecovery r;
  const int first = r.queue();
  const int second = r.queue();
  EXPECT_FALSE(r.consume(first));
  EXPECT_TRUE(r.consume(second));
  EXPECT_FALSE(r.consume(second));
  const int third = r.queue();
  r.cancel();
  EXPECT_FALSE(r.consume(third));
}

}  // namespace
}  // namespace kestrine::ui
