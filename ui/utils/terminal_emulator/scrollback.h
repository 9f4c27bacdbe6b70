#pragma once
// Lines that scrolled off the top of the main screen, oldest first, kept compact: one 16-byte
// cell per column up to the line's last visible cell.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "utils/terminal_emulator/terminal_types.h"

namespace kestrine::ui::terminal {

class TerminalScrollback {
 public:
  struct PackedCell {
    char32_t ch;
    std::uint32_t fg;
    std::uint32_t bg;
    std::uint8_t attrs;
    std::uint8_t width;
  };
  struct Line {
    std::vector<PackedCell> cells;
    std::vector<std::pair<int, std::u32string>> combining;  // (column, marks)
    bool wrapped = false;  // its text goes on in the next line
  };

  static TerminalColor unpack(std::uint32_t v);

  int size() const { return static_cast<int>(lines_.size()); }
  std::uint64_t firstLineNumber() const { return first_; }

  // Appends an empty line and answers it, dropping the oldest lines beyond `capacity`; at capacity the oldest line's storage is reused, so a
  // full history scrolls without allocating. Nothing (and the line is counted as dropped) when
  // `capacity` is 0.
  Line* pushEmpty(int capacity);
  Line popNewest();
  void dropOldest(int count);
  // Keeps at most `capacity` lines.
  void trim(int capacity);
  const Line& at(int index) const { return lines_[static_cast<std::size_t>(index)]; }
  TerminalLine expand(int index, int columns) const;

 private:
  std::deque<Line> lines_;
  std::uint64_t first_ = 0;
};

}  // namespace kestrine::ui::terminal
