#include "common/terminal_emulator/mode_scanner.h"

#include <algorithm>
#include <cstring>

namespace kestrine::ui::terminal {

namespace {
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr int kMaxParamValue = 99999;

bool isOsc52(const std::string& s) { return s.size() >= 3 && s[0] == '5' && s[1] == '2' && s[2] == ';'; }
}  // namespace

void TerminalModeScanner::startCsi() {
  state_ = State::Csi;
  leader_ = 0;
  intermediate_ = false;
  paramStarted_ = false;
  paramCount_ = 0;
}

void TerminalModeScanner::beginString(Event::StringKind kind, State state, const Sink& sink) {
  state_ = state;
  stringKind_ = kind;
  content_.clear();
  overflow_ = false;
  Event e;
  e.kind = Event::Kind::StringBegin;
  e.begin = escAt_;
  e.string = kind;
  sink(e);
}

void TerminalModeScanner::endString(bool complete, std::size_t resume, bool escapeFirst, const Sink& sink) {
  state_ = State::Ground;
  Event e;
  e.kind = Event::Kind::StringEnd;
  e.string = stringKind_;
  e.resume = resume;
  e.escapeFirst = escapeFirst;
  e.complete = complete && !overflow_;
  if (complete && overflow_ && stringKind_ == Event::StringKind::Osc && isOsc52(content_)) {
    // Never pass a cut string on: only an OSC 52 whose payload is already too long goes out
    // (to be refused as oversized); anything else that overflowed is dropped.
    const auto second = content_.find(';', 3);
    e.complete = second != std::string::npos && content_.size() - second - 1 > kMaxOsc52Payload;
  }
  if (e.complete) e.content = std::move(content_);
  content_.clear();
  sink(e);
}

void TerminalModeScanner::appendString(std::string_view run) {
  if (stringKind_ == Event::StringKind::Other) return;
  // An OSC's command number decides its cap; until its first three bytes are known, take them alone.
  if (stringKind_ == Event::StringKind::Osc && content_.size() < 3) {
    const std::size_t head = std::min(run.size(), 3 - content_.size());
    content_.append(run.substr(0, head));
    run.remove_prefix(head);
    if (run.empty()) return;
  }
  const std::size_t cap = stringKind_ == Event::StringKind::Dcs ? kMaxDcsString
                          : isOsc52(content_)                  ? kMaxOsc52String
                                                               : kMaxOscString;
  const std::size_t room = content_.size() < cap ? cap - content_.size() : 0;
  if (run.size() > room) {
    overflow_ = true;
    run = run.substr(0, room);
  }
  content_.append(run);
}

void TerminalModeScanner::dropControl(std::size_t i, const Sink& sink) {
  Event e;
  e.kind = Event::Kind::DropControl;
  e.end = i;
  sink(e);
}

void TerminalModeScanner::escapeByte(unsigned char c, std::size_t i, const Sink& sink) {
  switch (c) {
    case '[':
      startCsi();
      return;
    case ']':
      beginString(Event::StringKind::Osc, State::Osc, sink);
      return;
    case 'P':
      beginString(Event::StringKind::Dcs, State::String, sink);
      return;
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
      beginString(Event::StringKind::Other, State::String, sink);
      return;
    case 'c': {
      state_ = State::Ground;
      Event e;
      e.kind = Event::Kind::Reset;
      e.end = i;
      sink(e);
      return;
    }
    case kEsc:
      state_ = State::Escape;
      escAt_ = i - 1;
      return;
    case kCan:
    case kSub:
      state_ = State::Ground;
      return;
    default:
      if (c >= 0x20 && c <= 0x2F) {
        state_ = State::EscapeIntermediate;
      } else if (c < 0x20) {
        dropControl(i, sink);
      } else if (c >= 0x7F) {
        // DEL and bytes above ASCII are skipped inside an escape sequence, as libvterm skips them.
      } else {
        state_ = State::Ground;
      }
  }
}

void TerminalModeScanner::dispatchCsi(char final, std::size_t end, const Sink& sink) {
  state_ = State::Ground;
  if (intermediate_) return;
  const int count = paramStarted_ ? paramCount_ + 1 : paramCount_;
  if (leader_ == '?' && (final == 'h' || final == 'l')) {
    for (int i = 0; i < count && i < kMaxParams; ++i) {
      Event e;
      e.kind = Event::Kind::Mode;
      e.end = end;
      e.mode = params_[i];
      e.set = final == 'h';
      sink(e);
    }
  } else if (leader_ == 0 && final == 'J' && count == 1 && params_[0] == 3) {
    Event e;
    e.kind = Event::Kind::EraseSavedLines;
    e.end = end;
    sink(e);
  }
}

void TerminalModeScanner::scan(std::string_view bytes, const Sink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // An ESC still open from the last write lies before these bytes.
  escAt_ = kInPreviousWrite;
  while (i < n) {
    switch (state_) {
      case State::Ground: {
        const void* esc = std::memchr(p + i, kEsc, n - i);
        if (esc == nullptr) return;
        escAt_ = static_cast<std::size_t>(static_cast<const unsigned char*>(esc) - p);
        i = escAt_ + 1;
        state_ = State::Escape;
        break;
      }
      case State::Escape: {
        const unsigned char c = p[i++];
        escapeByte(c, i, sink);
        break;
      }
      case State::EscapeIntermediate: {
        const unsigned char c = p[i++];
        if (c == kEsc) {
          state_ = State::Escape;
          escAt_ = i - 1;
        } else if (c == kCan || c == kSub) {
          state_ = State::Ground;
        } else if (c >= 0x30 && c <= 0x7E) {
          state_ = State::Ground;
        } else if (c < 0x20) {
          dropControl(i, sink);
        }
        break;
      }
      case State::Csi: {
        const unsigned char c = p[i++];
        if (c >= '0' && c <= '9') {
          if (paramCount_ < kMaxParams) {
            int& v = params_[paramCount_];
            if (!paramStarted_) v = 0;
            v = std::min(v * 10 + (c - '0'), kMaxParamValue);
          }
          paramStarted_ = true;
        } else if (c == ';') {
          if (paramCount_ < kMaxParams && !paramStarted_) params_[paramCount_] = 0;
          ++paramCount_;
          paramStarted_ = false;
        } else if (c == ':') {
          // Sub-parameters (colours) never belong to a sequence watched here.
          intermediate_ = true;
        } else if (c >= 0x3C && c <= 0x3F) {
          if (paramCount_ == 0 && !paramStarted_ && leader_ == 0) {
            leader_ = static_cast<char>(c);
          } else {
            intermediate_ = true;
          }
        } else if (c >= 0x20 && c <= 0x2F) {
          intermediate_ = true;
        } else if (c >= 0x40 && c <= 0x7E) {
          dispatchCsi(static_cast<char>(c), i, sink);
        } else if (c == kEsc) {
          state_ = State::Escape;
          escAt_ = i - 1;
        } else if (c == kCan || c == kSub || c >= 0x80) {
          // A byte above ASCII ends the sequence unfinished, as in libvterm.
          state_ = State::Ground;
        } else if (c < 0x20) {
          dropControl(i, sink);
        }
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
          endString(true, i, false, sink);
        } else if (c == kEsc) {
          state_ = state_ == State::Osc ? State::OscEscape : State::StringEscape;
        } else if (c == kCan || c == kSub) {
          endString(false, i, false, sink);
        }
        break;
      }
      case State::OscEscape:
      case State::StringEscape: {
        const unsigned char c = p[i++];
        if (c == '\\') {
          endString(true, i, false, sink);
        } else {
          // The ESC cut the string off and opens the next sequence.
          const bool escHere = i >= 2;
          endString(false, escHere ? i - 2 : i - 1, !escHere, sink);
          state_ = State::Escape;
          escAt_ = escHere ? i - 2 : kInPreviousWrite;
          escapeByte(c, i, sink);
        }
        break;
      }
    }
  }
}

}  // namespace kestrine::ui::terminal
