// The shared rename prompt: one "Name" input holding the old name. OK (or Enter) runs the
// caller's validator on the text as typed and, when it has no complaint, hands the trimmed text to
// the submit routine without waiting for it and closes; Cancel (or Escape) runs onCancel and closes.
// What the new name means, and storing it, is the caller's.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kestrine::ui {
class OverlayDialogManager;
}

namespace kestrine::ui::dialog {

struct RenameOptions {
  // An error text for the input's text, or none when it is acceptable.
  std::function<std::optional<QString>(const QString& text)> validator;
  std::function<void()> onCancel;
};

inline constexpr int kRenameDialogMaxWidth = 500;

// Returns once the dialog is shown.
void renameDialog(OverlayDialogManager& dialogs, const QString& oldName, std::function<void(const QString&)> submit,
                  RenameOptions options = {});

}  // namespace kestrine::ui::dialog
