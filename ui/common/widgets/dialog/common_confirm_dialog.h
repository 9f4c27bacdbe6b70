// A yes/no question before a step that cannot be taken back; OK runs the action, then closes.
#pragma once

#include <QString>

#include <functional>

namespace kestrine::ui {
class OverlayDialogManager;
}

namespace kestrine::ui::dialog {

// `text` is a translation key; Cancel (or Escape) closes without running the action.
void CommonConfirmDialog(OverlayDialogManager& dialogs, const QString& text, std::function<void()> action);

}  // namespace kestrine::ui::dialog
