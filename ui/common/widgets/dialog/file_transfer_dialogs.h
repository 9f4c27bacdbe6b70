// The questions of a file-transfer session: deleting, renaming, a new folder and overwriting an
// existing file. Each is a dialog of the session's own dialog manager; one that cannot be shown
// (no overlay) answers as a window without dialogs would.
#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "models/file_model.h"

namespace kestrine::ui {
class OverlayDialogManager;
}

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::dialog {

inline constexpr int kFileDialogWidth = 400;
inline constexpr int kFileDialogMinHeight = 100;
inline constexpr int kFileNameDialogMaxWidth = 500;

// Delete: OK (or Enter) true, Cancel (or Escape) false, closed otherwise: nothing. `forAll` is the
// state of the "Do this for all conflicts" box, shown only with `showCheckbox`.
QCoro::Task<RemoveAnswer> showFileRemoveDialog(OverlayDialogManager& dialogs, QString title, QString content,
                                               bool showCheckbox);

// Overwrite: OK (or Enter) true, Cancel (or Escape) false, Skip (or closed) nothing; with the state
// of its "Do this for all conflicts" box.
QCoro::Task<FileDialogs::OverwriteAnswer> showFileOverwriteDialog(OverlayDialogManager& dialogs, QString title,
                                                                  QString content, bool showCheckbox,
                                                                  bool isIdentical);

// Rename: a field holding `name`; OK (or Enter) hands the text to `submit`, which answers an error
// line to keep the dialog open with, or nothing to close it. A submit still running takes no other.
// Done once the dialog closed.
QCoro::Task<void> showFileRenameDialog(OverlayDialogManager& dialogs, QString title, QString name,
                                       FileDialogs::RenameSubmit submit);

// New folder in the controller's current folder: an empty name does nothing, a name the side's
// rules refuse shows "Invalid folder name", any other is created and closes the dialog.
// Done once the dialog closed.
QCoro::Task<void> showCreateFolderDialog(OverlayDialogManager& dialogs, QPointer<FileController> controller);

// Every dialog of a file-transfer session over the bundle's dialog manager, read when asked.
FileDialogs fileTransferDialogs(QPointer<model::FFI> bundle);

}  // namespace kestrine::ui::dialog
