/*
 * Keeps scrolled-off lines in a deque together with the number of its front line. Dropping lines
 * at the front raises that number by as many, so the remaining lines keep theirs. Colours stay
 * packed until a row is expanded for reading.
 */
#include "utils/terminal_emulator/scrollback.h"

#include <algorithm>

namespace kestrine::ui::terminal {

TerminalColor TerminalScrollback::unpack(std::uint32_t v) {
  // The top byte is the kind: 0x02FF8000 gives rgb(255, 128, 0), and a kind other than 1 or 2
  // gives a default-constructed colour.
  switch (v >> 24) {
    case 1:
      return TerminalColor::indexed(static_cast<std::uint8_t>(v & 0xFF));
    case 2:
      return TerminalColor::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v));
    default:
      return {};
  }
}

TerminalScrollback::Line* TerminalScrollback::pushEmpty(int capacity) {
  if (capacity <= 0) {
    ++first_;
    return nullptr;
  }
  Line recycled;
  while (size() >= capacity) {
    recycled = std::move(lines_.front());
    lines_.pop_front();
    ++first_;
  }
  recycled.cells.clear();
  recycled.combining.clear();
  recycled.wrapped = false;
  lines_.push_back(std::move(recycled));
  return &lines_.back();
}

// The store must not be empty. The first line number stays, so the next line pushed takes the
// popped line's number.
TerminalScrollback::Line TerminalScrollback::popNewest() {
  Line line = std::move(lines_.back());
  lines_.pop_back();
  return line;
}

void TerminalScrollback::dropOldest(int count) {
  count = std::clamp(count, 0, size());
  lines_.erase(lines_.begin(), lines_.begin() + count);
  first_ += static_cast<std::uint64_t>(count);
}

// Below capacity the difference is negative, which dropOldest clamps to 0.
void TerminalScrollback::trim(int capacity) { dropOldest(size() - std::max(capacity, 0)); }

TerminalLine TerminalScrollback::expand(int index, int columns) const {
  const Line& src = at(index);
  // Stored cells beyond `columns` are kept, so the row can be wider than asked; a shorter line is
  // padded with default cells.
  TerminalLine out(static_cast<std::size_t>(std::max(columns, static_cast<int>(src.cells.size()))));
  for (std::size_t i = 0; i < src.cells.size(); ++i) {
    const PackedCell& p = src.cells[i];
    TerminalCell& c = out[i];
    c.ch = p.ch;
    c.fg = unpack(p.fg);
    c.bg = unpack(p.bg);
    c.attrs = p.attrs;
    c.width = p.width;
  }
  for (const auto& [column, marks] : src.combining) {
    if (column >= 0 && static_cast<std::size_t>(column) < out.size()) out[static_cast<std::size_t>(column)].combining = marks;
  }
  return out;
}

}  // namespace kestrine::ui::terminal
