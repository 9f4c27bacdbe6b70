// The lock modes as the X server's keyboard indicators show them; runs under Xvfb only.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "models/keyboard_state.h"

// After Qt: the X headers define names Qt uses.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kestrine::ui::input {
namespace {

void lockModifier(Display* d, unsigned int mask, bool on) {
  XkbLockModifiers(d, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(d, False);
}

TEST(X11KeyboardState, ReadsTheLockIndicatorsOfTheServer) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  IKeyboardState& state = IKeyboardState::system();
  lockModifier(d, LockMask, false);
  lockModifier(d, Mod2Mask, false);
  EXPECT_FALSE(state.locks().caps);
  EXPECT_FALSE(state.locks().num);
  lockModifier(d, LockMask, true);
  EXPECT_TRUE(state.locks().caps);
  EXPECT_FALSE(state.locks().num);
  lockModifier(d, Mod2Mask, true);
  EXPECT_TRUE(state.locks().num);
  lockModifier(d, LockMask, false);
  lockModifier(d, Mod2Mask, false);
  EXPECT_FALSE(state.locks().caps);
  EXPECT_FALSE(state.locks().num);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace kestrine::ui::input
