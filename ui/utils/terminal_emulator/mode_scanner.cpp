#include "utils/terminal_emulator/mode_scanner.h"

#include <QList>
#include <QString>

#include <string.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrine::ui::terminal {

namespace {
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kSo = 0x0E;
constexpr unsigned char kSi = 0x0F;
constexpr int kMaxParamValue = 99999;

bool isOsc52(const std::string& s) { return s.size() >= 3 && s[0] == '5' && s[1] == '2' && s[2] == ';'; }

// The last graphic character of a run of ground text, or 0 when it has none. The run holds whole
// UTF-8 characters (the terminal keeps a cut one for its next write).
char32_t lastGraphicOf(std::string_view run) {
  std::size_t k = run.size();
  while (k > 0) {
    const auto c = static_cast<unsigned char>(run[k - 1]);
    if ((c & 0xC0) == 0x80 || c < 0x20 || c == 0x7F) {
      --k;  // a continuation byte (its lead comes earlier) or a control
      continue;
    }
    break;
  }
  if (k == 0) return 0;
  const auto lead = static_cast<unsigned char>(run[k - 1]);
  if (lead < 0x80) return lead;
  std::size_t end = k;
  while (end < run.size() && end - (k - 1) < 4 && (static_cast<unsigned char>(run[end]) & 0xC0) == 0x80) ++end;
  const QList<uint> points = QString::fromUtf8(run.data() + k - 1, static_cast<qsizetype>(end - k + 1)).toUcs4();
  if (points.isEmpty()) return 0;
  const char32_t ch = points.front();
  return ch >= 0x80 && ch <= 0x9F ? 0 : ch;  // C1 controls are no graphic characters
}

// Where the last of `c` is in the run, counted from 1; 0 when it is not there.
std::size_t lastPosition(std::string_view run, unsigned char c) {
  const void* at = ::memrchr(run.data(), c, run.size());
  return at == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(at) - run.data()) + 1;
}
}  // namespace

int TerminalModeScanner::scrollTop(int rows) const {
  const int top = std::min(top_, rows);
  const int bottom = bottom_ == 0 ? rows : std::min(bottom_, rows);
  return bottom > top ? top : 0;  // libvterm drops a region with no line
}

void TerminalModeScanner::noteGround(std::string_view run) {
  if (run.empty()) return;
  // REP repeats only a character printed right before it: a control after it (CR, BS, LF, BEL)
  // leaves nothing to repeat. DEL is no control a terminal acts on.
  std::size_t end = run.size();
  while (end > 0 && static_cast<unsigned char>(run[end - 1]) == 0x7F) --end;
  if (end > 0 && static_cast<unsigned char>(run[end - 1]) < 0x20) {
    lastGraphic_ = 0;
  } else if (const char32_t ch = lastGraphicOf(run); ch != 0) {
    lastGraphic_ = ch;
  }
  const std::size_t si = lastPosition(run, kSi);
  const std::size_t so = lastPosition(run, kSo);
  if (si != 0 || so != 0) charsets_.gl = so > si ? 1 : 0;
}

void TerminalModeScanner::control(unsigned char c, std::string& out) {
  // A terminal runs a control met inside a sequence and goes on with the sequence: here it
  // reaches libvterm before the sequence does.
  out += static_cast<char>(c);
  repeatable_ = 0;
  if (c == kSo) charsets_.gl = 1;
  if (c == kSi) charsets_.gl = 0;
}

void TerminalModeScanner::designate() {
  if (sequenceTooLong_ || sequence_.size() < 3) return;
  switch (sequence_[1]) {
    case '(': charsets_.g[0] = sequence_; break;
    case ')': case '-': charsets_.g[1] = sequence_; break;
    case '*': case '.': charsets_.g[2] = sequence_; break;
    case '+': case '/': charsets_.g[3] = sequence_; break;
    default: break;
  }
}

void TerminalModeScanner::saveCursor() { savedCharsets_ = charsets_; }

