// The clipboard writer a terminal uses unless its creator gives another, and the terminal view's
// key hook.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QKeyEvent;

namespace kestrine::ui::terminal {
class ITerminalEmulator;
class TerminalController;
}  // namespace kestrine::ui::terminal

namespace kestrine::ui::model {

// True when the text is on the system clipboard.
QCoro::Task<bool> writeTerminalClipboard(QString text);

// A key handler that may answer: true took the key, false left it; nothing gives no answer.
using TerminalFallbackKeyHandler = std::function<std::optional<bool>(QKeyEvent* event)>;

// The terminal view's key hook: the fallback's answer, else the key stays with the view's own
// handling (true: the view does nothing more with the key).
std::function<bool(QKeyEvent* event)> terminalCopyHandler(terminal::ITerminalEmulator& terminal,
                                                          terminal::TerminalController& controller,
                                                          TerminalFallbackKeyHandler fallback = {});

// A fallback that pastes on Command+V (Meta here) while `enabled` holds: the clipboard's plain
// text (`clipboardText`, the system clipboard when empty), when there is any and the page is still
// shown, goes to `pasteText` and the selection is cleared; the key is claimed either way. Any other
// key gets no answer.
TerminalFallbackKeyHandler terminalPasteKeyHandler(terminal::TerminalController& controller,
                                                   std::function<bool()> enabled, std::function<bool()> shown,
                                                   std::function<void(const QString&)> pasteText,
                                                   std::function<QString()> clipboardText = {});

}  // namespace kestrine::ui::model
