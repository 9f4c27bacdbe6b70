// Qt key events as the input model takes them: the physical key from the X11 scan code (evdev code
// plus 8), the logical key from Qt::Key, modifier keys by their physical key.
#pragma once

#include <QKeyEvent>

#include <cstdint>
#include <optional>

#include "models/input_model.h"

namespace kestrine::ui::input {

// USB HID usage of a Linux evdev key code; 0 when the key has none.
uint32_t usageFromEvdev(uint32_t evdevCode);
// An X11 key code is the evdev code plus 8.
uint32_t usageFromX11ScanCode(uint32_t scanCode);
// Logical key id of a key: the physical key decides for modifiers and keypad keys, Qt::Key for the rest.
uint64_t logicalKeyOf(int qtKey, uint32_t usbHid);

// None for events the model does not take (the key-up Qt sends before every auto-repeat).
std::optional<KeyEvent> toKeyEvent(const QKeyEvent& event);

}  // namespace kestrine::ui::input
