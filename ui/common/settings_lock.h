// Unlocking the locked settings tabs: by the unlock PIN when one is set and allowed, else by the
// super-user check. The PIN is compared in constant time and never logged.
#pragma once

#include <qcoro/qcorotask.h>

#include "models/flows/global_flows.h"

namespace kestrine::ui {

class PlatformFFI;

using models::unlockPinMatches;

// Asks the user for the PIN; nothing when the user cancelled.
using AskUnlockPin = models::AskPin;

// The instance's binding running the settings-unlock flow.
QCoro::Task<bool> unlockSettings(PlatformFFI& ffi, AskUnlockPin askPin);

}  // namespace kestrine::ui
