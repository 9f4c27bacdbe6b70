// Unlocking the locked settings tabs: by the unlock PIN when one is set and allowed, else by the
// super-user check. The PIN is compared in constant time and never logged.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "models/flows/global_flows.h"

namespace kestrine::ui {

class OptionHelpers;
class PlatformFFI;

// The one constant-time PIN comparison, shared with the unlock flow of the models.
using models::unlockPinMatches;

// Asks the user for the PIN; nothing when the user cancelled.
using AskUnlockPin = std::function<QCoro::Task<std::optional<QString>>()>;

QCoro::Task<bool> unlockSettings(PlatformFFI& ffi, OptionHelpers& options, AskUnlockPin askPin);

}  // namespace kestrine::ui
