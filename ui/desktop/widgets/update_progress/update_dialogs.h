// The in-app update's dialogs on the window's dialog stack: verifying, downloading, the failed
// download, the update error and the ready-to-install box with its count-down.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "common/overlay_dialogs.h"
#include "desktop/widgets/update_progress/update_flow.h"

namespace kestrine::ui::update {

// The whole update: verification, download with progress, install through the core. Ends
// quietly when the user closes the verifying dialog before the core answers.
QCoro::Task<void> handleUpdate(UpdateEnv env, QString updateUrl);

// The download failed (the cause goes to the log only): Download, Retry, Close.
void showDownloadFailed(const UpdateEnv& env, const QString& updateUrl);
// The core refused the update or its install: the error and a link to the update page.
void showUpdateError(const UpdateEnv& env, const QString& updateUrl, const QString& error);
// The file is complete: OK installs, by itself once its 5 s count-down has run out.
void updateMsgBox(const UpdateEnv& env, const QString& updateUrl, const QString& downloadUrl);
// Cancel of the download dialog: stop the poll, cancel in the core, wait for it to forget the
// download (at most ten 300 ms waits), close the dialog.
void cancelDownload(const UpdateEnv& env, DownloadCellsPtr cells, DialogClose close);

// The download dialog's title and the ready box's title and text for the product's name.
QString downloadingTitle(const QString& appName);
QString readyTitle(const QString& appName);
QString readyText(const QString& appName);

}  // namespace kestrine::ui::update
