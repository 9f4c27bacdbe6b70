#include "common/terminal_emulator/terminal_keys.h"

#include <optional>

namespace kestrine::ui::terminal {

namespace {
#ifdef Q_OS_MACOS
constexpr Qt::KeyboardModifier kControl = Qt::MetaModifier;
constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;
#else
constexpr Qt::KeyboardModifier kControl = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kCommand = Qt::MetaModifier;
#endif

std::optional<ITerminalEmulator::Key> specialKey(int key) {
  using K = ITerminalEmulator::Key;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return K::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return K::Tab;
    case Qt::Key_Backspace: return K::Backspace;
    case Qt::Key_Escape: return K::Escape;
    case Qt::Key_Up: return K::Up;
    case Qt::Key_Down: return K::Down;
    case Qt::Key_Left: return K::Left;
    case Qt::Key_Right: return K::Right;
    case Qt::Key_Insert: return K::Insert;
    case Qt::Key_Delete: return K::Delete;
    case Qt::Key_Home: return K::Home;
    case Qt::Key_End: return K::End;
    case Qt::Key_PageUp: return K::PageUp;
    case Qt::Key_PageDown: return K::PageDown;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    return static_cast<K>(static_cast<int>(K::F1) + (key - Qt::Key_F1));
  }
  return std::nullopt;
}

// The byte xterm sends by default for Control with the key (Shift does not change it), where
// libvterm's encoder would send an extended CSI u sequence the shell does not read.
std::optional<char> controlByte(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<char>(key - Qt::Key_A + 1);
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_At:
    case Qt::Key_QuoteLeft:
    case Qt::Key_2: return '\x00';
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
    case Qt::Key_3:
    case Qt::Key_Escape: return '\x1b';
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
    case Qt::Key_4: return '\x1c';
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
    case Qt::Key_5: return '\x1d';
    case Qt::Key_AsciiCircum:
    case Qt::Key_AsciiTilde:
    case Qt::Key_6: return '\x1e';
    case Qt::Key_Slash:
    case Qt::Key_Underscore:
    case Qt::Key_7: return '\x1f';
    case Qt::Key_Question:
    case Qt::Key_8: return '\x7f';
    case Qt::Key_Backspace: return '\x08';  // Backspace alone sends DEL
    case Qt::Key_Return:
    case Qt::Key_Enter: return '\r';
    case Qt::Key_Tab: return '\t';
    default: return std::nullopt;
  }
}

// Shift with Enter or Backspace changes nothing in xterm; libvterm would send CSI u.
std::optional<char> shiftedByte(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return '\r';
    case Qt::Key_Backspace: return '\x7f';
    default: return std::nullopt;
  }
}

bool onlyCommand(Qt::KeyboardModifiers m) {
  const Qt::KeyboardModifiers relevant = m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  return relevant == kCommand;
}
}  // namespace

std::uint8_t terminalModifiers(Qt::KeyboardModifiers m) {
  std::uint8_t out = 0;
  if (m & Qt::ShiftModifier) out |= kModShift;
  if (m & Qt::AltModifier) out |= kModAlt;
  if (m & kControl) out |= kModCtrl;
  return out;
}

bool sendKey(ITerminalEmulator& terminal, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  std::uint8_t mods = terminalModifiers(modifiers);
  if (key == Qt::Key_Backtab) mods |= kModShift;
  // Alt puts ESC before the byte, as it does before every character here.
  const QString altPrefix = (mods & kModAlt) != 0 ? QStringLiteral("\x1b") : QString();
  std::optional<char> byte;
  if ((mods & kModCtrl) != 0) {
    byte = controlByte(key);
  } else if ((mods & kModShift) != 0) {
    byte = shiftedByte(key);
  }
  if (byte) {
    terminal.textInput(altPrefix + QChar(static_cast<char16_t>(static_cast<unsigned char>(*byte))));
    return true;
  }
  if (const auto special = specialKey(key)) {
    terminal.keyInput(*special, mods);
    return true;
  }
  // With Control or Alt the key code names the character: the text Qt gives is already a
  // control character (Control) or depends on the layout's Option layer (Alt on macOS).
  if ((mods & (kModCtrl | kModAlt)) != 0 && key >= 0x20 && key <= 0x7E) {
    char32_t ch = static_cast<char32_t>(key);
    if (ch >= 'A' && ch <= 'Z' && !(mods & kModShift)) ch = ch - 'A' + 'a';
    if ((mods & kModCtrl) == 0 && text.size() == 1 && text.at(0).unicode() >= 0x20) ch = text.at(0).unicode();
    // Control with a key that has no control code sends the key's character, as xterm does.
    terminal.charInput(ch, static_cast<std::uint8_t>(mods & ~kModCtrl));
    return true;
  }
  if (text.isEmpty()) return false;
  bool sent = false;
  for (const char32_t ch : text.toUcs4()) {
    if (ch < 0x20 || ch == 0x7F) continue;
    terminal.charInput(ch, static_cast<std::uint8_t>(mods & ~kModCtrl));
    sent = true;
  }
  return sent;
}

bool isCopyShortcut(int key, Qt::KeyboardModifiers modifiers) { return key == Qt::Key_C && onlyCommand(modifiers); }

bool isPasteShortcut(int key, Qt::KeyboardModifiers modifiers) { return key == Qt::Key_V && onlyCommand(modifiers); }

}  // namespace kestrine::ui::terminal