void TerminalModeScanner::restoreCursor(std::string& out) {
  // libvterm restores the position and attributes; the character sets follow it here.
  charsets_ = savedCharsets_;
  for (const std::string& g : charsets_.g) out += g;
  static const char* const kGl[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
  static const char* const kGr[] = {"", "\x1b~", "\x1b}", "\x1b|"};
  out += kGl[charsets_.gl];
  out += kGr[charsets_.gr];
}

void TerminalModeScanner::reset() {
  charsets_ = {};
  savedCharsets_ = {};
  originMode_ = false;
  top_ = 0;
  bottom_ = 0;
  lastGraphic_ = 0;
  repeatable_ = 0;
  leftRightMargins_ = false;
  softReset_ = false;
}

void TerminalModeScanner::startSequence() {
  // Any sequence but a REP right here (a cursor move, a colour, DECSC, an OSC) ends what a REP
  // could repeat.
  repeatable_ = std::exchange(lastGraphic_, 0);
  state_ = State::Escape;
  sequence_.assign(1, static_cast<char>(kEsc));
  sequenceTooLong_ = false;
}

void TerminalModeScanner::keep(unsigned char c) {
  if (sequence_.size() >= kMaxSequence) {
    sequenceTooLong_ = true;
    return;
  }
  sequence_ += static_cast<char>(c);
}

void TerminalModeScanner::finishSequence(std::string& out) {
  state_ = State::Ground;
  if (!sequenceTooLong_) out += sequence_;
  sequence_.clear();
}

void TerminalModeScanner::startCsi() {
  state_ = State::Csi;
  leader_ = 0;
  intermediate_ = false;
  paramStarted_ = false;
  paramCount_ = 0;
  separators_ = 0;
  intermediateByte_ = 0;
}

void TerminalModeScanner::beginString(StringKind kind, State state) {
  state_ = state;
  stringKind_ = kind;
  sequence_.clear();
  content_.clear();
  overflow_ = false;
}

void TerminalModeScanner::endString(bool complete, std::string& out, const Sink& sink) {
  state_ = State::Ground;
  bool deliver = complete && !overflow_;
  if (complete && overflow_ && stringKind_ == StringKind::Osc && isOsc52(content_)) {
    // Never pass a cut string on: only an OSC 52 whose payload is already too long goes out
    // (to be refused as oversized); anything else that overflowed is dropped.
    const auto second = content_.find(';', 3);
    deliver = second != std::string::npos && content_.size() - second - 1 > kMaxOsc52Payload;
  }
  if (deliver && stringKind_ == StringKind::Osc) {
    Event e;
    e.kind = Event::Kind::Osc;
    e.osc = std::move(content_);
    sink(e);
  } else if (deliver && stringKind_ == StringKind::Dcs) {
    // Requests such as DECRQSS are libvterm's to answer.
    out += "\x1bP";
    out += content_;
    out += "\x1b\\";
  }
  content_.clear();
}

void TerminalModeScanner::appendString(std::string_view run) {
  if (stringKind_ == StringKind::Other) return;
  // An OSC's command number decides its cap; until its first three bytes are known, take them alone.
  if (stringKind_ == StringKind::Osc && content_.size() < 3) {
    const std::size_t head = std::min(run.size(), 3 - content_.size());
    content_.append(run.substr(0, head));
    run.remove_prefix(head);
    if (run.empty()) return;
  }
  const std::size_t cap = stringKind_ == StringKind::Dcs ? kMaxDcsString
                          : isOsc52(content_)            ? kMaxOsc52String
                                                         : kMaxOscString;
  const std::size_t room = content_.size() < cap ? cap - content_.size() : 0;
  if (run.size() > room) {
    overflow_ = true;
    run = run.substr(0, room);
  }
  content_.append(run);
}

void TerminalModeScanner::escapeByte(unsigned char c, std::string& out, const Sink& sink) {
  switch (c) {
    case '[':
      keep(c);
      startCsi();
      return;
    case ']':
      beginString(StringKind::Osc, State::Osc);
      return;
    case 'P':
      beginString(StringKind::Dcs, State::String);
      return;
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
      beginString(StringKind::Other, State::String);
      return;
    case 'c': {
      keep(c);
      finishSequence(out);
      reset();
      Event e;
      e.kind = Event::Kind::Reset;
      sink(e);
      return;
    }
    case kEsc:
      startSequence();  // the open sequence is abandoned, as libvterm abandons it
      return;
    case kCan:
    case kSub:
      state_ = State::Ground;
      sequence_.clear();
      return;
    default:
      if (c >= 0x20 && c <= 0x2F) {
        keep(c);
        state_ = State::EscapeIntermediate;
      } else if (c < 0x20) {
        control(c, out);
      } else if (c >= 0x7F) {
        // DEL and bytes above ASCII libvterm skips there.
      } else {
        keep(c);
        finishSequence(out);
        switch (c) {
          case '7': saveCursor(); break;
          case '8': restoreCursor(out); break;
          case 'n': charsets_.gl = 2; break;
          case 'o': charsets_.gl = 3; break;
          case '~': charsets_.gr = 1; break;
          case '}': charsets_.gr = 2; break;
          case '|': charsets_.gr = 3; break;
          default: break;
        }
      }
  }
}

void TerminalModeScanner::dispatchCsi(char final, std::string& out, const Sink& sink) {
  const int count = paramStarted_ ? paramCount_ + 1 : paramCount_;
  if (separators_ + 1 > kMaxCsiArguments) {
    state_ = State::Ground;
    sequence_.clear();
    return;
  }
  if (final == 'b') {
    state_ = State::Ground;
    sequence_.clear();
    if (intermediate_ || leader_ != 0 || sequenceTooLong_ || repeatable_ == 0) return;
    Event e;
    e.kind = Event::Kind::Repeat;
    e.mode = count == 0 || params_[0] == 0 ? 1 : params_[0];
    e.ch = repeatable_;
    // Only a character printed right before repeats: a second REP has none.
    repeatable_ = 0;
    sink(e);
    return;
  }
  if (final == 'c' && leader_ == '=' && !intermediate_ && (count == 0 || (count == 1 && params_[0] == 0))) {
    // Tertiary device attributes: libvterm 0.1.4 does not answer them.
    state_ = State::Ground;
    sequence_.clear();
    if (sequenceTooLong_) return;
    Event e;
    e.kind = Event::Kind::TertiaryAttributes;
    sink(e);
    return;
  }
  if (final == 'n' && !intermediate_ && (leader_ == 0 || leader_ == '?') && count == 1 && params_[0] == 6) {
    // The cursor-position report is made by the terminal: libvterm's ignores origin mode.
    state_ = State::Ground;
    sequence_.clear();
    if (sequenceTooLong_) return;
    Event e;
    e.kind = Event::Kind::CursorReport;
    e.set = leader_ == '?';
    sink(e);
    return;
  }
  if (!intermediate_ && leader_ == 0 && count == 0 && ((final == 's' && !leftRightMargins_) || final == 'u')) {
    // SCOSC and SCORC save and restore what DECSC and DECRC do; libvterm 0.1.4 knows only those.
    sequence_.assign(final == 's' ? "\x1b" "7" : "\x1b" "8");
    finishSequence(out);
    if (final == 's') {
      saveCursor();
    } else {
      restoreCursor(out);
    }
    return;
  }
  keep(static_cast<unsigned char>(final));
  finishSequence(out);
  if (intermediate_ && intermediateByte_ == '!' && final == 'p') softReset_ = true;
  if (intermediate_) return;
  if (leader_ == '?' && (final == 'h' || final == 'l')) {
    bool columns = false;
    for (int i = 0; i < count && i < kMaxParams; ++i) {
      Event e;
      e.kind = Event::Kind::Mode;
      e.mode = params_[i];
      e.set = final == 'h';
      if (e.mode == 6) originMode_ = e.set;
      if (e.mode == 69) leftRightMargins_ = e.set;
      columns = columns || e.mode == 3;
      sink(e);
    }
    if (columns) {
      // DECCOLM: the screen keeps the window's width, but it is cleared, its margins reset and
      // the cursor homed, as the switch does.
      out += "\x1b[r\x1b[2J\x1b[H";
      top_ = 0;
      bottom_ = 0;
    }
  } else if (leader_ == 0 && final == 'r') {
    top_ = count >= 1 && params_[0] > 0 ? params_[0] - 1 : 0;
    bottom_ = count >= 2 ? params_[1] : 0;
  } else if (leader_ == 0 && final == 'J' && count == 1 && params_[0] == 3) {
    Event e;
    e.kind = Event::Kind::EraseSavedLines;
    sink(e);
  }
}

void TerminalModeScanner::scan(std::string_view bytes, std::string& out, const Sink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::Ground: {
        const void* esc = std::memchr(p + i, kEsc, n - i);
        const std::size_t stop = esc == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(esc) - p);
        noteGround(bytes.substr(i, stop - i));
        out.append(bytes.substr(i, stop - i));
        if (stop == n) return;
        i = stop + 1;
        startSequence();
        break;
      }
      case State::Escape:
        escapeByte(p[i++], out, sink);
        break;
      case State::EscapeIntermediate: {
        const unsigned char c = p[i++];
        if (c == kEsc) {
          startSequence();
        } else if (c == kCan || c == kSub) {
          state_ = State::Ground;
          sequence_.clear();
        } else if (c == '[' || c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          // libvterm opens the sequence or string anyway, without the intermediates.
          sequence_.assign(1, static_cast<char>(kEsc));
          escapeByte(c, out, sink);
        } else if (c >= 0x20 && c <= 0x7E) {
          keep(c);
          if (c >= 0x30) {
            designate();
            finishSequence(out);
          }
        } else if (c < 0x20) {
          control(c, out);
        }
        break;
      }
      case State::Csi: {
        const unsigned char c = p[i++];
        if (c >= '0' && c <= '9') {
          keep(c);
          if (paramCount_ < kMaxParams) {
            int& v = params_[paramCount_];
            if (!paramStarted_) v = 0;
            v = std::min(v * 10 + (c - '0'), kMaxParamValue);
          }
          paramStarted_ = true;
        } else if (c == ';') {
          keep(c);
          ++separators_;
          if (paramCount_ < kMaxParams && !paramStarted_) params_[paramCount_] = 0;
          ++paramCount_;
          paramStarted_ = false;
        } else if (c == ':') {
          keep(c);
          ++separators_;
          // Sub-parameters (colours) never belong to a sequence watched here.
          intermediate_ = true;
        } else if (c >= 0x3C && c <= 0x3F) {
          keep(c);
          if (paramCount_ == 0 && !paramStarted_ && leader_ == 0) {
            leader_ = static_cast<char>(c);
          } else {
            intermediate_ = true;
          }
        } else if (c >= 0x20 && c <= 0x2F) {
          keep(c);
          intermediate_ = true;
          intermediateByte_ = static_cast<char>(c);
        } else if (c >= 0x40 && c <= 0x7E) {
          dispatchCsi(static_cast<char>(c), out, sink);
        } else if (c == kEsc) {
          startSequence();
        } else if (c == kCan || c == kSub || c >= 0x80) {
          // Cancelled, or (a byte above ASCII) ended unfinished as libvterm ends it.
          state_ = State::Ground;
          sequence_.clear();
        } else if (c < 0x20) {
          control(c, out);
        }
        // DEL is dropped.
        break;
      }
      case State::Osc:
      case State::String: {
        // Take the run up to the next control byte in one go; controls other than the
        // terminators are dropped from the string.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20) ++j;
        if (j > i) appendString(bytes.substr(i, j - i));
        i = j;
        if (i >= n) break;
        const unsigned char c = p[i++];
        if (c == kBel && state_ == State::Osc) {
          endString(true, out, sink);
        } else if (c == kEsc) {
          state_ = state_ == State::Osc ? State::OscEscape : State::StringEscape;
        } else if (c == kCan || c == kSub) {
          endString(false, out, sink);
        }
        break;
      }
      case State::OscEscape:
      case State::StringEscape: {
        const unsigned char c = p[i++];
        if (c == '\\') {
          endString(true, out, sink);
        } else {
          // The ESC cut the string off and opens the next sequence.
          endString(false, out, sink);
          startSequence();
          escapeByte(c, out, sink);
        }
        break;
      }
    }
  }
}

}  // namespace kestrine::ui::terminal
