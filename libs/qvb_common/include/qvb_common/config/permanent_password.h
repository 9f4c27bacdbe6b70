#pragma once
// The secrets that admit or unlock: the permanent password (kept as a sealed, salted SHA-256
// digest in Config), its salt, the preset password a custom-client configuration may ship, the
// unlock PIN (Config2) and the one-time password (memory only).
//
// Permanent-password storage forms: "" (none; the preset may apply), "01" + base64 of a sealed
// "00" + base64(SHA-256(password, salt)) (118 characters), and older forms -- the password in
// clear in memory, sealed "00" in the file -- that stay usable until the next change.
//
// No password, salt, PIN or digest is ever logged. Candidate passwords are compared in constant
// time. Setters hold the record's write lock from the comparison to the end of the file write.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "qvb_common/result.h"
#include "qvb_common/sealed_box.h"
#include "qvb_common/secret_bytes.h"

namespace qvb_common::config {

inline constexpr std::string_view kPermanentPasswordLogTarget =
    "qvb_common::config::permanent_password";

inline constexpr std::string_view password_alphabet = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view digit_alphabet = "0123456789";
inline constexpr std::size_t kSaltLength = 32;

// SHA-256 over the password's bytes followed directly by the salt's bytes (sealed_box.h).
using password_security::salted_sha256;

// Stores the salted digest of the password (an empty password clears it; the salt stays).
// False when changing is disabled or sealing failed; the stored value is then unchanged.
bool set_permanent_password(std::string_view password);
// (storage, salt), copied under one read lock.
std::pair<std::string, std::string> get_permanent_password_storage_and_salt();
// Whether a storage text can be used with a salt of this length; unreadable forms are logged.
bool classify_permanent_password_storage(std::string_view storage, std::size_t salt_length);
bool is_permanent_password_set();

// ("password", "salt") of hard_settings, each "" when absent.
std::pair<std::string, std::string> get_preset_password();
bool is_preset_password_usable();
bool is_permanent_password_preset();

// The salt, made and stored first when there is none.
std::string get_salt();
// Replaces the salt, unless a hashed password depends on the current one (then only logged).
void set_salt(std::string salt);

// "" while the unlock PIN is disabled by the custom-client configuration.
std::string get_unlock_pin();
// Ignored while disabled. A PIN longer than the stored-value limit is refused (error logged and
// returned) and the stored PIN stays.
Result<void> set_unlock_pin(std::string pin);

void update_temporary_password();
std::string get_temporary_password();
// A fresh one-time password by the options temporary-password-length and
// allow-numeric-one-time-password.
std::string new_temporary_password();

// Whether the connection-manager window may stay hidden: approval by password only, with the
// permanent password, and allow-hide-cm on.
bool is_hide_cm_allowed();

// n characters of the alphabet, each chosen by a 64-bit value from the secure generator.
std::string random_text(std::size_t n, std::string_view alphabet);

}  // namespace qvb_common::config
