#include "models/terminal_copy_shortcut.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include "utils/terminal_emulator/terminal_controller.h"
#include "utils/terminal_emulator/terminal_emulator.h"
#include "models/input_modifier_utils.h"
#include "models/terminal_clipboard_writer.h"

namespace kestrine::ui::model {

QCoro::Task<bool> writeTerminalClipboard(QString text) { co_return writeTerminalClipboardPlatform(text); }

std::function<bool(QKeyEvent*)> terminalCopyHandler(terminal::ITerminalEmulator&, terminal::TerminalController&,
                                                    TerminalFallbackKeyHandler fallback) {
  return [fallback = std::move(fallback)](QKeyEvent* event) {
    if (!fallback || !event) return false;
    return fallback(event).value_or(false);
  };
}

namespace {

// Letters as their unshifted code point, as the paste test reads logical keys.
std::uint64_t logicalKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint64_t>(key - Qt::Key_A + 'a');
  return static_cast<std::uint64_t>(key);
}

}  // namespace

TerminalFallbackKeyHandler terminalPasteKeyHandler(terminal::TerminalController& controller,
                                                   std::function<bool()> enabled, std::function<bool()> shown,
                                                   std::function<void(const QString&)> pasteText,
                                                   std::function<QString()> clipboardText) {
  return [&controller, enabled = std::move(enabled), shown = std::move(shown), pasteText = std::move(pasteText),
          clipboardText = std::move(clipboardText)](QKeyEvent* event) -> std::optional<bool> {
    if (!event) return std::nullopt;
    const Qt::KeyboardModifiers m = event->modifiers();
    const bool press = event->type() == QEvent::KeyPress;
    if (!input::shouldHandleTerminalPasteShortcut(m & Qt::AltModifier, m & Qt::ControlModifier,
                                                  press && !event->isAutoRepeat(), press && event->isAutoRepeat(),
                                                  logicalKey(event->key()), m & Qt::MetaModifier,
                                                  enabled && enabled(), m & Qt::ShiftModifier)) {
      return std::nullopt;
    }
    QString text;
    if (clipboardText) {
      text = clipboardText();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::clipboard()) {
      text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    }
    if (!text.isEmpty() && (!shown || shown()) && pasteText) {
      pasteText(text);
      controller.clearSelection();
    }
    return true;
  };
}

}  // namespace kestrine::ui::model
