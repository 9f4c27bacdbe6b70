// A yes/no question before a step that cannot be taken back; OK runs the action, then closes.
#pragma once

#include <QString>

#include <functional>

namespace kestrine::ui {
class OverlayDialogManager;
}

namespace kestrine::ui::dialog {

// The narrowest a confirmation's question is laid out: a wrapped text would take the narrowest
// width the frame offers.
inline constexpr int kConfirmTextMinWidth = 400;

// `text` is a translation key; Cancel (or Escape) closes without running the action.
void CommonConfirmDialog(OverlayDialogManager& dialogs, const QString& text, std::function<void()> action);

}  // namespace kestrine::ui::dialog
