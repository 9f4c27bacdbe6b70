// A terminal emulator that records what is written into it and answers one query, so that the
// terminal model can be watched without libvterm: "\x1b[6n" in the output makes it emit a cursor
// report on its output callback, as a real terminal answers a program.
#pragma once

#include <QString>
#include <QStringList>

#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::model::testing {

class FakeTerminalEmulator final : public terminal::ITerminalEmulator {
 public:
  class Lines final : public terminal::ITerminalLineStore {
   public:
    int lineCount() const override { return 0; }
    int scrollbackCount() const override { return 0; }
    terminal::TerminalLine line(int) const override { return {}; }
    QString lineText(int, int, int) const override { return {}; }
    std::uint64_t firstLineNumber() const override { return 0; }
  };

  QStringList written;      // every write, in order
  QStringList answered;     // what it emitted on its output callback
  bool bracketedPaste = false;
  int cols = 80;
  int rows = 24;

  QString text() const { return written.join(QString()); }
  // As the view does after laying out: new size, reported on the resize callback.
  void layOut(int columns, int rowCount, int cellWidth = 8, int cellHeight = 16) { resize(columns, rowCount, cellWidth, cellHeight); }
  // What a key press makes the component send.
  void type(const QString& text) {
    if (output_) output_(text);
  }
  OscHook oscHook() const { return osc_; }

  void writeBytes(std::string_view bytes) override { write(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))); }
  void write(const QString& text) override {
    written << text;
    if (text.contains(QLatin1String("\x1b[6n"))) {
      const QString answer = QStringLiteral("\x1b[1;1R");
      answered << answer;
      if (output_) output_(answer);
    }
  }
  void setOutputCallback(OutputCallback callback) override { output_ = std::move(callback); }
  void setResizeCallback(ResizeCallback callback) override { resize_ = std::move(callback); }
  void setPrivateOscHook(OscHook hook) override { osc_ = std::move(hook); }
  void setEraseSavedLinesHook(std::function<void()> hook) override { erase_ = std::move(hook); }
  void setDamageCallback(std::function<void()>) override {}
  int viewWidth() const override { return cols; }
  int viewHeight() const override { return rows; }
  void resize(int columns, int rowCount, int cellWidth, int cellHeight) override {
    if (columns > 0 && rowCount > 0) {
      cols = columns;
      rows = rowCount;
    }
    if (resize_) resize_(columns, rowCount, cellWidth, cellHeight);
  }
  bool bracketedPasteMode() const override { return bracketedPaste; }
  terminal::MouseTrackingMode mouseMode() const override { return terminal::MouseTrackingMode::None; }
  terminal::MouseEncoding mouseEncoding() const override { return terminal::MouseEncoding::Normal; }
  bool isUsingAltBuffer() const override { return false; }
  bool cursorVisible() const override { return true; }
  terminal::CellPosition cursor() const override { return {}; }
  void setMouseHandler(std::shared_ptr<terminal::ITerminalMouseHandler> handler) override { mouse_ = std::move(handler); }
  std::shared_ptr<terminal::ITerminalMouseHandler> mouseHandler() const override { return mouse_; }
  bool mouseInput(const terminal::TerminalMouseEvent&) override { return false; }
  const terminal::ITerminalLineStore& lines() const override { return lines_; }
  void removeOldestLines(int) override {}
  void keyInput(Key, std::uint8_t) override {}
  void charInput(char32_t ch, std::uint8_t) override { type(QString::fromUcs4(&ch, 1)); }
  void textInput(const QString& text) override { type(text); }
  void paste(const QString& text) override {
    type(bracketedPaste ? QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~") : text);
  }

 private:
  Lines lines_;
  OutputCallback output_;
  ResizeCallback resize_;
  OscHook osc_;
  std::function<void()> erase_;
  std::shared_ptr<terminal::ITerminalMouseHandler> mouse_;
};

}  // namespace kestrine::ui::model::testing
