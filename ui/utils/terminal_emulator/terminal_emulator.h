#pragma once
// The terminal emulator component: what a terminal model and its view use of a terminal.
// libvterm parses the byte stream and keeps the screen (VtermTerminal); the line store,
// the modes libvterm does not report, and the view are ours.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "utils/terminal_emulator/terminal_types.h"

namespace kestrine::ui::terminal {

class ITerminalEmulator;

// Screen plus scrollback, oldest line first. Lines keep a number for life (`firstLineNumber`
// grows as the oldest go), so anchors can follow their line while it scrolls.
class ITerminalLineStore {
 public:
  virtual ~ITerminalLineStore() = default;
  virtual int lineCount() const = 0;
  virtual int scrollbackCount() const = 0;
  virtual TerminalLine line(int index) const = 0;
  // The line's text, trailing blanks dropped; `from`/`to` are columns (to exclusive, -1 = end).
  virtual QString lineText(int index, int from = 0, int to = -1) const = 0;
  virtual std::uint64_t firstLineNumber() const = 0;
  // Whether the line's text goes on in the next line: printing ran past its last column (a soft
  // wrap), so the two are one line of the program's output.
  virtual bool lineWrapped(int index) const {
    (void)index;
    return false;
  }
};

// Asked for every mouse event the component generates; text it answers goes to the output.
class ITerminalMouseHandler {
 public:
  virtual ~ITerminalMouseHandler() = default;
  virtual std::optional<QString> call(const TerminalMouseEvent& event, const ITerminalEmulator& terminal) = 0;
};

class ITerminalEmulator {
 public:
  using OutputCallback = std::function<void(const QString& text)>;
  using ResizeCallback = std::function<void(int columns, int rows, int cellWidth, int cellHeight)>;
  using OscHook = std::function<void(const QString& command, const QStringList& arguments)>;

  static constexpr int kMaxLines = 10000;

  virtual ~ITerminalEmulator() = default;

  // Program output. Bytes may be cut anywhere: a later write continues the earlier one.
  virtual void writeBytes(std::string_view bytes) = 0;
  virtual void write(const QString& text) = 0;

  // What the terminal sends to the program: encoded keys, pastes, answers to queries.
  virtual void setOutputCallback(OutputCallback callback) = 0;
  virtual void setResizeCallback(ResizeCallback callback) = 0;
  // Operating-system commands the component does not handle itself (all but 0, 1 and 2).
  virtual void setPrivateOscHook(OscHook hook) = 0;
  // CSI 3 J; without a hook the scrollback is erased.
  virtual void setEraseSavedLinesHook(std::function<void()> hook) = 0;
  // Called after output changed what is shown (at most once per write).
  virtual void setDamageCallback(std::function<void()> callback) = 0;

  virtual int viewWidth() const = 0;
  virtual int viewHeight() const = 0;
  // Resizes the screen and reports the new size with the cell size on the resize callback.
  virtual void resize(int columns, int rows, int cellWidth, int cellHeight) = 0;

  virtual bool bracketedPasteMode() const = 0;
  virtual MouseTrackingMode mouseMode() const = 0;
  virtual MouseEncoding mouseEncoding() const = 0;
  virtual bool isUsingAltBuffer() const = 0;
  virtual bool cursorVisible() const = 0;
  // Cursor on the screen (column, row from the screen's top).
  virtual CellPosition cursor() const = 0;

  virtual void setMouseHandler(std::shared_ptr<ITerminalMouseHandler> handler) = 0;
  virtual std::shared_ptr<ITerminalMouseHandler> mouseHandler() const = 0;
  // Asks the mouse handler; answers whether it reported the event.
  virtual bool mouseInput(const TerminalMouseEvent& event) = 0;

  // The lines of the buffer shown now: main (screen plus scrollback) or alternate (screen).
  virtual const ITerminalLineStore& lines() const = 0;
  // Drops the oldest `count` lines of the scrollback (never screen lines).
  virtual void removeOldestLines(int count) = 0;

  // Input from the user, encoded by libvterm's keyboard.
  enum class Key {
    Enter, Tab, Backspace, Escape, Up, Down, Left, Right, Insert, Delete, Home, End, PageUp, PageDown,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  };
  virtual void keyInput(Key key, std::uint8_t modifiers) = 0;
  virtual void charInput(char32_t ch, std::uint8_t modifiers) = 0;
  // The text framed by ESC [200~ and ESC [201~ while bracketed paste is on.
  virtual void paste(const QString& text) = 0;
  // Text the user's devices produce that needs no encoding (mouse reports), sent as it is.
  virtual void textInput(const QString& text) = 0;
};

}  // namespace kestrine::ui::terminal
