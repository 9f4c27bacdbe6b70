#pragma once
// The trusted-device authentication settings: the facts a grant is bound to (password verifier,
// its salt, option `2fa`, option `enable-trusted-devices`) reduced to a scope digest, plus the
// expiration period. Built from memory and from the settings files, and accepted only when both
// copies agree, so that a grant is never judged against settings another process has changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/config/option_maps.h"
#include "trusted_devices/storage.h"

namespace libkestrine::trusted_devices {

struct TrustedDeviceAuthSettings {
  std::optional<Digest> verifier;
  std::string salt;
  std::string two_factor;
  bool enabled = true;
  std::uint32_t expiration_days = 90;
  Digest scope{};
};

// The permanent-password field of Config as stored (not the typed password) and its salt.
struct Password {
  std::string password;
  std::string salt;
};

struct PasswordVerifier {
  std::optional<Digest> verifier;
  std::string salt;
};

// The verifier of a stored password (or of the preset one when none is stored) and the salt
// that belongs to it. `from_file`: the password is in the file's form and may need opening.
PasswordVerifier password_verifier(Password password, bool from_file);

// [verifier|null,"salt","2fa",enabled], compact.
std::string scope_text(const PasswordVerifier& verifier, std::string_view two_factor,
                       bool enabled);

TrustedDeviceAuthSettings trusted_device_auth_settings(Password password,
                                                       const qvb_common::config::OptionValues& options,
                                                       bool from_file);

// The settings of memory, when the settings files give the same scope and period.
// Blocking (reads two files); the caller holds the storage lock.
Result<TrustedDeviceAuthSettings> read_trusted_device_auth_settings();

// Whether a new permanent password counts as a change of the stored one (false while changing
// it is disabled).
bool permanent_password_differs(std::string_view candidate);

}  // namespace libkestrine::trusted_devices
