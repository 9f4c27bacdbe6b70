#include "utils/terminal_emulator/vterm_terminal.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "utils/terminal_emulator/mouse_reports.h"

namespace kestrine::ui::terminal {

namespace {

TerminalColor fromVterm(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return TerminalColor::indexed(c.indexed.idx);
  return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

std::uint32_t packVterm(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) return (1u << 24) | c.indexed.idx;
  return (2u << 24) | (std::uint32_t{c.rgb.red} << 16) | (std::uint32_t{c.rgb.green} << 8) | c.rgb.blue;
}

std::uint8_t attrsOf(const VTermScreenCellAttrs& a) {
  std::uint8_t out = 0;
  if (a.bold) out |= kAttrBold;
  if (a.italic) out |= kAttrItalic;
  if (a.underline) out |= kAttrUnderline;
  if (a.reverse) out |= kAttrReverse;
  if (a.strike) out |= kAttrStrike;
  if (a.blink) out |= kAttrBlink;
  return out;
}

// libvterm marks the right half of a wide character with this value.
constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;

// Length of the incomplete UTF-8 character at the end of `s`, 0 when it ends complete (or
// with bytes that can never complete, which libvterm replaces).
std::size_t incompleteUtf8Tail(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t need = 0;
    if ((c & 0xE0) == 0xC0) need = 2;
    else if ((c & 0xF0) == 0xE0) need = 3;
    else if ((c & 0xF8) == 0xF0) need = 4;
    return need > back ? back : 0;
  }
  return 0;
}

QString textOf(const TerminalCell& c) {
  QString s;
  if (c.ch == 0) return QStringLiteral(" ");
  s += QString::fromUcs4(&c.ch, 1);
  if (!c.combining.empty()) s += QString::fromUcs4(c.combining.data(), static_cast<qsizetype>(c.combining.size()));
  return s;
}

}  // namespace

// The lines of one buffer: scrollback (main buffer only) followed by the screen.
class VtermTerminal::Store : public ITerminalLineStore {
 public:
  Store(const VtermTerminal& t, bool withScrollback) : t_(t), withScrollback_(withScrollback) {}
  int lineCount() const override { return scrollbackCount() + t_.rows_; }
  int scrollbackCount() const override { return withScrollback_ ? t_.scrollback_.size() : 0; }
  std::uint64_t firstLineNumber() const override { return withScrollback_ ? t_.scrollback_.firstLineNumber() : 0; }
  TerminalLine line(int index) const override {
    const int sb = scrollbackCount();
    if (index < 0 || index >= lineCount()) return {};
    if (index < sb) return t_.scrollback_.expand(index, t_.cols_);
    TerminalLine out(static_cast<std::size_t>(t_.cols_));
    for (int c = 0; c < t_.cols_; ++c) out[static_cast<std::size_t>(c)] = t_.screenCell(index - sb, c);
    return out;
  }
  QString lineText(int index, int from, int to) const override {
    const TerminalLine l = line(index);
    const int end = to < 0 ? static_cast<int>(l.size()) : std::min(to, static_cast<int>(l.size()));
    QString s;
    for (int c = std::max(from, 0); c < end; ++c) {
      const TerminalCell& cell = l[static_cast<std::size_t>(c)];
      if (cell.width == 0) continue;
      s += textOf(cell);
    }
    while (s.endsWith(QLatin1Char(' '))) s.chop(1);
    return s;
  }
  bool lineWrapped(int index) const override {
    const int sb = scrollbackCount();
    if (index < 0 || index >= lineCount()) return false;
    if (index < sb) return t_.scrollback_.at(index).wrapped;
    const std::vector<char>& rows = withScrollback_ ? t_.mainWrapped_ : t_.altWrapped_;
    const auto row = static_cast<std::size_t>(index - sb);
    return row < rows.size() && rows[row] != 0;
  }

 private:
  const VtermTerminal& t_;
  bool withScrollback_;
};

