// The line store: scrollback fed by libvterm, capped with the screen, erased by CSI 3 J.
#include <gtest/gtest.h>

#include <string>

#include "terminal_test_support.h"

namespace kestrine::ui::terminal {
namespace {

using testing::RecordingTerminal;

void writeNumberedLines(VtermTerminal& t, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  t.writeBytes(s);
}

TEST(TerminalLineStore, NeverHoldsMoreThanTenThousandLinesWithTheScreen) {
  RecordingTerminal t;
  t.terminal.resize(40, 24, 8, 16);
  // A flood well past the cap, in chunks as a network would deliver it.
  for (int block = 0; block < 30; ++block) writeNumberedLines(t.terminal, block * 1000 + 1, block * 1000 + 1000);
  const auto& store = t.terminal.lines();
  EXPECT_EQ(store.lineCount(), 10000);
  EXPECT_EQ(store.scrollbackCount(), 10000 - 24);
  // The newest lines stay: the last line written sits just above the cursor's empty row.
  EXPECT_EQ(store.lineText(store.lineCount() - 2), "line 30000");
  EXPECT_EQ(store.lineText(0), "line 20002");
  EXPECT_EQ(store.firstLineNumber(), 20001u);
}

TEST(TerminalLineStore, CapFollowsTheScreenHeight) {
  RecordingTerminal t(100);
  t.terminal.resize(40, 10, 8, 16);
  writeNumberedLines(t.terminal, 1, 500);
  EXPECT_EQ(t.terminal.lines().lineCount(), 100);
  t.terminal.resize(40, 30, 8, 16);  // taller: history lines come back onto the screen
  EXPECT_LE(t.terminal.lines().lineCount(), 100);
  EXPECT_EQ(t.terminal.lines().lineText(t.terminal.lines().lineCount() - 2), "line 500");
  t.terminal.resize(40, 5, 8, 16);
  EXPECT_LE(t.terminal.lines().lineCount(), 100);
  EXPECT_EQ(t.terminal.lines().lineText(t.terminal.lines().lineCount() - 2), "line 500");
}

TEST(TerminalLineStore, HistoryKeepsColoursAndWideCharacters) {
  RecordingTerminal t;
  t.terminal.resize(20, 3, 8, 16);
  t.terminal.writeBytes("\x1b[1;34m\xe4\xb8\xad\x1b[0m" "x\x1b[48;2;9;8;7m \x1b[0m\r\n" "2\r\n3\r\n4");
  ASSERT_EQ(t.terminal.lines().scrollbackCount(), 1);
  const TerminalLine line = t.terminal.lines().line(0);
  EXPECT_EQ(line[0].ch, U'\u4e2d');
  EXPECT_EQ(line[0].width, 2);
  EXPECT_EQ(line[0].fg, TerminalColor::indexed(4));
  EXPECT_EQ(line[0].attrs, kAttrBold);
  EXPECT_EQ(line[1].width, 0);
  EXPECT_EQ(line[2].ch, U'x');
  EXPECT_EQ(line[3].bg, TerminalColor::rgb(9, 8, 7));  // a coloured blank is kept
  EXPECT_EQ(t.terminal.lines().lineText(0), QString::fromUtf8("中x"));
}

TEST(TerminalLineStore, EraseSavedLinesGoesToTheHookOrErasesTheHistory) {
  RecordingTerminal withHook;
  withHook.terminal.resize(20, 24, 8, 16);
  int calls = 0;
  withHook.terminal.setEraseSavedLinesHook([&] {
    ++calls;
    // The hook runs where the sequence stands: text written before it is already there.
    EXPECT_EQ(withHook.terminal.lines().scrollbackCount(), 50 - 23);
    const int count = withHook.terminal.lines().lineCount();
    withHook.terminal.removeOldestLines(count - withHook.terminal.viewHeight());
  });
  writeNumberedLines(withHook.terminal, 1, 50);
  withHook.terminal.writeBytes("\x1b[3J");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(withHook.terminal.lines().lineCount(), 24);
  EXPECT_EQ(withHook.screen().first(), "line 28");

  RecordingTerminal plain;
  plain.terminal.resize(20, 24, 8, 16);
  writeNumberedLines(plain.terminal, 1, 50);
  const QStringList before = plain.screen();
  plain.terminal.writeBytes("\x1b[3J");
  EXPECT_EQ(plain.terminal.lines().scrollbackCount(), 0);
  EXPECT_EQ(plain.screen(), before);
  // CSI 2 J and CSI J are not CSI 3 J.
  writeNumberedLines(plain.terminal, 1, 30);
  plain.terminal.writeBytes("\x1b[2J\x1b[J\x1b[?3J");
  EXPECT_GT(plain.terminal.lines().scrollbackCount(), 0);
}

}  // namespace
}  // namespace kestrine::ui::terminal
