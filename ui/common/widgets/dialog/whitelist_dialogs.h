// "IP Whitelisting" (option `whitelist`) and "ID whitelisting" (option `id-whitelist`). Each reads
// its option before it shows; OK stores the checked list, Clear the empty list. Lifting a list in
// force asks first; a failed store shows its error and the dialog stays for another try.
#pragma once

#include <functional>

namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::dialog {

// `onStored` runs after a store. Both return once the dialog is shown (or the read failed).
void changeWhiteList(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onStored);
void changeIdWhiteList(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onStored);

}  // namespace kestrine::ui::dialog