struct VtermTerminal::Callbacks {
  static int damage(VTermRect, void* user) {
    static_cast<VtermTerminal*>(user)->damaged_ = true;
    return 1;
  }
  static int moverect(VTermRect, VTermRect, void* user) {
    static_cast<VtermTerminal*>(user)->damaged_ = true;
    return 1;
  }
  static int movecursor(VTermPos, VTermPos, int visible, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    t->cursorVisible_ = visible != 0;
    t->damaged_ = true;
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
      t->altScreen_ = val->boolean != 0;
      if (t->altScreen_) t->altWrapped_.assign(static_cast<std::size_t>(t->rows_), 0);  // it starts blank
      t->damaged_ = true;
    } else if (prop == VTERM_PROP_CURSORVISIBLE) {
      t->cursorVisible_ = val->boolean != 0;
      t->damaged_ = true;
    }
    return 1;
  }
  static int bell(void*) { return 1; }
  static int resize(int, int, void*) { return 1; }
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    // The top row leaves with its wrap; in a run of text the scroll is the bottom row wrapping,
    // and the rows the run went down before it wrapped too.
    std::vector<char>& wrapped = t->wrappedRows();
    if (t->inTextRun_ && !wrapped.empty()) {
      if (t->textRunScrolls_++ == 0) {
        for (int r = std::max(0, t->textRunRow_); r + 1 < static_cast<int>(wrapped.size()); ++r)
          wrapped[static_cast<std::size_t>(r)] = 1;
      }
      wrapped.back() = 1;
    }
    const bool leavingWrapped = !wrapped.empty() && wrapped.front() != 0;
    if (!wrapped.empty()) {
      wrapped.erase(wrapped.begin());
      wrapped.push_back(0);
    }
    // libvterm 0.1.4 also pushes lines that scroll off the alternate screen: they are no history.
    if (t->altScreen_) return 1;
    int last = cols - 1;
    while (last >= 0 && (cells[last].chars[0] == 0 || cells[last].chars[0] == ' ') &&
           VTERM_COLOR_IS_DEFAULT_BG(&cells[last].bg) && !cells[last].attrs.reverse) {
      --last;
    }
    TerminalScrollback::Line* slot = t->scrollback_.pushEmpty(t->scrollbackCapacity());
    t->damaged_ = true;
    if (slot == nullptr) return 1;
    TerminalScrollback::Line& line = *slot;
    line.wrapped = leavingWrapped;
    line.cells.resize(static_cast<std::size_t>(last + 1));
    for (int i = 0; i <= last; ++i) {
      const VTermScreenCell& src = cells[i];
      auto& dst = line.cells[static_cast<std::size_t>(i)];
      const bool continuation = src.chars[0] == kContinuation;
      dst.ch = continuation ? 0 : src.chars[0];
      dst.fg = packVterm(src.fg, true);
      dst.bg = packVterm(src.bg, false);
      dst.attrs = attrsOf(src.attrs);
      dst.width = continuation ? 0 : static_cast<std::uint8_t>(src.width);
      if (!continuation && src.chars[0] != 0 && src.chars[1] != 0) {
        std::u32string marks;
        for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && src.chars[k] != 0; ++k) marks += static_cast<char32_t>(src.chars[k]);
        line.combining.emplace_back(i, std::move(marks));
      }
    }
    t->damaged_ = true;
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    if (t->altScreen_ || t->scrollback_.size() == 0) return 0;
    const TerminalScrollback::Line line = t->scrollback_.popNewest();
    t->mainWrapped_.insert(t->mainWrapped_.begin(), line.wrapped ? 1 : 0);  // it comes back as the top row
    VTermScreenCell blank{};
    blank.width = 1;
    vterm_state_get_default_colors(t->state_, &blank.fg, &blank.bg);
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& dst = cells[i];
      dst = blank;
      if (static_cast<std::size_t>(i) >= line.cells.size()) continue;
      const auto& src = line.cells[static_cast<std::size_t>(i)];
      dst.chars[0] = src.width == 0 ? kContinuation : src.ch;
      dst.width = src.width == 0 ? 1 : src.width;
      const TerminalColor fg = TerminalScrollback::unpack(src.fg);
      const TerminalColor bg = TerminalScrollback::unpack(src.bg);
      if (fg.kind == TerminalColor::Kind::Indexed) vterm_color_indexed(&dst.fg, fg.index);
      if (fg.kind == TerminalColor::Kind::Rgb) vterm_color_rgb(&dst.fg, fg.r, fg.g, fg.b);
      if (bg.kind == TerminalColor::Kind::Indexed) vterm_color_indexed(&dst.bg, bg.index);
      if (bg.kind == TerminalColor::Kind::Rgb) vterm_color_rgb(&dst.bg, bg.r, bg.g, bg.b);
      dst.attrs.bold = (src.attrs & kAttrBold) != 0;
      dst.attrs.italic = (src.attrs & kAttrItalic) != 0;
      dst.attrs.underline = (src.attrs & kAttrUnderline) != 0;
      dst.attrs.reverse = (src.attrs & kAttrReverse) != 0;
      dst.attrs.strike = (src.attrs & kAttrStrike) != 0;
      dst.attrs.blink = (src.attrs & kAttrBlink) != 0;
    }
    for (const auto& [column, marks] : line.combining) {
      if (column < 0 || column >= cols) continue;
      for (std::size_t k = 0; k < marks.size() && k + 1 < VTERM_MAX_CHARS_PER_CELL; ++k) cells[column].chars[k + 1] = marks[k];
    }
    t->damaged_ = true;
    return 1;
  }
  static void output(const char* s, size_t len, void* user) {
    static_cast<VtermTerminal*>(user)->emitOutput(QString::fromUtf8(s, static_cast<qsizetype>(len)));
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    &VtermTerminal::Callbacks::damage,   &VtermTerminal::Callbacks::moverect, &VtermTerminal::Callbacks::movecursor,
    &VtermTerminal::Callbacks::settermprop, &VtermTerminal::Callbacks::bell, &VtermTerminal::Callbacks::resize,
    &VtermTerminal::Callbacks::pushline, &VtermTerminal::Callbacks::popline,
};
}  // namespace

