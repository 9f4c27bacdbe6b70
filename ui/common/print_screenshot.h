// The platform side of incoming print jobs and screenshots: the local printers and the save-file
// dialog. The handlers themselves are MsgBoxHandling's (print_screenshot.cpp).
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrine::ui::model {

inline const QString kScreenshotTitle = QStringLiteral("Take screenshot");
inline const QString kScreenshotBoxType = QStringLiteral("custom-nook-nocancel-hasclose");
inline const QString kScreenshotDialogTag =
    QStringLiteral("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot");

// A modal save-file dialog; none when cancelled.
QCoro::Task<std::optional<QString>> systemSaveFileDialog(QString title, QString fileName, QStringList extensions);
// "screenshot_" + whole seconds since the Unix epoch + ".png".
QString screenshotFileName(qint64 msSinceEpoch);

}  // namespace kestrine::ui::model
