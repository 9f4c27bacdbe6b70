// "Set PIN": sets, changes or removes the unlock PIN. The fields open empty (the stored PIN is
// never handed to the UI to pre-fill); storing the empty PIN while one is set asks first.
#pragma once

#include <QString>

#include <functional>

namespace kestrine::ui {
class OverlayDialogManager;
}
namespace kestrine::bridge {
class KestrineImpl;
}

namespace kestrine::ui::dialog {

// `pinIsSet` tells whether a PIN is stored now; `onStored` runs after a successful store.
void changeUnlockPinDialog(OverlayDialogManager& dialogs, bridge::KestrineImpl& core, bool pinIsSet,
                           std::function<void()> onStored);

}  // namespace kestrine::ui::dialog
