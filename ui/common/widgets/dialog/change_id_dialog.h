// "Change ID": the new id is checked against its three rules as it is typed and again on OK; a
// passing id is handed to the core, whose status is then asked every 100 ms while the dialog is
// open. A second OK while a change runs is ignored; closing the dialog drops the poll.
#pragma once

namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui
namespace kestrine::ui::utils {
class UiClock;
}

namespace kestrine::ui::dialog {

// The clock paces the poll (the system's when null); it must outlive the dialog.
void changeIdDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, utils::UiClock* clock = nullptr);

}  // namespace kestrine::ui::dialog