VtermTerminal::VtermTerminal(int maxLines)
    : maxLines_(std::max(maxLines, 1)),
      mainStore_(std::make_unique<Store>(*this, true)),
      altStore_(std::make_unique<Store>(*this, false)),
      mouseHandler_(std::make_shared<DefaultTerminalMouseHandler>()) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::output, this);
  state_ = vterm_obtain_state(vt_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // Damage is merged and flushed once per write; the view repaints whole frames anyway.
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtermTerminal::~VtermTerminal() { vterm_free(vt_); }

void VtermTerminal::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!plainLinesMayBypass(bytes)) {
    input(bytes);
    return;
  }
  // Line by line, so that a long run of lines can go past libvterm once the cursor is on the
  // bottom row.
  while (!bytes.empty()) {
    const std::size_t bypassed = bypassPlainLines(bytes);
    if (bypassed > 0) {
      bytes.remove_prefix(bypassed);
      continue;
    }
    const std::size_t end = bytes.find('\n');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    input(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

namespace {
bool vtermPrintable(unsigned char c) { return c >= 0x20 && c != 0x7F; }

// Where the escape sequence at `at` (an ESC) ends: the scanner hands libvterm whole sequences.
std::size_t vtermSequenceEnd(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = at + 1;
  if (i >= n) return n;
  const unsigned char kind = p[i++];
  if (kind == '[') {
    while (i < n && !(p[i] >= 0x40 && p[i] <= 0x7E)) ++i;
    return std::min(n, i + 1);
  }
  if (kind == 'P' || kind == ']' || kind == 'X' || kind == '^' || kind == '_') {
    for (; i < n; ++i) {
      if (p[i] == 0x07 && kind == ']') return i + 1;
      if (p[i] == 0x1B && i + 1 < n && p[i + 1] == '\\') return i + 2;
    }
    return n;
  }
  if (kind >= 0x20 && kind <= 0x2F) {
    while (i < n && p[i] >= 0x20 && p[i] <= 0x2F) ++i;
    return std::min(n, i + 1);
  }
  return i;
}
}  // namespace

void VtermTerminal::input(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && !vtermPrintable(p[j])) {
      if (p[j] != 0x1B) {
        ++j;
        continue;
      }
      const std::size_t end = vtermSequenceEnd(bytes, j);
      if (const char final = bytes[end - 1]; end - j >= 3 && bytes[j + 1] == '[' && (final == 'J' || final == 'K')) {
        // Up to the erase, so that it finds the cursor where the controls before it left it.
        vterm_input_write(vt_, bytes.data() + i, end - i);
        noteErase(bytes.substr(j, end - j));
        i = end;
      }
      j = end;
    }
    if (j > i) vterm_input_write(vt_, bytes.data() + i, j - i);
    std::size_t k = j;
    while (k < n && vtermPrintable(p[k])) ++k;
    if (k > j) inputText(bytes.substr(j, k - j));
    i = k;
  }
}

