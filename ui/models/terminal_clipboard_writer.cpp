#include "models/terminal_clipboard_writer.h"

#include <QClipboard>
#include <QGuiApplication>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

bool writeTerminalClipboardPlatform(const QString& text) {
  QString error;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    error = QStringLiteral("no GUI application");
  } else if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard == nullptr) {
    error = QStringLiteral("no clipboard");
  } else {
    clipboard->setText(text, QClipboard::Clipboard);
    // QClipboard reports no failure; reading back tells whether this process owns the text now.
    if (clipboard->text(QClipboard::Clipboard) != text) error = QStringLiteral("the clipboard did not take the text");
  }
  if (error.isEmpty()) return true;
  qCWarning(lcSession).noquote() << QStringLiteral("[Terminal] Failed to write clipboard: ") + error;
  return false;
}

}  // namespace kestrine::ui::model
