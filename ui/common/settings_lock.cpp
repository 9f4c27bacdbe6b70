#include "common/settings_lock.h"

#include <QCryptographicHash>

#include "common/option_helpers.h"
#include "models/native_model.h"

namespace kestrine::ui {

namespace {

QByteArray digestOf(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

}  // namespace

bool unlockPinMatches(const QString& typed, const QString& pin) {
  const QByteArray a = digestOf(typed);
  const QByteArray b = digestOf(pin);
  // volatile: keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0 && !pin.isEmpty();
}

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
