// The system clipboard as terminal clipboard writes reach it.
#pragma once

#include <QString>

namespace kestrine::ui::model {

// Puts the text on the system clipboard as plain text; false (with a log line) when it did not take.
bool writeTerminalClipboardPlatform(const QString& text);

}  // namespace kestrine::ui::model
