// One remote terminal of a terminal session: it opens the terminal through the core, writes the
// output of its "terminal_response" events into its own terminal, sends what the terminal
// produces (keys, pastes, answers to queries) back as input, follows the view's size and closes.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "utils/terminal_emulator/terminal_controller.h"
#include "models/kestrine_terminal.h"

namespace kestrine::ui::model {

class FFI;

class TerminalModel : public QObject {
  Q_OBJECT

 public:
  // Output held back until the view has its real size, in UTF-16 code units.
  static constexpr qsizetype kMaxPendingOutput = 8192;
  // The most output handed to the terminal at once.
  static constexpr qsizetype kWriteSlice = 16384;
  // Persistent terminals a peer may ask this window to reopen, and the ids it may name.
  static constexpr int kMaxRestoredSessions = 16;
  static constexpr int kMaxRestoredSessionId = 9999;

  // Runs the callback once after the view's next painted frame.
  using FrameScheduler = std::function<void(std::function<void()>)>;

  struct Options {
    std::unique_ptr<terminal::ITerminalEmulator> emulator;  // the libvterm terminal when null
    KestrineTerminal::ClipboardWriter clipboardWriter;       // the system clipboard when empty
    std::optional<int> windowId;                             // the window the terminal is shown in
    FrameScheduler frameScheduler;                           // a zero timer when empty
  };

  // The bundle is not owned: it belongs to the peer's terminal connection.
  TerminalModel(FFI& bundle, int terminalId, Options options = {});
  ~TerminalModel() override;

  const QString& peerId() const { return peerId_; }
  int terminalId() const { return terminalId_; }
  KestrineTerminal& terminal() { return *terminal_; }
  terminal::TerminalController& terminalController() { return *terminalController_; }
  bool opened() const { return opened_; }
  bool disposed() const { return disposed_; }
  bool viewReady() const { return viewReady_; }
  const QStringList& pendingOutput() const { return pendingOutput_; }
  qsizetype pendingOutputLength() const { return pendingTotal_; }
  const QStringList& inputBuffer() const { return inputBuffer_; }

  // Set by the page that shows the model; any may be left empty.
  std::function<void(int columns, int rows, int cellWidth, int cellHeight)> onResize;
  std::function<void()> onClosed;
  std::function<void(const QString&)> onBlockedWrite;
  std::function<void(const QString&)> onWritten;
  // Touch keyboards' held modifiers; without them keyboard output passes unchanged.
  std::function<bool()> isCtrlActive;
  std::function<void()> onCtrlApplied;
  std::function<bool()> isAltActive;
  std::function<void()> onAltApplied;

  // The peer's information arrived: dismisses the bundle's dialogs and opens again a terminal that was open.
  void onReady();
  QCoro::Task<> openTerminal(bool force = false);
  void handleTerminalResponse(const QJsonObject& event);
  QCoro::Task<> closeTerminal();
  // Idempotent; leaves the remote terminal as it is.
  void dispose();

  static int getTerminalIdFromEvt(const QJsonObject& event);
  static bool getSuccessFromEvt(const QJsonObject& event);
  static int getExitCodeFromEvt(const QJsonObject& event);

 signals:
  void changed();

 private:
  void notify();
  TerminalClipboardWritePermission clipboardPermission() const;
  void onOpened(const QJsonObject& event);
  void onData(const QJsonObject& event);
  void _writeToTerminal(const QString& text, bool suppressTerminalOutput = false);
  void _writeTerminalChunk(const QString& text, bool suppress);
  void _scheduleMarkViewReady();
  void _markViewReady();
  void _flushOutputBuffer();
  void _handleInput(const QString& text);
  void handleResize(int columns, int rows, int cellWidth, int cellHeight);
  void sendSizeChangedSinceOpen();
  void restorePersistentSessions(const QJsonObject& event);
  static QCoro::Task<> _sendInputPayload(QPointer<TerminalModel> self, QString payload);
  static QCoro::Task<> _processBufferedInputAsync(QPointer<TerminalModel> self);

  QPointer<FFI> bundle_;
  QString peerId_;
  int terminalId_;
  std::optional<int> windowId_;
  FrameScheduler frameScheduler_;
  std::unique_ptr<KestrineTerminal> terminal_;
  std::unique_ptr<terminal::TerminalController> terminalController_;
  // One streaming decoder, so a character cut between two events arrives whole.
  QStringDecoder decoder_{QStringDecoder::Utf8};

  bool opened_ = false;
  bool disposed_ = false;
  // Columns and rows the last open carried (or the last size sent since); none before an open.
  std::optional<std::pair<int, int>> openedSize_;
  QStringList inputBuffer_;
  bool sendingBuffered_ = false;
  QStringList pendingOutput_;
  QList<bool> pendingSuppress_;
  qsizetype pendingTotal_ = 0;
  bool viewReady_ = false;
  bool viewReadyScheduled_ = false;
  bool suppressingOutput_ = false;
  bool suppressNextData_ = false;
};

}  // namespace kestrine::ui::model
