#pragma once
// A small scanner over the terminal's byte stream. It reports what libvterm parses but does not
// report (mouse-tracking and report-encoding modes, bracketed paste, CSI 3 J, operating-system
// commands), and it builds the bytes libvterm is given so that libvterm never sees an escape
// sequence or control string cut by a write, nor a C0 control inside a sequence: libvterm 0.1.4
// keeps only the last write's part of a split string, and reads past its input after strings or
// sequences with controls inside that span writes. Sequences reach libvterm whole, in one write;
// OSC strings are handled here only; DCS requests reach libvterm whole. C0 controls met inside a
// sequence run where they stand, before the sequence. REP (CSI b) is kept from libvterm, which
// loops for ever repeating a character of width 0 (or none), and reported with the last graphic
// character printed right before it (once: a REP right after a REP, a control or another sequence
// repeats nothing). It also supplies what
// libvterm 0.1.4 lacks: save and restore cursor (DECSC, DECRC, CSI s and u) also restore the
// character sets, the cursor-position report is its own (so that it can honour origin mode), the
// tertiary device attributes (CSI = c) get an answer, and the 80/132-column switch clears the
// screen, resets the margins and homes the cursor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrine::ui::terminal {

class TerminalModeScanner {
 public:
  struct Event {
    enum class Kind { Mode, EraseSavedLines, Reset, Osc, Repeat, CursorReport, TertiaryAttributes };
    Kind kind = Kind::Mode;
    int mode = 0;       // Mode: the DEC private mode number; Repeat: the count
    bool set = false;   // Mode: DECSET (true) or DECRST; CursorReport: the DEC form (CSI ? 6 n)
    std::string osc;    // Osc: the string between OSC and its terminator
    char32_t ch = 0;    // Repeat: the character to repeat
  };
  // Called once `out` holds every byte for libvterm that comes before the event.
  using Sink = std::function<void(const Event& event)>;

  // The longest OSC 52 string kept: the largest payload the clipboard takes, one more character
  // (so an oversized payload is still seen as oversized), and room for "52;", the selection and ";".
  static constexpr std::size_t kMaxOsc52Payload = 22369624;
  static constexpr std::size_t kMaxOsc52String = kMaxOsc52Payload + 1 + 64;
  // Other commands are short (titles, colours, working directory); longer ones are dropped.
  static constexpr std::size_t kMaxOscString = 64 * 1024;
  static constexpr std::size_t kMaxDcsString = 4096;
  // Longer escape sequences are dropped whole, and so are CSI sequences with more arguments
  // than libvterm 0.1.4 has room for (it writes past its array).
  static constexpr std::size_t kMaxSequence = 512;
  static constexpr int kMaxCsiArguments = 16;

  // Scans `bytes`, appending what libvterm should get to `out`.
  void scan(std::string_view bytes, std::string& out, const Sink& sink);

  // Origin mode (DECOM) and the top margin as DECSTBM set it (0-based, for a screen of `rows`).
  bool originMode() const { return originMode_; }
  int scrollTop(int rows) const;
  // Whether printable ASCII prints as itself (G0 is ASCII and invoked) and the scroll region is the
  // whole screen of `rows`, as far as the sequences seen tell.
  bool plainAscii() const { return charsets_.gl == 0 && charsets_.g[0] == "\x1b(B"; }
  // Whether a soft reset (DECSTR) came since the last full reset: it sets modes this scanner
  // does not follow.
  bool softResetSeen() const { return softReset_; }
  bool wholeScreenScrolls(int rows) const { return top_ == 0 && (bottom_ == 0 || bottom_ >= rows) && !leftRightMargins_; }

 private:
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, Osc, OscEscape, String, StringEscape };
  enum class StringKind : std::uint8_t { Osc, Dcs, Other };
  static constexpr int kMaxParams = 32;

  void startSequence();
  void keep(unsigned char c);
  void finishSequence(std::string& out);
  void startCsi();
  void dispatchCsi(char final, std::string& out, const Sink& sink);
  void beginString(StringKind kind, State state);
  void endString(bool complete, std::string& out, const Sink& sink);
  void appendString(std::string_view run);
  void escapeByte(unsigned char c, std::string& out, const Sink& sink);
  void control(unsigned char c, std::string& out);
  void noteGround(std::string_view run);
  void designate();
  void saveCursor();
  void restoreCursor(std::string& out);
  void reset();

  // What the character sets are: the designations (their escape sequences as libvterm got them)
  // of G0 to G3, and which of them GL and GR invoke.
  struct Charsets {
    std::string g[4] = {"\x1b(B", "\x1b)B", "\x1b*B", "\x1b+B"};
    int gl = 0;
    int gr = 1;
  };

  State state_ = State::Ground;
  // The escape sequence being read, as libvterm will get it.
  std::string sequence_;
  bool sequenceTooLong_ = false;
  // CSI
  char leader_ = 0;
  bool intermediate_ = false;
  bool paramStarted_ = false;
  int paramCount_ = 0;
  int separators_ = 0;  // ';' and ':' seen
  int params_[kMaxParams] = {};
  // Control strings
  StringKind stringKind_ = StringKind::Other;
  std::string content_;
  bool overflow_ = false;
  // Beside libvterm's own state
  char32_t lastGraphic_ = 0;
  char32_t repeatable_ = 0;  // the character a REP in the open sequence would repeat
  Charsets charsets_;
  Charsets savedCharsets_;
  bool originMode_ = false;
  int top_ = 0;     // DECSTBM's first argument, 0-based
  int bottom_ = 0;  // its second, 1-based; 0 for the screen's end
  bool leftRightMargins_ = false;  // DECLRMM
  char intermediateByte_ = 0;  // the CSI's last intermediate
  bool softReset_ = false;
};

}  // namespace kestrine::ui::terminal
