#pragma once
// Errors of the trusted-device operations and their fixed texts. The message alone is what a
// peer or the user sees; a cause, where there is one, only explains it.
#include <cstdint>
#include <string>
#include <string_view>

#include "qvb_common/config/trust_fields.h"
#include "qvb_common/result.h"

namespace libkestrine::trusted_devices {

inline constexpr std::string_view kLogTarget = "libkestrine::trusted_devices";
inline constexpr std::string_view kStorageLogTarget = "libkestrine::trusted_devices::storage";
inline constexpr std::string_view kPolicyLogTarget = "libkestrine::trusted_devices::policy";

namespace text {
inline constexpr std::string_view kLockPoisoned = "Trusted-device storage lock is poisoned";
inline constexpr std::string_view kRandomInit = "Could not initialize secure random generation";
inline constexpr std::string_view kEncrypt = "Could not encrypt trusted-device grants";
inline constexpr std::string_view kInvalidEncrypted = "Invalid encrypted trusted-device grants";
inline constexpr std::string_view kDecrypt = "Could not decrypt trusted-device grants";
inline constexpr std::string_view kInvalidGrants = "Invalid trusted-device grants";
inline constexpr std::string_view kDecryptLegacy = "Could not decrypt legacy trusted devices";
inline constexpr std::string_view kInvalidLegacy = "Invalid legacy trusted devices";
inline constexpr std::string_view kGrantsOutOfSync =
    "Trusted-device grants are out of sync; restart the host to synchronize";
inline constexpr std::string_view kOpenSettings = "Open trusted-device authentication settings";
inline constexpr std::string_view kReadSettings = "Read trusted-device authentication settings";
inline constexpr std::string_view kSettingsOutOfSync =
    "Trusted-device authentication settings are out of sync; reconnect after configuration sync";
inline constexpr std::string_view kSelectDevice = "Select at least one trusted device";
inline constexpr std::string_view kRequireTwoFactor =
    "Trusted devices require two-factor authentication to be enabled";
inline constexpr std::string_view kNeverExpire = "Trusted devices are configured to never expire";
inline constexpr std::string_view kExpiredOrRevoked =
    "Trusted device expired or was revoked; refresh the list";

// Log lines.
inline constexpr std::string_view kRevokingUnreadable = "Revoking unreadable trusted-device grants: ";
inline constexpr std::string_view kClearWithoutScope =
    "Cannot read trusted-device authentication settings; revoking grants without an "
    "authentication scope: ";
inline constexpr std::string_view kInvalidPeriod =
    "Invalid trusted-device expiration period; using the default of ";
inline constexpr std::string_view kPolicyOutOfSync =
    "Trusted-device grants remain out of sync; applying options without changing those grants";
}  // namespace text

struct Error {
  std::string message;
  std::string cause;  // empty when there is none

  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = qvb_common::Result<T, Error>;

inline Error error(std::string_view message, std::string cause = {}) {
  return Error{std::string(message), std::move(cause)};
}

inline Error error(const qvb_common::config::TrustFieldError& e) { return Error{e.text(), {}}; }

}  // namespace libkestrine::trusted_devices
