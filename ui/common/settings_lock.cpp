#include "common/settings_lock.h"

#include "models/native_model.h"

namespace kestrine::ui {

QCoro::Task<bool> unlockSettings(PlatformFFI& ffi, AskUnlockPin askPin) {
  return models::unlockSettings(ffi.bind(), std::move(askPin));
}

}  // namespace kestrine::ui
