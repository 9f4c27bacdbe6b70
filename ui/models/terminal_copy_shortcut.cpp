#include "models/terminal_copy_shortcut.h"

#include <QKeyEvent>

#include "utils/terminal_emulator/terminal_controller.h"
#include "utils/terminal_emulator/terminal_emulator.h"
#include "models/terminal_clipboard_writer.h"

namespace kestrine::ui::model {

QCoro::Task<bool> writeTerminalClipboard(QString text) { co_return writeTerminalClipboardPlatform(text); }

std::function<bool(QKeyEvent*)> terminalCopyHandler(terminal::ITerminalEmulator&, terminal::TerminalController&) {
  return [](QKeyEvent*) { return false; };
}

}  // namespace kestrine::ui::model
