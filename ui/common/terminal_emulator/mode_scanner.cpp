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

void TerminalModeScanner::escapeByte(unsigned char c, std::size_t end, const Sink& sink) {
  switch (c) {
    case '[':
      startCsi();
      return;
    case ']':
      state_ = State::Osc;
      osc_.clear();
      oscOverflow_ = false;
      return;
    case 'P':  // DCS
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
      state_ = State::String;
      return;
    case 'c': {
      state_ = State::Ground;
      Event e;
      e.kind = Event::Kind::Reset;
      sink(end, e);
      return;
    }
    case kEsc:
      state_ = State::Escape;
      return;
    case kCan:
    case kSub:
      state_ = State::Ground;
      return;
    default:
      if (c >= 0x20 && c <= 0x2F) {
        state_ = State::EscapeIntermediate;
      } else if (c < 0x20) {
        // C0 controls run inside an escape sequence without ending it.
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
      e.mode = params_[i];
      e.set = final == 'h';
      sink(end, e);
    }
  } else if (leader_ == 0 && final == 'J' && count == 1 && params_[0] == 3) {
    Event e;
    e.kind = Event::Kind::EraseSavedLines;
    sink(end, e);
  }
}

void TerminalModeScanner::dispatchOsc(std::size_t end, const Sink& sink) {
  state_ = State::Ground;
  Event e;
  e.kind = Event::Kind::Osc;
  if (oscOverflow_) {
    // Never pass a cut string on: only an OSC 52 whose payload is already too long goes out
    // (to be refused as oversized); anything else that overflowed is dropped.
    if (!isOsc52(osc_)) return;
    const auto second = osc_.find(';', 3);
    if (second == std::string::npos || osc_.size() - second - 1 <= kMaxOsc52Payload) return;
  }
  e.osc = std::move(osc_);
  osc_.clear();
  sink(end, e);
}

void TerminalModeScanner::appendOsc(std::string_view run) {
  // The command number decides the cap; until its first three bytes are known, take them alone.
  if (osc_.size() < 3) {
    const std::size_t head = std::min(run.size(), 3 - osc_.size());
    osc_.append(run.substr(0, head));
    run.remove_prefix(head);
    if (run.empty()) return;
  }
  const std::size_t cap = isOsc52(osc_) ? kMaxOsc52String : kMaxOscString;
  const std::size_t room = osc_.size() < cap ? cap - osc_.size() : 0;
  if (run.size() > room) {
    oscOverflow_ = true;
    run = run.substr(0, room);
  }
  osc_.append(run);
}

void TerminalModeScanner::scan(std::string_view bytes, const Sink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::Ground: {
        const void* esc = std::memchr(p + i, kEsc, n - i);
        if (esc == nullptr) return;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(esc) - p) + 1;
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
        } else if (c == kCan || c == kSub) {
          state_ = State::Ground;
        } else if (c >= 0x30 && c <= 0x7E) {
          state_ = State::Ground;
        }
        break;
      }
      case State::Csi: {
        const unsigned char c = p[i++];
        if (c >= '0' && c <= '9') {
          if (paramCount_ < kMaxParams) {
            int& v = params_[paramCount_];
            if (!paramStarted_) v = 0;
            v = v * 10 + (c - '0');
            if (v > kMaxParamValue) v = kMaxParamValue;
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
        } else if (c == kCan || c == kSub) {
          state_ = State::Ground;
        }
        break;
      }
      case State::Osc: {
        // Copy the run up to the next terminator or control in one go.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20) ++j;
        if (j > i) {
          appendOsc(bytes.substr(i, j - i));
          i = j;
          if (i >= n) break;
        }
        const unsigned char c = p[i++];
        if (c == kBel) {
          dispatchOsc(i, sink);
        } else if (c == kEsc) {
          state_ = State::OscEscape;
        } else if (c == kCan || c == kSub) {
          state_ = State::Ground;
        }
        break;
      }
      case State::OscEscape: {
        const unsigned char c = p[i++];
        if (c == '\\') {
          dispatchOsc(i, sink);
        } else {
          osc_.clear();
          state_ = State::Escape;
          escapeByte(c, i, sink);
        }
        break;
      }
      case State::String: {
        const void* esc = std::memchr(p + i, kEsc, n - i);
        if (esc == nullptr) return;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(esc) - p) + 1;
        state_ = State::StringEscape;
        break;
      }
      case State::StringEscape: {
        const unsigned char c = p[i++];
        if (c == '\\') {
          state_ = State::Ground;
        } else {
          state_ = State::Escape;
          escapeByte(c, i, sink);
        }
        break;
      }
    }
  }
}

}  // namespace kestrine::ui::terminal
