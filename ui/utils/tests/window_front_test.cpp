#include <QWidget>

#include <gtest/gtest.h>

#include "utils/state_global.h"
#include "utils/window_front.h"

namespace kestrine::ui {
namespace {

bool shownMinimized(const QWidget& w) { return w.windowState().testFlag(Qt::WindowMinimized); }

// The window's minimised state follows the window's own state changes, from the start on, and
// bringing it to the front goes to the window's own way.
TEST(WindowFrontTest, FollowsTheWindowsMinimisedState) {
  QWidget window;
  window.setWindowState(Qt::WindowMinimized);
  StateGlobal state;
  int toFront = 0;
  WindowFront front(&window, [&window] { return shownMinimized(window); }, state, [&toFront] { ++toFront; });
  EXPECT_TRUE(front.isMinimized());

  window.setWindowState(Qt::WindowNoState);
  EXPECT_FALSE(front.isMinimized());
  EXPECT_FALSE(state.minimized);
  window.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
  EXPECT_TRUE(front.isMinimized());

  front.toFront();
  EXPECT_EQ(toFront, 1);
}

}  // namespace
}  // namespace kestrine::ui
