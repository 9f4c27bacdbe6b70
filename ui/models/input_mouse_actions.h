// Buttons that actions name without a pointer event behind them (taps, mobile keys).
#pragma once

#include "models/session/input_messages.h"

namespace kestrine::ui::input {

using MouseButtons = session::MouseButton;

inline constexpr int kHidPower = 102;
inline constexpr int kHidVolumeUp = 128;
inline constexpr int kHidVolumeDown = 129;
inline constexpr int kHidKeyTapMs = 100;
inline constexpr int kMobileAppsPressMs = 500;

}  // namespace kestrine::ui::input