void VtermTerminal::inputText(std::string_view run) {
  VTermPos before;
  vterm_state_get_cursorpos(state_, &before);
  inTextRun_ = true;
  textRunRow_ = before.row;
  textRunScrolls_ = 0;
  vterm_input_write(vt_, run.data(), run.size());
  inTextRun_ = false;
  if (textRunScrolls_ > 0) return;  // pushline marked them
  VTermPos after;
  vterm_state_get_cursorpos(state_, &after);
  std::vector<char>& wrapped = wrappedRows();
  for (int r = std::max(0, before.row); r < after.row && r < static_cast<int>(wrapped.size()); ++r)
    wrapped[static_cast<std::size_t>(r)] = 1;
}

void VtermTerminal::noteErase(std::string_view sequence) {
  if (sequence.size() < 3 || sequence[1] != '[') return;
  const char final = sequence.back();
  if (final != 'J' && final != 'K') return;
  const std::string_view params = sequence.substr(2, sequence.size() - 3);
  if (!params.empty() && (params[0] < '0' || params[0] > '9')) return;  // DECSED, DECSEL and others
  const int mode = params.empty() ? 0 : params[0] - '0';
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  std::vector<char>& wrapped = wrappedRows();
  const int rows = static_cast<int>(wrapped.size());
  int from = pos.row, to = pos.row;  // EL: the cursor's row
  if (final == 'J') {
    if (mode == 0) to = rows - 1;
    if (mode == 1) from = 0;
    if (mode >= 2) from = 0, to = rows - 1;
  }
  for (int r = std::max(0, from); r <= to && r < rows; ++r) wrapped[static_cast<std::size_t>(r)] = 0;
}

// libvterm moves the whole screen for every line that scrolls, and copies each line leaving it
// cell by cell: a flood of text (a `cat` of a large file) spends most of its time there. Lines
// of plain text that scroll off before they could be seen go straight into the history instead,
// exactly as libvterm would have put them there. Only where nothing else can change how they
// print: no escape sequence or shift in the bytes, the main screen scrolling whole, ASCII
// characters, the default pen.
bool VtermTerminal::plainLinesMayBypass(std::string_view bytes) const {
  if (bytes.size() < kBypassMinBytes || altScreen_ || !scanner_.plainAscii() || !scanner_.wholeScreenScrolls(rows_)) {
    return false;
  }
  for (const char c : {'\x1b', '\x0e', '\x0f'}) {
    if (std::memchr(bytes.data(), c, bytes.size()) != nullptr) return false;
  }
  VTermValue v;
  for (const VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_UNDERLINE, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK,
                            VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE, VTERM_ATTR_FONT}) {
    if (!vterm_state_get_penattr(state_, a, &v) || v.number != 0) return false;
  }
  if (!vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &v) || !VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  if (!vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &v) || !VTERM_COLOR_IS_DEFAULT_BG(&v.color)) return false;
  return true;
}

