#pragma once
// Helpers for feeding a terminal recorded bytes and reading back what it shows.
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

#include "utils/terminal_emulator/vterm_terminal.h"

namespace kestrine::ui::terminal::testing {

// Everything a write can change that the tests compare: every cell of the line store, the
// cursor and the modes, and what reached the hooks and the output.
struct Snapshot {
  std::vector<TerminalLine> lines;
  int scrollback = 0;
  CellPosition cursor;
  bool alt = false;
  bool bracketedPaste = false;
  MouseTrackingMode mouseMode = MouseTrackingMode::None;
  MouseEncoding encoding = MouseEncoding::Normal;
  QStringList hooks;
  QString output;
  bool operator==(const Snapshot&) const = default;
};

// A terminal with its hooks and output recorded.
struct RecordingTerminal {
  VtermTerminal terminal;
  QStringList hooks;
  QString output;

  explicit RecordingTerminal(int maxLines = ITerminalEmulator::kMaxLines) : terminal(maxLines) {
    terminal.setOutputCallback([this](const QString& s) { output += s; });
    terminal.setPrivateOscHook([this](const QString& command, const QStringList& args) {
      hooks << QStringLiteral("osc %1 [%2]").arg(command, args.join(QLatin1Char('|')));
    });
  }

  Snapshot snapshot() const {
    Snapshot s;
    const auto& store = terminal.lines();
    for (int i = 0; i < store.lineCount(); ++i) s.lines.push_back(store.line(i));
    s.scrollback = store.scrollbackCount();
    s.cursor = terminal.cursor();
    s.alt = terminal.isUsingAltBuffer();
    s.bracketedPaste = terminal.bracketedPasteMode();
    s.mouseMode = terminal.mouseMode();
    s.encoding = terminal.mouseEncoding();
    s.hooks = hooks;
    s.output = output;
    return s;
  }

  QString text(int index) const { return terminal.lines().lineText(index); }
  // The screen's rows (not the scrollback), trailing blanks dropped.
  QStringList screen() const {
    QStringList rows;
    const auto& store = terminal.lines();
    for (int r = 0; r < terminal.viewHeight(); ++r) rows << store.lineText(store.scrollbackCount() + r);
    return rows;
  }
  TerminalCell cell(int row, int column) const { return terminal.screenCell(row, column); }
};

inline Snapshot writtenWhole(std::string_view bytes, int cols = 80, int rows = 24) {
  RecordingTerminal t;
  t.terminal.resize(cols, rows, 8, 16);
  t.terminal.writeBytes(bytes);
  return t.snapshot();
}

// The same bytes written in two parts cut at `split`.
inline Snapshot writtenSplit(std::string_view bytes, std::size_t split, int cols = 80, int rows = 24) {
  RecordingTerminal t;
  t.terminal.resize(cols, rows, 8, 16);
  t.terminal.writeBytes(bytes.substr(0, split));
  t.terminal.writeBytes(bytes.substr(split));
  return t.snapshot();
}

}  // namespace kestrine::ui::terminal::testing
