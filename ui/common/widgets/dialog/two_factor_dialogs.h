// Switching two-factor authentication and the bot on and off from the Security tab. Either is
// switched on only through the core's verification; while it is on, the entry point switches it
// off at once (the tab has asked the user first). Neither the secret nor a code nor a token is
// logged.
#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::dialog {

// `onChanged` runs once the feature was switched on or off. A failed switch-off shows a toast.
void change2fa(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onChanged);
void changeBot(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onChanged);

// The QR code of `text`, `size` square, dark modules on white with a quiet zone; a null image when
// the text cannot be encoded.
QImage qrCodeImage(const QString& text, int size);

// A toast of `text` (3 s) over the window of `dialogs`.
void settingsToast(OverlayDialogManager& dialogs, const QString& text);

}  // namespace kestrine::ui::dialog
