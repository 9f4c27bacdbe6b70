// The login dialog, its verification-code step and the log-out confirmation, as overlay dialogs of
// a window. They show `LoginFlow`, `VerificationFlow` and the provider entries.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "common/widgets/login/login_flow.h"
#include "common/widgets/login/oidc_auth.h"

namespace kestrine::ui {
class OptionHelpers;
class OverlayDialogManager;
class PlatformFFI;
class UserModel;
}  // namespace kestrine::ui

namespace kestrine::ui::login {

struct LoginDialogEnv {
  OverlayDialogManager* dialogs = nullptr;
  PlatformFFI* ffi = nullptr;
  UserModel* user = nullptr;
  OptionHelpers* options = nullptr;
  // Tests give hand-fired poll timers and a recording URL opener.
  std::function<std::unique_ptr<PollTimer>()> pollTimer;
  OidcEntry::UrlOpener openUrl;
  // Puts a text on the clipboard; the system clipboard when unset.
  std::function<void(const QString&)> copyText;
};

// True after a login, false after a cancel, nothing when dismissed without a result. While one is
// open in these dialogs, a second call opens nothing and yields the open one's result.
QCoro::Task<std::optional<bool>> loginDialog(LoginDialogEnv env);
// True when the code was accepted and the token stored; nothing otherwise.
QCoro::Task<std::optional<bool>> verificationCodeDialog(LoginDialogEnv env, VerificationRequest request);
// Asks, then logs out without waiting for it.
void logOutConfirmDialog(LoginDialogEnv env);

}  // namespace kestrine::ui::login
