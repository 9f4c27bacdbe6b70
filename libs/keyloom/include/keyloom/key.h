#pragma once
// The keys a remote user can press: 80 named keys, a key given by the character it types
// (`Layout`) and a platform keycode passed through unchanged (`Raw`). The IPC catalogue carries
// these values; the input simulator turns them into keycodes.
#include <cstddef>
#include <cstdint>
#include <variant>

namespace keyloom {

enum class KeyName : uint8_t {
  Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
  F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9,
  Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift, Space, Super, Tab,
  UpArrow, Windows,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  Cancel, Clear, Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print, Execute,
  Snapshot,
  Insert, Help, Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin, Apps,
  Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter, RightShift, RightControl,
  RightAlt,
};
struct KeyLayout {
  char32_t character = 0;  // one Unicode scalar value
};
struct KeyRaw {
  uint16_t code = 0;
};
// Index 0..79 the named keys, 80 Layout, 81 Raw.
using Key = std::variant<KeyName, KeyLayout, KeyRaw>;
inline constexpr std::size_t kNamedKeyCount = 80;

}  // namespace keyloom
