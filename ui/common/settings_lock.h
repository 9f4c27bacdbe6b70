// Unlocking the locked settings tabs: by the unlock PIN when one is set and allowed, else by the
// super-user check. The PIN is compared in constant time and never logged.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrine::ui {

class OptionHelpers;
class PlatformFFI;

// Whether the typed text is the PIN. Takes the same time whatever the texts hold: both sides are
// hashed, and the digests compared without an early exit, so neither the content nor the length
// of the PIN shows in the timing.
bool unlockPinMatches(const QString& typed, const QString& pin);

// Asks the user for the PIN; nothing when the user cancelled.
using AskUnlockPin = std::function<QCoro::Task<std::optional<QString>>()>;

QCoro::Task<bool> unlockSettings(PlatformFFI& ffi, OptionHelpers& options, AskUnlockPin askPin);

}  // namespace kestrine::ui
