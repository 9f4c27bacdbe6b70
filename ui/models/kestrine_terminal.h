// The program's terminal: the emulator component with the line cap, clipboard writes that
// programs ask for with OSC 52 (up to the point where the user must consent), and CSI 3 J.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::model {

enum class TerminalClipboardWritePermission { allowed, unconfigured, denied };

// The option "allow-terminal-clipboard-write", whether a page can ask the user, and whether the
// peer's clipboard permission is on.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk,
                                                                  bool clipboardAllowed);

class KestrineTerminal {
 public:
  using PermissionSource = std::function<TerminalClipboardWritePermission()>;
  using TextRelay = std::function<void(const QString&)>;
  using ClipboardWriter = std::function<QCoro::Task<bool>(QString)>;

  // Base64 of 16 MiB, and 16 MiB.
  static constexpr qsizetype kMaxOsc52EncodedChars = 22'369'624;
  static constexpr qsizetype kMaxOsc52DecodedBytes = 16'777'216;

  // `emulator` null: the libvterm terminal with 10,000 lines. `writer` empty: the system clipboard.
  KestrineTerminal(std::unique_ptr<terminal::ITerminalEmulator> emulator, PermissionSource permission,
                   TextRelay blockedWrite, TextRelay written, ClipboardWriter writer = {});
  ~KestrineTerminal();
  KestrineTerminal(const KestrineTerminal&) = delete;
  KestrineTerminal& operator=(const KestrineTerminal&) = delete;

  terminal::ITerminalEmulator& emulator() { return *emulator_; }
  const terminal::ITerminalEmulator& emulator() const { return *emulator_; }

  // The hook for operating-system commands the emulator does not handle itself.
  void _handlePrivateOsc(const QString& command, const QStringList& arguments);
  // The text of an OSC 52 payload; nothing (with a log line) when too large or malformed.
  static std::optional<QString> _decodeClipboardPayload(const QString& payload);
  // CSI 3 J: drops the saved lines, keeps the screen.
  void eraseScrollbackOnly();

 private:
  struct Relays {
    TextRelay blockedWrite;
    TextRelay written;
    ClipboardWriter writer;
  };
  static QCoro::Task<> _writeClipboard(std::shared_ptr<Relays> relays, QString text);

  std::unique_ptr<terminal::ITerminalEmulator> emulator_;
  PermissionSource permission_;
  // Shared with clipboard writes still waiting on the writer; emptied when the terminal goes.
  std::shared_ptr<Relays> relays_;
};

}  // namespace kestrine::ui::model