std::size_t VtermTerminal::bypassPlainLines(std::string_view bytes) {
  // Lines of printable ASCII, each ended by CR LF, from the start of a blank bottom row; longer
  // lines than the row wrap onto rows of their own where autowrap is known to be on.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto cols = static_cast<std::size_t>(cols_);
  const bool wraps = autowrap_ && !scanner_.softResetSeen();
  std::vector<std::pair<std::size_t, std::size_t>>& lines = bypassLines_;
  lines.clear();
  std::size_t i = 0, rowsTotal = 0;
  while (i < bytes.size()) {
    std::size_t j = i;
    while (j < bytes.size() && p[j] >= 0x20 && p[j] <= 0x7E) ++j;
    if ((!wraps && j - i > cols) || j + 1 >= bytes.size() || p[j] != '\r' || p[j + 1] != '\n') break;
    lines.emplace_back(i, j);
    rowsTotal += j - i <= cols ? 1 : (j - i + cols - 1) / cols;
    i = j + 2;
  }
  const auto rows = static_cast<std::size_t>(rows_);
  if (rowsTotal < 2 * rows) return 0;
  // The last screenful goes through libvterm, which leaves the screen as it would have been.
  std::size_t bypassed = lines.size(), kept = 0;
  while (bypassed > 0 && kept < rows) {
    --bypassed;
    const std::size_t length = lines[bypassed].second - lines[bypassed].first;
    kept += length <= cols ? 1 : (length + cols - 1) / cols;
  }
  if (bypassed == 0) return 0;
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  if (pos.row != rows_ - 1 || pos.col != 0) return 0;
  VTermScreenCell cell;
  for (int c = 0; c < cols_; ++c) {
    if (!vterm_screen_get_cell(screen_, VTermPos{rows_ - 1, c}, &cell) || cell.chars[0] != 0) return 0;
  }
  vterm_screen_flush_damage(screen_);
  // What scrolling would push first: the screen's rows above the cursor's.
  for (int row = 0; row + 1 < rows_; ++row) pushScreenRow(row);
  for (std::size_t k = 0; k < bypassed; ++k) {
    const auto [start, end] = lines[k];
    // Each row the line takes, as it scrolls off.
    std::size_t from = start;
    do {
      const std::size_t rowEnd = std::min(end, from + cols);
      std::size_t to = rowEnd;
      while (to > from && p[to - 1] == ' ') --to;  // blanks of the default pen end no row
      TerminalScrollback::Line* slot = scrollback_.pushEmpty(scrollbackCapacity());
      if (slot != nullptr) {
        slot->wrapped = rowEnd < end;  // more of the same line follows
        slot->cells.resize(to - from);
        for (std::size_t c = from; c < to; ++c) slot->cells[c - from] = TerminalScrollback::PackedCell{p[c], 0, 0, 0, 1};
      }
      from = rowEnd;
    } while (from < end);
  }
  // The remaining lines print on a cleared screen from its top: once they filled it, they
  // scroll the rest of the way.
  static constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";
  vterm_input_write(vt_, kHomeAndClear, sizeof kHomeAndClear - 1);
  std::fill(mainWrapped_.begin(), mainWrapped_.end(), 0);
  damaged_ = true;
  return lines[bypassed].first;
}

void VtermTerminal::pushScreenRow(int row) {
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(cols_));
  for (int c = 0; c < cols_; ++c) vterm_screen_get_cell(screen_, VTermPos{row, c}, &cells[static_cast<std::size_t>(c)]);
  Callbacks::pushline(cols_, cells.data(), this);
}

void VtermTerminal::writeBytes(std::string_view bytes) {
  // A hook or callback that writes while a write runs: libvterm and the scanner are in the
  // middle of the outer bytes, so the inner ones follow them.
  if (writeDepth_ > 0) {
    nestedWrites_.append(bytes);
    return;
  }
  ++writeDepth_;
  writeNow(bytes);
  while (!nestedWrites_.empty()) {
    const std::string next = std::move(nestedWrites_);
    nestedWrites_.clear();
    writeNow(next);
  }
  --writeDepth_;
  vterm_screen_flush_damage(screen_);
  notifyDamage();
}

void VtermTerminal::writeNow(std::string_view bytes) {
  // A character cut by the previous write is completed before libvterm sees it: libvterm 0.1.4
  // replaces the two halves of a split character with U+FFFD each.
  std::string joined;
  if (!utf8Tail_.empty()) {
    joined = std::move(utf8Tail_);
    utf8Tail_.clear();
    joined.append(bytes);
    bytes = joined;
  }
  const std::size_t tail = incompleteUtf8Tail(bytes);
  std::string heldBack(bytes.substr(bytes.size() - tail));
  const std::string_view body = bytes.substr(0, bytes.size() - tail);

  // The scanner hands over what libvterm may see; events come where they stand in the stream.
  std::string& out = vtermBytes_;
  out.clear();
  scanner_.scan(body, out, [&](const TerminalModeScanner::Event& event) {
    feed(out);
    out.clear();
    applyEvent(event);
  });
  feed(out);
  out.clear();
  utf8Tail_ = std::move(heldBack);
}

