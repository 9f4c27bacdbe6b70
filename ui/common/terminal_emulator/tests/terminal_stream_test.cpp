// Recorded byte streams through the terminal: what the screen, its attributes and the modes
// show afterwards, and that a stream cut anywhere shows as if written at once.
#include <gtest/gtest.h>

#include <string>

#include "terminal_test_support.h"
#include "utils/terminal_emulator/terminal_controller.h"

namespace kestrine::ui::terminal {
namespace {

using testing::RecordingTerminal;
using testing::writtenSplit;
using testing::writtenWhole;

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

TEST(TerminalStream, ColoursAndAttributesLandOnTheirCells) {
  RecordingTerminal t;
  t.terminal.writeBytes(
      "\x1b[31mR\x1b[0m"                // palette red
      "\x1b[1;32mG\x1b[0m"              // bold green
      "\x1b[38;5;208mO\x1b[0m"          // 256-colour
      "\x1b[38;2;1;2;3;48;2;250;128;7mT\x1b[0m"  // true colour on true colour
      "\x1b[4;7mU\x1b[0m"               // underline, reverse
      "\x1b[3;9mI\x1b[0m"               // italic, strike
      "D");
  struct Case {
    int column;
    char32_t ch;
    TerminalColor fg;
    TerminalColor bg;
    std::uint8_t attrs;
  };
  const Case cases[] = {
      {0, U'R', TerminalColor::indexed(1), {}, 0},
      {1, U'G', TerminalColor::indexed(2), {}, kAttrBold},
      {2, U'O', TerminalColor::indexed(208), {}, 0},
      {3, U'T', TerminalColor::rgb(1, 2, 3), TerminalColor::rgb(250, 128, 7), 0},
      {4, U'U', {}, {}, kAttrUnderline | kAttrReverse},
      {5, U'I', {}, {}, kAttrItalic | kAttrStrike},
      {6, U'D', {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const TerminalCell cell = t.cell(0, c.column);
    EXPECT_EQ(cell.ch, c.ch);
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    EXPECT_EQ(cell.attrs, c.attrs);
  }
}

TEST(TerminalStream, CursorMovesPlaceTextWhereTheProgramAsked) {
  RecordingTerminal t;
  t.terminal.resize(20, 5, 8, 16);
  t.terminal.writeBytes("abcdef\x1b[3;5HX\x1b[2AY\x1b[10GZ\r\nq\x1b[1;1H\x1b[2C!\x1b[5;20H$");
  const QStringList expected = {"ab!deY   Z", "q", "    X", "", "                   $"};
  EXPECT_EQ(t.screen(), expected);
  EXPECT_EQ(t.terminal.cursor(), (CellPosition{19, 4}));
}

TEST(TerminalStream, ScrollRegionScrollsOnlyItsRowsAndKeepsThemOutOfTheHistory) {
  RecordingTerminal t;
  t.terminal.resize(20, 5, 8, 16);
  t.terminal.writeBytes("top\r\n1\r\n2\r\n3\r\nbottom\x1b[2;4r\x1b[4;1Hnew\r\nnewer");
  const QStringList expected = {"top", "2", "new", "newer", "bottom"};
  EXPECT_EQ(t.screen(), expected);
  EXPECT_EQ(t.terminal.lines().scrollbackCount(), 0);
  // Reset the region: a full-screen scroll moves the top line into the history.
  t.terminal.writeBytes("\x1b[r\x1b[5;1H\r\nlast");
  EXPECT_EQ(t.terminal.lines().scrollbackCount(), 1);
  EXPECT_EQ(t.text(0), "top");
}

TEST(TerminalStream, AlternateScreenInAndOutRestoresTheMainScreenAndAddsNoHistory) {
  RecordingTerminal t;
  t.terminal.resize(20, 5, 8, 16);
  t.terminal.writeBytes(lines(1, 7));
  const int history = t.terminal.lines().scrollbackCount();
  const QStringList mainScreen = t.screen();
  t.terminal.writeBytes("\x1b[?1049h\x1b[H\x1b[2J" + lines(100, 120) + "full screen app");
  EXPECT_TRUE(t.terminal.isUsingAltBuffer());
  EXPECT_EQ(t.terminal.lines().scrollbackCount(), 0);
  EXPECT_EQ(t.terminal.lines().lineCount(), 5);
  EXPECT_EQ(t.screen().last(), "full screen app");
  t.terminal.writeBytes("\x1b[?1049l");
  EXPECT_FALSE(t.terminal.isUsingAltBuffer());
  EXPECT_EQ(t.terminal.lines().scrollbackCount(), history);
  EXPECT_EQ(t.screen(), mainScreen);
}

TEST(TerminalStream, WideCharactersTakeTwoCellsAndInvalidBytesShowReplacement) {
  RecordingTerminal t;
  t.terminal.writeBytes("a\xe4\xb8\xad" "b\xf0\x9f\x98\x80" "c\xff" "d\xc3(e");
  struct Case {
    int column;
    char32_t ch;
    int width;
  };
  const Case cases[] = {{0, U'a', 1},      {1, U'\u4e2d', 2}, {2, 0, 0},      {3, U'b', 1},
                        {4, U'\U0001F600', 2}, {5, 0, 0},     {6, U'c', 1},   {7, U'\uFFFD', 1},
                        {8, U'd', 1},      {9, U'\uFFFD', 1}, {10, U'(', 1},  {11, U'e', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(t.cell(0, c.column).ch, c.ch);
    EXPECT_EQ(t.cell(0, c.column).width, c.width);
  }
  EXPECT_EQ(t.text(t.terminal.lines().scrollbackCount()), QString::fromUtf8("a中b😀c\uFFFDd\uFFFD(e"));
}

TEST(TerminalStream, EverySplitPointShowsAsIfWrittenAtOnce) {
  const std::string streams[] = {
      // DECSET 1006 with 1000 around text
      "x\x1b[?1000h\x1b[?1006hy",
      // bracketed paste on, text, off and on again
      "\x1b[?2004h$ \x1b[?2004l\x1b[?2004h",
      // erase saved lines after a screenful of history
      lines(1, 30) + "\x1b[3Jafter",
      // UTF-8 characters, colours, a title, an OSC for the hook
      "\x1b[1;31m\xe4\xb8\xad\xc3\xa9\xf0\x9f\x98\x80\x1b[0m\x1b]0;title\x07\x1b]7;file://host/tmp\x1b\\end",
      // alternate screen in and out, with a scroll region
      "main\x1b[?1049h\x1b[2;4rin alt\x1b[?1049l\x1b[r back",
      // control and non-ASCII bytes inside escape sequences, a DCS request with a control inside
      "x\x1b\x13\xb4P1$\x04r\x1b\\k\x1b[3\xb4" "1mc\x1b[\x7f" "32mgreen",
      "ab\x1b-]\x1b\x01\\cd\x1b[1\r2Ax\x1b(\x0b" "B\x1b]\x1b\x01\\",
      // introducers after intermediates still open their sequence, as in libvterm
      "\x1b$[b\x1b$[31mred\x1b(]7;x\x07" "e",
  };
  for (const auto& stream : streams) {
    const auto whole = writtenWhole(stream);
    for (std::size_t split = 1; split < stream.size(); ++split) {
      SCOPED_TRACE(::testing::Message() << "stream " << ::testing::PrintToString(stream) << " split " << split);
      ASSERT_EQ(writtenSplit(stream, split), whole);
    }
  }
}

TEST(TerminalStream, ByteByByteWritesMatchOneWrite) {
  const std::string stream = "\x1b[?1002h\x1b[?1015h\x1b[32mok \xe2\x9c\x93\x1b[0m\r\n\x1b]52;c;aGVsbG8=\x07\x1b[?2004h";
  RecordingTerminal t;
  for (const char c : stream) t.terminal.writeBytes(std::string_view(&c, 1));
  EXPECT_EQ(t.snapshot(), writtenWhole(stream));
  EXPECT_EQ(t.hooks, QStringList{"osc 52 [c|aGVsbG8=]"});
}

// Long runs of plain lines, as `cat` of a text file prints them, end as libvterm alone would have
// left them (its screen and what scrolled into the history), whatever the mode, pen or screen, and
// however the writes cut them: one byte at a time never takes a shortcut.
TEST(TerminalStream, LongRunsOfPlainLinesEndAsTheirBytesOneByOne) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    const int kind = i % 7;
    if (kind == 0) text += "";                                    // an empty line
    if (kind == 1) text += "line " + std::to_string(i);
    if (kind == 2) text += "trailing blanks " + std::to_string(i) + "   ";
    if (kind == 3) text += std::string(20, static_cast<char>('a' + i % 26));   // exactly the width
    if (kind == 4) text += std::string(31, static_cast<char>('A' + i % 26));   // wraps
    if (kind == 5) text += "  indented ~{}|";
    if (kind == 6) text += "x";
    text += "\r\n";
  }
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    int maxLines;
  };
  const Case cases[] = {
      {"after a prompt", "demo$ cat notes.txt\r\n", "demo$ ", 10000},
      {"a short history", "demo$ cat notes.txt\r\n", "demo$ ", 60},
      {"a full screen first", lines(1, 12), "", 10000},
      {"the bottom row holds text", lines(1, 12) + "abc\r", "", 10000},
      {"a coloured pen", "\x1b[31;44m", "\x1b[0m", 10000},
      {"bold", lines(1, 8) + "\x1b[1m", "", 10000},
      {"the alternate screen", "\x1b[?1049h", "", 10000},
      {"a scroll region", "\x1b[2;4r\x1b[4;1H", "", 10000},
      {"DEC graphics", "\x1b(0", "\x1b(B", 10000},
      {"shifted out", "\x1b)0\x0e", "\x0f", 10000},
      {"no line end", "", "tail without an end", 10000},
      {"autowrap off", "\x1b[?7l", "", 10000},
      {"after a soft reset", "\x1b[?7l\x1b[!p", "", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal whole(c.maxLines), pieces(c.maxLines), bytes(c.maxLines);
    for (RecordingTerminal* t : {&whole, &pieces, &bytes}) t->terminal.resize(20, 5, 8, 16);
    for (RecordingTerminal* t : {&whole, &pieces, &bytes}) t->terminal.writeBytes(c.before);
    whole.terminal.writeBytes(text + c.after);
    const std::string stream = text + c.after;
    for (std::size_t at = 0; at < stream.size(); at += 4999) pieces.terminal.writeBytes(std::string_view(stream).substr(at, 4999));
    for (const char ch : stream) bytes.terminal.writeBytes(std::string_view(&ch, 1));
    const auto expected = bytes.snapshot();
    EXPECT_EQ(whole.snapshot(), expected);
    EXPECT_EQ(pieces.snapshot(), expected);
    EXPECT_EQ(whole.terminal.lines().firstLineNumber(), bytes.terminal.lines().firstLineNumber());
    EXPECT_EQ(pieces.terminal.lines().firstLineNumber(), bytes.terminal.lines().firstLineNumber());
  }
}

TEST(TerminalStream, ModesFollowTheirSequences) {
  struct Case {
    const char* bytes;
    MouseTrackingMode mode;
    MouseEncoding encoding;
    bool bracketed;
  };
  using M = MouseTrackingMode;
  using E = MouseEncoding;
  const Case cases[] = {
      {"", M::None, E::Normal, false},
      {"\x1b[?9h", M::ClickOnly, E::Normal, false},
      {"\x1b[?1000h", M::PressRelease, E::Normal, false},
      {"\x1b[?1001h", M::PressRelease, E::Normal, false},
      {"\x1b[?1002h", M::ButtonEvent, E::Normal, false},
      {"\x1b[?1003h", M::AnyEvent, E::Normal, false},
      {"\x1b[?1003h\x1b[?1003l", M::None, E::Normal, false},
      {"\x1b[?1000;1006h", M::PressRelease, E::Sgr, false},
      {"\x1b[?1005h", M::None, E::Utf8, false},
      {"\x1b[?1015h", M::None, E::Urxvt, false},
      {"\x1b[?1006h\x1b[?1006l", M::None, E::Normal, false},
      {"\x1b[?2004h", M::None, E::Normal, true},
      {"\x1b[?2004h\x1b[?2004l", M::None, E::Normal, false},
      {"\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b" "c", M::None, E::Normal, false},  // full reset
      // Not mode changes: without the private marker, with an intermediate, inside a DCS string.
      {"\x1b[2004h\x1b[?1006$h\x1bP?1000h\x1b\\", M::None, E::Normal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    RecordingTerminal t;
    t.terminal.writeBytes(c.bytes);
    EXPECT_EQ(t.terminal.mouseMode(), c.mode);
    EXPECT_EQ(t.terminal.mouseEncoding(), c.encoding);
    EXPECT_EQ(t.terminal.bracketedPasteMode(), c.bracketed);
  }
}

TEST(TerminalStream, UnhandledOscReachesTheHookWholeAndTitlesDoNot) {
  RecordingTerminal t;
  t.terminal.writeBytes("\x1b]0;window title\x07\x1b]2;x\x1b\\\x1b]7;file://h/tmp\x07\x1b]52;;\x07\x1b]1337\x07");
  const QStringList expected = {"osc 7 [file://h/tmp]", "osc 52 [|]", "osc 1337 []"};
  EXPECT_EQ(t.hooks, expected);
}

TEST(TerminalStream, LargeOsc52ArrivesWholeAcrossManyWrites) {
  // libvterm alone would hand over only the part in the last write.
  const std::string payload(3 * 1024 * 1024, 'A');
  const std::string stream = "\x1b]52;c;" + payload + "\x1b\\tail";
  RecordingTerminal t;
  QString got;
  t.terminal.setPrivateOscHook([&](const QString& command, const QStringList& args) {
    ASSERT_EQ(command, "52");
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], "c");
    got = args[1];
  });
  for (std::size_t i = 0; i < stream.size(); i += 4096) t.terminal.writeBytes(std::string_view(stream).substr(i, 4096));
  EXPECT_EQ(got.size(), static_cast<qsizetype>(payload.size()));
  EXPECT_EQ(got.toStdString(), payload);
  EXPECT_EQ(t.screen().first(), "tail");
}

TEST(TerminalStream, OverlongOscIsNeverCut) {
  // An OSC 52 payload past the clipboard's limit still arrives longer than the limit, so that
  // it is refused as oversized; other commands past their cap are dropped, not cut.
  const std::size_t limit = TerminalModeScanner::kMaxOsc52Payload;
  RecordingTerminal t;
  qsizetype payloadSize = -1;
  QStringList commands;
  t.terminal.setPrivateOscHook([&](const QString& command, const QStringList& args) {
    commands << command;
    if (command == "52") payloadSize = args.value(1).size();
  });
  const std::string big(limit + 1000, 'B');
  t.terminal.writeBytes("\x1b]52;c;");
  for (std::size_t i = 0; i < big.size(); i += 1 << 20) t.terminal.writeBytes(std::string_view(big).substr(i, 1 << 20));
  t.terminal.writeBytes("\x07");
  EXPECT_GT(payloadSize, static_cast<qsizetype>(limit));
  t.terminal.writeBytes("\x1b]7;" + std::string(TerminalModeScanner::kMaxOscString + 10, 'x') + "\x07ok");
  EXPECT_EQ(commands, QStringList{"52"});
  EXPECT_TRUE(t.screen().first().endsWith("ok"));
}

TEST(TerminalStream, ControlStringsCutByWritesNeverReachLibvtermInPieces) {
  // Control characters inside an OSC that spans writes made libvterm 0.1.4 read past its input;
  // the split-point comparison below runs under AddressSanitizer in the test build.
  const std::string stream =
      "a\x1b]7;file;\x04xx\x04\x1b\\b\x1bP$q\x04m\x1b\\c\x1b]8;;\x1b[31mred\x1b_apc\x1b\\d";
  const auto whole = writtenWhole(stream);
  for (std::size_t chunk = 1; chunk <= 4; ++chunk) {
    RecordingTerminal t;
    t.terminal.resize(80, 24, 8, 16);
    for (std::size_t i = 0; i < stream.size(); i += chunk) t.terminal.writeBytes(std::string_view(stream).substr(i, chunk));
    EXPECT_EQ(t.snapshot(), whole) << "chunk " << chunk;
  }
  // The OSC cut off by ESC [ is dropped, the CSI after it still colours "red"; DECRQSS is answered.
  EXPECT_EQ(whole.hooks, QStringList{"osc 7 [file|xx]"});
  RecordingTerminal t;
  t.terminal.writeBytes(stream);
  EXPECT_EQ(t.screen().first(), "abcredd");
  EXPECT_EQ(t.cell(0, 3).fg, TerminalColor::indexed(1));
  EXPECT_TRUE(t.output.startsWith("\x1bP1$r")) << t.output.toStdString();
}

TEST(TerminalStream, RepeatWritesTheLastPrintedCharacterAndNeverHangs) {
  struct Case {
    const char* name;
    std::string bytes;
    QStringList screen;  // of a 10 x 3 terminal
  };
  const Case cases[] = {
      // libvterm 0.1.4 loops for ever on REP with no character, or a lone combining mark, before it.
      {"nothing printed yet", "\x1b[5b" "a", {"a", "", ""}},
      {"a combining mark", "\xcc\x81\x1b[b", {QString::fromUtf8("\u0301"), "", ""}},
      {"the character just printed", "ab\x1b[3b", {"abbbb", "", ""}},
      // As xterm and tmux: only a character printed right before repeats, not one before a
      // control or another sequence.
      {"after a carriage return", "ab\r\x1b[2b", {"ab", "", ""}},
      {"after a backspace", "ab\x08\x1b[2b", {"ab", "", ""}},
      {"after a line feed", "x\n\x1b[2b", {"x", "", ""}},
      {"after a bell", "x\x07\x1b[2b", {"x", "", ""}},
      {"after the cursor moved", "a\x1b[3C\x1b[2b", {"a", "", ""}},
      {"after a colour change", "a\x1b[31m\x1b[2b", {"a", "", ""}},
      {"after the cursor was saved", "a\x1b" "7\x1b[2b", {"a", "", ""}},
      {"after an operating-system command", "a\x1b]0;title\x07\x1b[2b", {"a", "", ""}},
      {"on the next line", "x\r\n\x1b[2b", {"x", "", ""}},
      {"a colour change before the character", "\x1b[31ma\x1b[2b", {"aaa", "", ""}},
      {"wrapping as printing does", "\xe4\xb8\xad\x1b[6b", {"中中中中中", "中中", ""}},
      {"not after a reset", "a\x1b" "c\x1b[3b", {"", "", ""}},
      {"a second repeat repeats nothing", "a\x1b[2b\x1b[3b", {"aaa", "", ""}},
      {"a second repeat after moving", "+\x1b[b\x1b[3C\x1b[b", {"++", "", ""}},
      {"a character printed after a repeat", "a\x1b[bc\x1b[2b", {"aaccc", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.resize(10, 3, 8, 16);
    t.terminal.writeBytes(c.bytes);
    EXPECT_EQ(t.screen(), c.screen);
  }
}

// A line longer than the terminal is wide wraps onto more rows; copied, it is one line again, on
// the screen and in the history alike. Line ends the program wrote stay.
TEST(TerminalStream, SoftWrappedRowsCopyAsOneLine) {
  const std::string longLine = [] {
    std::string s;
    for (int i = 0; s.size() < 45; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();  // 45 characters: rows of 20, 20 and 5
  const std::string spaced = std::string(19, 'x') + " tail";  // a blank right at the wrap
  struct Case {
    const char* name;
    std::string bytes;
    int lastLine;  // the selection: from the store's first line to the end of this one
    std::string copied;
  };
  const Case cases[] = {
      {"wrapped on the screen", longLine, 2, longLine},
      {"scrolled into the history", longLine + "\r\n" + std::string(8, '\n'), 2, longLine},
      {"a blank at the wrap point", spaced, 1, spaced},
      {"a full row ended by the program", std::string(20, 'f') + "\r\nnext", 1, std::string(20, 'f') + "\nnext"},
      {"wrapped lines among ended ones", "one\r\n" + longLine + "\r\ntwo", 4, "one\n" + longLine + "\ntwo"},
      {"an erased screen keeps no wrap", longLine + "\x1b[H\x1b[2Jone\r\ntwo", 1, "one\ntwo"},
      {"an erased line keeps no wrap", longLine + "\x1b[3A\r\x1b[Kone\r\n\x1b[Ktwo", 1, "one\ntwo"},
      {"on the alternate screen", "\x1b[?1049h" + longLine, 2, longLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.resize(20, 5, 8, 16);
    t.terminal.writeBytes(c.bytes);
    const ITerminalLineStore& store = t.terminal.lines();
    TerminalController controller;
    controller.setSelection(CellAnchor(store, {0, 0}), CellAnchor(store, {19, c.lastLine}));
    EXPECT_EQ(controller.selectedText(store).toStdString(), c.copied);
  }
}

// A flood of long lines goes into the history past libvterm: its rows join as printed ones do.
TEST(TerminalStream, WrappedLinesOfAFloodCopyAsOneLineEach) {
  std::string bytes;
  QStringList lines;
  for (int i = 0; i < 300; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    while (line.size() < 45 + static_cast<std::size_t>(i % 7)) line += static_cast<char>('a' + line.size() % 26);
    lines << QString::fromStdString(line);
    bytes += line + "\r\n";
  }
  RecordingTerminal t;
  t.terminal.resize(20, 5, 8, 16);
  t.terminal.writeBytes(bytes);
  const ITerminalLineStore& store = t.terminal.lines();
  TerminalController controller;
  controller.setSelection(CellAnchor(store, {0, 0}), CellAnchor(store, {19, store.lineCount() - 2}));
  EXPECT_EQ(controller.selectedText(store), lines.join(QLatin1Char('\n')));
}

TEST(TerminalStream, ControlsInsideSequencesRunWhereTheyStand) {
  struct Case {
    const char* name;
    std::string bytes;
    QStringList screen;  // of a 10 x 3 terminal
  };
  const Case cases[] = {
      {"backspace in a cursor move", "AB\x1b[2\x08" "Cx", {"AB x", "", ""}},
      {"carriage return in a cursor move", "abcd\x1b[\r2Cx", {"abxd", "", ""}},
      {"vertical tab in a cursor move", "a\x1b[\x0b" "1Cb", {"a", "  b", ""}},
      {"backspace after ESC", "ab\x1b\x08(0q", {"a\u2500", "", ""}},
      {"carriage return after an intermediate", "ab\x1b(\r0q", {"\u2500b", "", ""}},
      {"line feed in a mode change", "a\x1b[?\n25lb", {"a", " b", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.resize(10, 3, 8, 16);
    t.terminal.writeBytes(c.bytes);
    EXPECT_EQ(t.screen(), c.screen);
  }
}

TEST(TerminalStream, SaveAndRestoreCursorAlsoRestoreTheCharacterSets) {
  struct Case {
    const char* name;
    std::string bytes;
    QString row;
  };
  const Case cases[] = {
      {"DECSC and DECRC, G0", "\x1b(0\x1b" "7\x1b(Bab\x1b" "8\x1b[2Cq", QString::fromUtf8("ab\u2500")},
      {"DECSC and DECRC, G1 shifted in", "\x1b)0\x0e\x1b" "7\x0f" "ab\x1b" "8\x1b[2Cq", QString::fromUtf8("ab\u2500")},
      {"CSI s and u", "\x1b(0\x1b[s\x1b(Bab\x1b[u\x1b[2Cq", QString::fromUtf8("ab\u2500")},
      {"the sets saved, not the ones of the restore's time", "\x1b" "7\x1b(0q\x1b" "8\x1b[1Cq", QString::fromUtf8("\u2500q")},
      {"nothing saved: the defaults", "\x1b(0q\x1b" "8\x1b[1Cq", QString::fromUtf8("\u2500q")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.writeBytes(c.bytes);
    EXPECT_EQ(t.text(0), c.row);
  }
}

TEST(TerminalStream, CursorReportCountsFromTheTopMarginInOriginMode) {
  struct Case {
    const char* name;
    std::string bytes;
    QString answer;
  };
  const Case cases[] = {
      {"no origin mode", "\x1b[5;10r\x1b[6;3H\x1b[6n", "\x1b[6;3R"},
      {"origin mode", "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
      {"origin mode, DEC form", "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[?6n", "\x1b[?2;3R"},
      {"origin mode off again", "\x1b[5;10r\x1b[?6h\x1b[?6l\x1b[6;3H\x1b[6n", "\x1b[6;3R"},
      {"margins reset", "\x1b[5;10r\x1b[r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.writeBytes(c.bytes);
    EXPECT_EQ(t.output, c.answer);
  }
  // The rows counted from the margin are where the cursor is on the screen.
  RecordingTerminal t;
  t.terminal.writeBytes("\x1b[5;10r\x1b[?6h\x1b[2;3H");
  EXPECT_EQ(t.terminal.cursor(), (CellPosition{2, 5}));
}

TEST(TerminalStream, ColumnSwitchClearsTheScreenResetsTheMarginsAndHomesTheCursor) {
  for (const char* mode : {"\x1b[?3h", "\x1b[?3l"}) {
    SCOPED_TRACE(mode);
    RecordingTerminal t;
    t.terminal.resize(20, 6, 8, 16);
    t.terminal.writeBytes(std::string("hello\r\nworld\x1b[3;5r\x1b[4;7H") + mode);
    EXPECT_EQ(t.screen(), QStringList(6, QString()));
    EXPECT_EQ(t.terminal.cursor(), (CellPosition{0, 0}));
    // The margins are the whole screen again: line feeds at the bottom scroll all of it.
    t.terminal.writeBytes("top\x1b[6;1H\n\x1b[?6h\x1b[1;1H\x1b[6n");
    EXPECT_EQ(t.screen().first(), "");
    EXPECT_EQ(t.terminal.lines().scrollbackCount(), 1);
    EXPECT_EQ(t.output, "\x1b[1;1R");
  }
}

TEST(TerminalStream, CsiWithMoreArgumentsThanLibvtermHoldsIsDropped) {
  // libvterm 0.1.4 writes past its 16 argument slots; the test build runs under AddressSanitizer.
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += "1;";
  many += "31mx\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;32my";
  RecordingTerminal t;
  t.terminal.writeBytes(many);
  EXPECT_EQ(t.screen().first(), "xy");
  EXPECT_EQ(t.cell(0, 0).fg, TerminalColor{});
  EXPECT_EQ(t.cell(0, 1).fg, TerminalColor::indexed(2));  // sixteen arguments still count
}

TEST(TerminalStream, WritesFromAHookFollowTheBytesBeingWritten) {
  RecordingTerminal t;
  t.terminal.setPrivateOscHook([&](const QString&, const QStringList&) { t.terminal.writeBytes("[hook]"); });
  t.terminal.writeBytes("a\x1b]7;x\x07" "b");
  EXPECT_EQ(t.screen().first(), "ab[hook]");
}

TEST(TerminalStream, AnswersToQueriesGoToTheOutput) {
  struct Case {
    const char* name;
    std::string bytes;
    QString answer;
  };
  const Case cases[] = {
      {"status and cursor position", "\x1b[5n\x1b[3;7H\x1b[6n", QStringLiteral("\x1b[0n\x1b[3;7R")},
      {"tertiary attributes", "\x1b[=c", QStringLiteral("\x1bP!|00000000\x1b\\")},
      {"tertiary attributes with 0", "\x1b[=0c", QStringLiteral("\x1bP!|00000000\x1b\\")},
      {"tertiary attributes with another argument", "\x1b[=1c", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal t;
    t.terminal.writeBytes(c.bytes);
    EXPECT_EQ(t.output, c.answer) << t.output.toStdString();
    // Nothing of the query reaches the screen.
    EXPECT_EQ(t.screen().first(), QString());
  }
}

}  // namespace
}  // namespace kestrine::ui::terminal
