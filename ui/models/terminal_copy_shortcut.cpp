#include "models/terminal_copy_shortcut.h"

#include "models/terminal_clipboard_writer.h"

namespace kestrine::ui::model {

QCoro::Task<bool> writeTerminalClipboard(QString text) { co_return writeTerminalClipboardPlatform(text); }

}  // namespace kestrine::ui::model
