// The clipboard writer a terminal uses unless its creator gives another.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrine::ui::model {

// True when the text is on the system clipboard.
QCoro::Task<bool> writeTerminalClipboard(QString text);

}  // namespace kestrine::ui::model