void VtermTerminal::write(const QString& text) { writeBytes(text.toStdString()); }

void VtermTerminal::notifyDamage() {
  if (!damaged_ || writeDepth_ > 0) return;
  damaged_ = false;
  if (damage_) damage_();
}

void VtermTerminal::applyEvent(const TerminalModeScanner::Event& event) {
  using Kind = TerminalModeScanner::Event::Kind;
  switch (event.kind) {
    case Kind::Mode:
      switch (event.mode) {
        case 9:
          mouseMode_ = event.set ? MouseTrackingMode::ClickOnly : MouseTrackingMode::None;
          break;
        case 1000:
        case 1001:
          mouseMode_ = event.set ? MouseTrackingMode::PressRelease : MouseTrackingMode::None;
          break;
        case 1002:
          mouseMode_ = event.set ? MouseTrackingMode::ButtonEvent : MouseTrackingMode::None;
          break;
        case 1003:
          mouseMode_ = event.set ? MouseTrackingMode::AnyEvent : MouseTrackingMode::None;
          break;
        case 1005:
          mouseEncoding_ = event.set ? MouseEncoding::Utf8 : MouseEncoding::Normal;
          break;
        case 1006:
          mouseEncoding_ = event.set ? MouseEncoding::Sgr : MouseEncoding::Normal;
          break;
        case 1015:
          mouseEncoding_ = event.set ? MouseEncoding::Urxvt : MouseEncoding::Normal;
          break;
        case 2004:
          bracketedPaste_ = event.set;
          break;
        case 7:
          autowrap_ = event.set;
          break;
        default:
          break;
      }
      break;
    case Kind::EraseSavedLines:
      if (eraseHook_) {
        eraseHook_();
      } else {
        removeOldestLines(scrollback_.size());
      }
      break;
    case Kind::Osc:
      handleOsc(event.osc);
      break;
    case Kind::Repeat:
      repeatPrevious(event.mode, event.ch);
      break;
    case Kind::CursorReport: {
      VTermPos pos;
      vterm_state_get_cursorpos(state_, &pos);
      // In origin mode rows count from the top margin.
      const int row = pos.row - (scanner_.originMode() ? scanner_.scrollTop(rows_) : 0);
      emitOutput(QStringLiteral("\x1b[%1%2;%3R")
                     .arg(event.set ? QStringLiteral("?") : QString())
                     .arg(row + 1)
                     .arg(pos.col + 1));
      break;
    }
    case Kind::TertiaryAttributes:
      // The unit id, all zeros, as xterm gives it.
      emitOutput(QStringLiteral("\x1bP!|00000000\x1b\\"));
      break;
    case Kind::Reset:
      std::fill(mainWrapped_.begin(), mainWrapped_.end(), 0);
      std::fill(altWrapped_.begin(), altWrapped_.end(), 0);
      autowrap_ = true;
      mouseMode_ = MouseTrackingMode::None;
      mouseEncoding_ = MouseEncoding::Normal;
      bracketedPaste_ = false;
      break;
  }
}

void VtermTerminal::repeatPrevious(int count, char32_t ch) {
  // The last graphic character printed, written again as printing writes it (wrapping at the
  // line's end); more than a screenful shows no more. A character of no width is not repeated.
  const QChar::Category category = QChar::category(static_cast<char32_t>(ch));
  if (ch == 0 || category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
      category == QChar::Other_Format) {
    return;
  }
  const std::string glyph = QString::fromUcs4(&ch, 1).toStdString();
  const int times = std::clamp(count, 1, std::max(1, cols_ * rows_));
  std::string text;
  text.reserve(glyph.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) text += glyph;
  feed(text);
}

void VtermTerminal::handleOsc(const std::string& osc) {
  const auto semi = osc.find(';');
  const std::string command = osc.substr(0, semi);
  // Window titles and icon names belong to the terminal itself (this view shows none).
  if (command == "0" || command == "1" || command == "2") return;
  if (!oscHook_) return;
  QStringList args;
  if (semi != std::string::npos) {
    std::size_t start = semi + 1;
    while (true) {
      const auto next = osc.find(';', start);
      args << QString::fromUtf8(osc.data() + start,
                                static_cast<qsizetype>((next == std::string::npos ? osc.size() : next) - start));
      if (next == std::string::npos) break;
      start = next + 1;
    }
  }
  oscHook_(QString::fromStdString(command), args);
}

