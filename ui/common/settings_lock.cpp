#include "common/settings_lock.h"

#include "common/option_helpers.h"
#include "models/native_model.h"

namespace kestrine::ui {

QCoro::Task<bool> unlockSettings(PlatformFFI& ffi, OptionHelpers& options, AskUnlockPin askPin) {
  const QString pin = ffi.bind().mainGetUnlockPin();
  if (!pin.isEmpty() && !options.isUnlockPinDisabled()) {
    auto ask = askPin();
    const std::optional<QString> typed = co_await std::move(ask);
    co_return typed && unlockPinMatches(*typed, pin);
  }
  auto check = ffi.bind().mainCheckSuperUserPermission();
  co_return co_await std::move(check);
}

}  // namespace kestrine::ui
