#pragma once
// A small scanner over the terminal's byte stream for what libvterm parses but does not report:
// mouse-tracking and report-encoding modes, bracketed paste, CSI 3 J, and operating-system
// commands. libvterm 0.1.4 hands an OSC string to its fallback only from the last write that
// carried part of it (the start of a string split over two writes is lost), so every OSC the
// component passes on is collected here, whole, across writes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrine::ui::terminal {

class TerminalModeScanner {
 public:
  struct Event {
    enum class Kind { Mode, EraseSavedLines, Osc, Reset };
    Kind kind = Kind::Mode;
    int mode = 0;     // Mode: the DEC private mode number
    bool set = false; // Mode: DECSET (true) or DECRST
    std::string osc;  // Osc: the string between OSC and its terminator
  };
  // Called with the offset just past the sequence's last byte in the bytes scanned, and the event.
  using Sink = std::function<void(std::size_t end, const Event& event)>;

  // The longest OSC 52 string kept: the largest payload the clipboard takes, one more character
  // (so an oversized payload is still seen as oversized), and room for "52;", the selection and ";".
  static constexpr std::size_t kMaxOsc52Payload = 22369624;
  static constexpr std::size_t kMaxOsc52String = kMaxOsc52Payload + 1 + 64;
  // Other commands are short (titles, colours, working directory); longer ones are dropped.
  static constexpr std::size_t kMaxOscString = 64 * 1024;

  void scan(std::string_view bytes, const Sink& sink);

 private:
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, Osc, OscEscape, String, StringEscape };
  static constexpr int kMaxParams = 32;

  void startCsi();
  void dispatchCsi(char final, std::size_t end, const Sink& sink);
  void dispatchOsc(std::size_t end, const Sink& sink);
  void appendOsc(std::string_view run);
  // Handles the byte after an ESC.
  void escapeByte(unsigned char c, std::size_t end, const Sink& sink);

  State state_ = State::Ground;
  // CSI
  char leader_ = 0;
  bool intermediate_ = false;
  bool paramStarted_ = false;
  int paramCount_ = 0;
  int params_[kMaxParams] = {};
  // OSC
  std::string osc_;
  bool oscOverflow_ = false;
};

}  // namespace kestrine::ui::terminal