void VtermTerminal::resize(int columns, int rows, int cellWidth, int cellHeight) {
  if (columns >= 1 && rows >= 1 && (columns != cols_ || rows != rows_)) {
    cols_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
    // Rows that left or came back from the history moved the marks already; the rest are cut or added at the bottom.
    mainWrapped_.resize(static_cast<std::size_t>(rows), 0);
    altWrapped_.resize(static_cast<std::size_t>(rows), 0);
    scrollback_.trim(scrollbackCapacity());
    vterm_screen_flush_damage(screen_);
    damaged_ = true;
    notifyDamage();
  }
  if (resize_) resize_(columns, rows, cellWidth, cellHeight);
}

CellPosition VtermTerminal::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.col, pos.row};
}

TerminalCell VtermTerminal::screenCell(int row, int column) const {
  VTermScreenCell src;
  TerminalCell out;
  if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &src)) return out;
  if (src.chars[0] == kContinuation) {
    out.width = 0;
  } else {
    out.ch = src.chars[0];
    out.width = static_cast<std::uint8_t>(src.width);
    for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && src.chars[0] != 0 && src.chars[k] != 0; ++k) {
      out.combining += static_cast<char32_t>(src.chars[k]);
    }
  }
  out.fg = fromVterm(src.fg, true);
  out.bg = fromVterm(src.bg, false);
  out.attrs = attrsOf(src.attrs);
  return out;
}

void VtermTerminal::setMouseHandler(std::shared_ptr<ITerminalMouseHandler> handler) {
  mouseHandler_ = handler ? std::move(handler) : std::make_shared<DefaultTerminalMouseHandler>();
}

bool VtermTerminal::mouseInput(const TerminalMouseEvent& event) {
  const auto handler = mouseHandler_;
  const std::optional<QString> report = handler->call(event, *this);
  if (!report) return false;
  emitOutput(*report);
  return true;
}

const ITerminalLineStore& VtermTerminal::lines() const { return altScreen_ ? *altStore_ : *mainStore_; }

void VtermTerminal::removeOldestLines(int count) {
  if (count <= 0) return;
  scrollback_.dropOldest(count);
  damaged_ = true;
  notifyDamage();
}

void VtermTerminal::keyInput(Key key, std::uint8_t modifiers) {
  VTermKey k = VTERM_KEY_NONE;
  switch (key) {
    case Key::Enter: k = VTERM_KEY_ENTER; break;
    case Key::Tab: k = VTERM_KEY_TAB; break;
    case Key::Backspace: k = VTERM_KEY_BACKSPACE; break;
    case Key::Escape: k = VTERM_KEY_ESCAPE; break;
    case Key::Up: k = VTERM_KEY_UP; break;
    case Key::Down: k = VTERM_KEY_DOWN; break;
    case Key::Left: k = VTERM_KEY_LEFT; break;
    case Key::Right: k = VTERM_KEY_RIGHT; break;
    case Key::Insert: k = VTERM_KEY_INS; break;
    case Key::Delete: k = VTERM_KEY_DEL; break;
    case Key::Home: k = VTERM_KEY_HOME; break;
    case Key::End: k = VTERM_KEY_END; break;
    case Key::PageUp: k = VTERM_KEY_PAGEUP; break;
    case Key::PageDown: k = VTERM_KEY_PAGEDOWN; break;
    default:
      k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(static_cast<int>(key) - static_cast<int>(Key::F1) + 1));
  }
  vterm_keyboard_key(vt_, k, static_cast<VTermModifier>(modifiers & 7));
}

void VtermTerminal::charInput(char32_t ch, std::uint8_t modifiers) {
  vterm_keyboard_unichar(vt_, static_cast<uint32_t>(ch), static_cast<VTermModifier>(modifiers & 7));
}

void VtermTerminal::paste(const QString& text) {
  if (bracketedPaste_) {
    emitOutput(QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~"));
  } else {
    emitOutput(text);
  }
}

void VtermTerminal::emitOutput(const QString& text) {
  if (output_ && !text.isEmpty()) output_(text);
}

}  // namespace kestrine::ui::terminal
