// Keys and pastes turned into the bytes a terminal program reads.
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "common/terminal_emulator/terminal_keys.h"
#include "terminal_test_support.h"

namespace kestrine::ui::terminal {
namespace {

using testing::RecordingTerminal;

#ifdef Q_OS_MACOS
// Qt on macOS reports the physical Control key as MetaModifier and Command as ControlModifier by
// default, so the two constants are swapped here. Table rows written with kCtrl then mean the same
// physical key on every platform.
constexpr Qt::KeyboardModifier kCtrl = Qt::MetaModifier;
constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;
#else
constexpr Qt::KeyboardModifier kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kCommand = Qt::MetaModifier;
#endif

// Each row runs on a terminal of its own, so a mode switched on by one row's setup cannot change
// the bytes another row expects.
TEST(TerminalKeys, KeyTableGivesTheTerminalBytes) {
  struct Case {
    const char* name;
    // Written to the terminal as if a program had printed it. With "\x1b[?1h" in force the Up key
    // changes from ESC [ A to ESC O A.
    const char* setup;  // program output before the key (modes)
    int key;
    Qt::KeyboardModifiers mods;
    // The text the key event would carry. For ctrl+c it is already the control byte 0x03, while
    // for alt+x it is a plain "x" that must gain an ESC in front.
    QString text;
    QString bytes;
  };
  // A hex escape in a C++ literal swallows every hex digit after it, so a new row that needs a
  // digit or a letter from a to f right after \x1b must split the literal in two.
  const Case cases[] = {
      {"up", "", Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
      {"down", "", Qt::Key_Down, Qt::NoModifier, "", "\x1b[B"},
      {"right", "", Qt::Key_Right, Qt::NoModifier, "", "\x1b[C"},
      {"left", "", Qt::Key_Left, Qt::NoModifier, "", "\x1b[D"},
      {"up, application cursor", "\x1b[?1h", Qt::Key_Up, Qt::NoModifier, "", "\x1bOA"},
      {"down, application cursor", "\x1b[?1h", Qt::Key_Down, Qt::NoModifier, "", "\x1bOB"},
      {"right, application cursor", "\x1b[?1h", Qt::Key_Right, Qt::NoModifier, "", "\x1bOC"},
      {"left, application cursor", "\x1b[?1h", Qt::Key_Left, Qt::NoModifier, "", "\x1bOD"},
      {"left, cursor mode back off", "\x1b[?1h\x1b[?1l", Qt::Key_Left, Qt::NoModifier, "", "\x1b[D"},
      {"enter", "", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
      {"keypad enter", "", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
      {"backspace", "", Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
      {"ctrl+c", "", Qt::Key_C, kCtrl, "\x03", "\x03"},
      {"ctrl+shift+c", "", Qt::Key_C, kCtrl | Qt::ShiftModifier, "\x03", "\x03"},
      {"ctrl+d", "", Qt::Key_D, kCtrl, "\x04", "\x04"},
      {"ctrl+v", "", Qt::Key_V, kCtrl, "\x16", "\x16"},
      {"alt+x", "", Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
      {"tab", "", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
      {"shift+tab", "", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
      {"escape", "", Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
      {"f1", "", Qt::Key_F1, Qt::NoModifier, "", "\x1bOP"},
      {"delete", "", Qt::Key_Delete, Qt::NoModifier, "", "\x1b[3~"},
      {"page up", "", Qt::Key_PageUp, Qt::NoModifier, "", "\x1b[5~"},
      {"letter", "", Qt::Key_A, Qt::NoModifier, "a", "a"},
      {"shifted letter", "", Qt::Key_A, Qt::ShiftModifier, "A", "A"},
      {"non-ASCII text", "", Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"), QString::fromUtf8("é")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.writeBytes(c.setup);
    // Only what the key itself sends may be compared, so anything the terminal answered to the
    // setup is dropped first.
    t.output.clear();
    EXPECT_TRUE(sendKey(t.terminal, c.key, c.mods, c.text));
    EXPECT_EQ(t.output, c.bytes);
  }
}

// Control keys and Shift+Enter give the shell the bytes it reads as in every terminal, never an
// extended CSI u sequence it would print.
TEST(TerminalKeys, ControlKeysSendTheBytesXtermSends) {
  // These rows have no setup: the terminal is in its starting modes for all of them.
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    // Several rows leave this empty or printable, so the control code has to be worked out from
    // the key. Ctrl+{ carries "{" (0x7b) and must give 0x7b & 0x1f = 0x1b; ctrl+1 has no such code
    // and sends its text "1".
    QString text;
    // A NUL is spelled QString(QChar(0)), one character long, because a "\0" literal would make an
    // empty string.
    QString bytes;
  };
  // Backspace is the key whose byte depends on Ctrl: 0x7f without it, 0x08 with it. Alt puts an
  // ESC before whatever the rest of the chord gives, so ctrl+alt+j is ESC and a line feed.
  const Case cases[] = {
      {"ctrl+i", Qt::Key_I, kCtrl, "\t", "\t"},
      {"ctrl+j", Qt::Key_J, kCtrl, "\n", "\n"},
      {"ctrl+m", Qt::Key_M, kCtrl, "\r", "\r"},
      {"ctrl+shift+j", Qt::Key_J, kCtrl | Qt::ShiftModifier, "\n", "\n"},
      {"ctrl+[", Qt::Key_BracketLeft, kCtrl, "\x1b", "\x1b"},
      {"ctrl+\\", Qt::Key_Backslash, kCtrl, "\x1c", "\x1c"},
      {"ctrl+]", Qt::Key_BracketRight, kCtrl, "\x1d", "\x1d"},
      {"ctrl+/", Qt::Key_Slash, kCtrl, "\x1f", "\x1f"},
      {"ctrl+_", Qt::Key_Underscore, kCtrl | Qt::ShiftModifier, "\x1f", "\x1f"},
      {"ctrl+2", Qt::Key_2, kCtrl, "", QString(QChar(0))},
      {"ctrl+@", Qt::Key_At, kCtrl | Qt::ShiftModifier, "", QString(QChar(0))},
      {"ctrl+space", Qt::Key_Space, kCtrl, "", QString(QChar(0))},
      {"ctrl+6", Qt::Key_6, kCtrl, "", "\x1e"},
      {"ctrl+^", Qt::Key_AsciiCircum, kCtrl | Qt::ShiftModifier, "", "\x1e"},
      {"ctrl+?", Qt::Key_Question, kCtrl | Qt::ShiftModifier, "", "\x7f"},
      {"ctrl+`", Qt::Key_QuoteLeft, kCtrl, "`", QString(QChar(0))},
      {"ctrl+{", Qt::Key_BraceLeft, kCtrl | Qt::ShiftModifier, "{", "\x1b"},
      {"ctrl+|", Qt::Key_Bar, kCtrl | Qt::ShiftModifier, "|", "\x1c"},
      {"ctrl+}", Qt::Key_BraceRight, kCtrl | Qt::ShiftModifier, "}", "\x1d"},
      {"ctrl+~", Qt::Key_AsciiTilde, kCtrl | Qt::ShiftModifier, "~", "\x1e"},
      {"ctrl+backspace", Qt::Key_Backspace, kCtrl, "", "\x08"},
      {"ctrl+enter", Qt::Key_Return, kCtrl, "", "\r"},
      {"ctrl+keypad enter", Qt::Key_Enter, kCtrl | Qt::KeypadModifier, "", "\r"},
      {"shift+enter", Qt::Key_Return, Qt::ShiftModifier, "\r", "\r"},
      {"shift+backspace", Qt::Key_Backspace, Qt::ShiftModifier, "", "\x7f"},
      {"ctrl+tab", Qt::Key_Tab, kCtrl, "", "\t"},
      {"ctrl+escape", Qt::Key_Escape, kCtrl, "", "\x1b"},
      {"ctrl+alt+j", Qt::Key_J, kCtrl | Qt::AltModifier, "", "\x1b\n"},
      {"ctrl+alt+backspace", Qt::Key_Backspace, kCtrl | Qt::AltModifier, "", "\x1b\x08"},
      {"alt+enter", Qt::Key_Return, Qt::AltModifier, "\r", "\x1b\r"},
      {"ctrl+1 has no control code", Qt::Key_1, kCtrl, "1", "1"},
      {"ctrl+period has no control code", Qt::Key_Period, kCtrl, ".", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    EXPECT_TRUE(sendKey(t.terminal, c.key, c.mods, c.text));
    EXPECT_EQ(t.output, c.bytes) << t.output.toStdString();
  }
}

// The false result is how a caller learns that the key produced no input; the keys in the tables
// above all answer true.
TEST(TerminalKeys, LoneModifiersSendNothing) {
  RecordingTerminal t;
  EXPECT_FALSE(sendKey(t.terminal, Qt::Key_Shift, Qt::ShiftModifier, ""));
  EXPECT_FALSE(sendKey(t.terminal, Qt::Key_Control, kCtrl, ""));
  EXPECT_TRUE(t.output.isEmpty());
}

TEST(TerminalKeys, PasteIsFramedOnlyWhileBracketedPasteIsOn) {
  RecordingTerminal t;
  t.terminal.paste("ls");
  EXPECT_EQ(t.output, "ls");
  // Without this the second comparison would still see the first, unframed "ls".
  t.output.clear();
  t.terminal.writeBytes("\x1b[?2004h");
  // Stops here if the mode did not switch on, so that a failure below can only mean wrong framing.
  ASSERT_TRUE(t.terminal.bracketedPasteMode());
  t.terminal.paste("ls");
  EXPECT_EQ(t.output, "\x1b[200~ls\x1b[201~");
}

// Control+C and Control+V have to stay free for the program, which reads them as 0x03 and 0x16 in
// the first table. The paste shortcut also wants Command alone: an added Shift or Alt makes it a
// different chord.
TEST(TerminalKeys, CopyAndPasteShortcutsUseCommandNotControl) {
  EXPECT_TRUE(isCopyShortcut(Qt::Key_C, kCommand));
  EXPECT_TRUE(isPasteShortcut(Qt::Key_V, kCommand));
  EXPECT_FALSE(isCopyShortcut(Qt::Key_C, kCtrl));
  EXPECT_FALSE(isPasteShortcut(Qt::Key_V, kCtrl));
  EXPECT_FALSE(isPasteShortcut(Qt::Key_V, kCommand | Qt::ShiftModifier));
  EXPECT_FALSE(isPasteShortcut(Qt::Key_V, kCommand | Qt::AltModifier));
}

}  // namespace
}  // namespace kestrine::ui::terminal
