#pragma once
// Turns a Qt key press into terminal input through libvterm's keyboard encoder (Control keys and
// Shift+Enter as the bytes xterm sends by default), and knows the view's copy and paste shortcuts.
#include <Qt>
#include <QString>

#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::terminal {

// The terminal's Control, Alt and Shift. On macOS Qt reports the Control key as Meta (and
// Command as Control); elsewhere Control is Control.
std::uint8_t terminalModifiers(Qt::KeyboardModifiers modifiers);

// Sends the key to the terminal; answers false for keys that produce nothing (lone modifiers).
bool sendKey(ITerminalEmulator& terminal, int key, Qt::KeyboardModifiers modifiers, const QString& text);

// Command+C and Command+V, the Command key being Qt's Control on macOS and the Meta (Super)
// key elsewhere, so Control+C still reaches the program.
bool isCopyShortcut(int key, Qt::KeyboardModifiers modifiers);
bool isPasteShortcut(int key, Qt::KeyboardModifiers modifiers);

}  // namespace kestrine::ui::terminal
