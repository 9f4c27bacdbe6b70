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

// The terminal view's key hook: it leaves every key to the view's own handling, which copies and
// pastes itself.
std::function<bool(QKeyEvent* event)> terminalCopyHandler(terminal::ITerminalEmulator& terminal,
                                                          terminal::TerminalController& controller);

}  // namespace kestrine::ui::model
