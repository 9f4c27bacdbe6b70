#pragma once
// The terminal on libvterm 0.1.4: libvterm parses the stream and keeps the screen; this class
// keeps the scrollback, the modes libvterm does not report (through TerminalModeScanner), and
// hands keys to libvterm's keyboard encoder.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/terminal_emulator/mode_scanner.h"
#include "utils/terminal_emulator/scrollback.h"
#include "utils/terminal_emulator/terminal_emulator.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace kestrine::ui::terminal {

class VtermTerminal : public ITerminalEmulator {
 public:
  explicit VtermTerminal(int maxLines = kMaxLines);
  ~VtermTerminal() override;
  VtermTerminal(const VtermTerminal&) = delete;
  VtermTerminal& operator=(const VtermTerminal&) = delete;

  void writeBytes(std::string_view bytes) override;
  void write(const QString& text) override;

  void setOutputCallback(OutputCallback callback) override { output_ = std::move(callback); }
  void setResizeCallback(ResizeCallback callback) override { resize_ = std::move(callback); }
  void setPrivateOscHook(OscHook hook) override { oscHook_ = std::move(hook); }
  void setEraseSavedLinesHook(std::function<void()> hook) override { eraseHook_ = std::move(hook); }
  void setDamageCallback(std::function<void()> callback) override { damage_ = std::move(callback); }

  int viewWidth() const override { return cols_; }
  int viewHeight() const override { return rows_; }
  void resize(int columns, int rows, int cellWidth, int cellHeight) override;

  bool bracketedPasteMode() const override { return bracketedPaste_; }
  MouseTrackingMode mouseMode() const override { return mouseMode_; }
  MouseEncoding mouseEncoding() const override { return mouseEncoding_; }
  bool isUsingAltBuffer() const override { return altScreen_; }
  bool cursorVisible() const override { return cursorVisible_; }
  CellPosition cursor() const override;

  void setMouseHandler(std::shared_ptr<ITerminalMouseHandler> handler) override;
  std::shared_ptr<ITerminalMouseHandler> mouseHandler() const override { return mouseHandler_; }
  bool mouseInput(const TerminalMouseEvent& event) override;

  const ITerminalLineStore& lines() const override;
  void removeOldestLines(int count) override;

  void keyInput(Key key, std::uint8_t modifiers) override;
  void charInput(char32_t ch, std::uint8_t modifiers) override;
  void paste(const QString& text) override;
  void textInput(const QString& text) override { emitOutput(text); }

  int maxLines() const { return maxLines_; }
  // Screen cell, for the line store.
  TerminalCell screenCell(int row, int column) const;
  const TerminalScrollback& scrollback() const { return scrollback_; }

 protected:
  // Sends text to the output callback, as keys and answers do.
  void emitOutput(const QString& text);

 public:
  // libvterm's callbacks into this object.
  struct Callbacks;

 private:
  class Store;
  friend class Store;

  void feed(std::string_view bytes);
  // Hands bytes to libvterm a run of text at a time, noting the rows each run wrapped off.
  void input(std::string_view bytes);
  void inputText(std::string_view run);
  // An erase of rows (ED, EL) that libvterm just ran ends their wraps.
  void noteErase(std::string_view sequence);
  // Per row of the screen shown: whether its text wrapped onto the next row.
  std::vector<char>& wrappedRows() { return altScreen_ ? altWrapped_ : mainWrapped_; }
  const std::vector<char>& wrappedRows() const { return altScreen_ ? altWrapped_ : mainWrapped_; }
  bool plainLinesMayBypass(std::string_view bytes) const;
  std::size_t bypassPlainLines(std::string_view bytes);
  void pushScreenRow(int row);
  void writeNow(std::string_view bytes);
  void applyEvent(const TerminalModeScanner::Event& event);
  void handleOsc(const std::string& osc);
  void repeatPrevious(int count, char32_t ch);
  int scrollbackCapacity() const { return maxLines_ > rows_ ? maxLines_ - rows_ : 0; }
  void notifyDamage();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int maxLines_;
  int cols_ = 80;
  int rows_ = 24;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  bool bracketedPaste_ = false;
  bool autowrap_ = true;  // DECAWM
  bool damaged_ = false;
  int writeDepth_ = 0;
  // libvterm 0.1.4 keeps no mark of a soft wrap: these follow its screens. While a run of text is
  // written, every scroll is a wrap at the bottom row.
  std::vector<char> mainWrapped_ = std::vector<char>(24, 0);
  std::vector<char> altWrapped_ = std::vector<char>(24, 0);
  bool inTextRun_ = false;
  int textRunRow_ = 0;
  int textRunScrolls_ = 0;
  MouseTrackingMode mouseMode_ = MouseTrackingMode::None;
  MouseEncoding mouseEncoding_ = MouseEncoding::Normal;
  std::string utf8Tail_;  // an incomplete UTF-8 character held for the next write
  std::string nestedWrites_;
  std::string vtermBytes_;  // this write's bytes for libvterm, kept to reuse its storage
  // Plain lines that may go past libvterm: worth a look from this many bytes on.
  static constexpr std::size_t kBypassMinBytes = 4096;
  std::vector<std::pair<std::size_t, std::size_t>> bypassLines_;
  TerminalModeScanner scanner_;
  TerminalScrollback scrollback_;
  std::unique_ptr<Store> mainStore_;
  std::unique_ptr<Store> altStore_;
  std::shared_ptr<ITerminalMouseHandler> mouseHandler_;
  OutputCallback output_;
  ResizeCallback resize_;
  OscHook oscHook_;
  std::function<void()> eraseHook_;
  std::function<void()> damage_;
};

}  // namespace kestrine::ui::terminal
