#pragma once
// A small scanner over the terminal's byte stream for what libvterm parses but does not report:
// mouse-tracking and report-encoding modes, bracketed paste, CSI 3 J, and operating-system
// commands. It also marks where control strings (OSC, DCS, SOS, PM, APC) begin and end, so
// that libvterm never sees one cut by a write: libvterm 0.1.4 hands an OSC on only from the
// last write that carried part of it, and reads past its input when a string with control
// characters inside spans writes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine::ui::terminal {

class TerminalModeScanner {
 public:
  static constexpr std::size_t kInPreviousWrite = static_cast<std::size_t>(-1);

  struct Event {
    enum class Kind { Mode, EraseSavedLines, Reset, StringBegin, StringEnd, DropControl };
    enum class StringKind { Osc, Dcs, Other };
    Kind kind = Kind::Mode;
    // Mode, EraseSavedLines, Reset: offset just past the sequence. DropControl: offset just past
    // a C0 control inside an escape sequence, which libvterm must not get (it misreads later
    // sequences after one).
    std::size_t end = 0;
    int mode = 0;      // Mode: the DEC private mode number
    bool set = false;  // Mode: DECSET (true) or DECRST

    // StringBegin: offset of the ESC that opened the string, or kInPreviousWrite.
    std::size_t begin = 0;
    // StringEnd: where ordinary bytes resume; with `escapeFirst` the ESC that ended the string
    // (and starts the next sequence) lay in an earlier write and comes before them.
    std::size_t resume = 0;
    bool escapeFirst = false;
    StringKind string = StringKind::Other;
    bool complete = false;  // terminated by ST or BEL (not cut off by CAN, SUB or a new ESC) and within its cap
    std::string content;    // OSC and DCS: the bytes between the introducer and the terminator
  };
  using Sink = std::function<void(const Event& event)>;

  // The longest OSC 52 string kept: the largest payload the clipboard takes, one more character
  // (so an oversized payload is still seen as oversized), and room for "52;", the selection and ";".
  static constexpr std::size_t kMaxOsc52Payload = 22369624;
  static constexpr std::size_t kMaxOsc52String = kMaxOsc52Payload + 1 + 64;
  // Other commands are short (titles, colours, working directory); longer ones are dropped.
  static constexpr std::size_t kMaxOscString = 64 * 1024;
  static constexpr std::size_t kMaxDcsString = 4096;

  void scan(std::string_view bytes, const Sink& sink);

  bool inString() const { return state_ == State::Osc || state_ == State::OscEscape || state_ == State::String || state_ == State::StringEscape; }
  // An ESC whose sequence is still open: where it stands in the bytes last scanned
  // (kInPreviousWrite when in an earlier write), or nothing.
  std::optional<std::size_t> openEscape() const {
    if (state_ != State::Escape) return std::nullopt;
    return escAt_;
  }

 private:
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, Osc, OscEscape, String, StringEscape };
  static constexpr int kMaxParams = 32;

  void startCsi();
  void dispatchCsi(char final, std::size_t end, const Sink& sink);
  void beginString(Event::StringKind kind, State state, const Sink& sink);
  void endString(bool complete, std::size_t resume, bool escapeFirst, const Sink& sink);
  void appendString(std::string_view run);
  // Handles the byte after an ESC; `i` is the offset just past it.
  void escapeByte(unsigned char c, std::size_t i, const Sink& sink);
  static void dropControl(std::size_t i, const Sink& sink);

  State state_ = State::Ground;
  std::size_t escAt_ = kInPreviousWrite;  // offset of the open ESC in the current write
  // CSI
  char leader_ = 0;
  bool intermediate_ = false;
  bool paramStarted_ = false;
  int paramCount_ = 0;
  int params_[kMaxParams] = {};
  // Control strings
  Event::StringKind stringKind_ = Event::StringKind::Other;
  std::string content_;
  bool overflow_ = false;
};

}  // namespace kestrine::ui::terminal
