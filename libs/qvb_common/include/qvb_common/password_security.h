#pragma once
// Stored secrets: the texts under which the settings files keep secrets, sealed with the machine
// key.
//
// Forms of a stored text: "" (no value); "00" + base64(sealed box of the secret's bytes);
// "01" + base64(sealed box of an inner "00" + base64(32-byte hash)) for the permanent-password
// hash storage; anything else is a value in clear. The sealed box and base64 are sealed_box.h's.
//
// The machine key is the first 32 bytes of the machine id (zero-padded when shorter). It exists
// only for the duration of one sealing or opening and is wiped afterwards. When the machine id
// cannot be read, the device's public key takes its place.
//
// Every routine is callable from any thread, also while the caller holds the Config write lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/sealed_box.h"
#include "qvb_common/secret_bytes.h"

namespace qvb_common::password_security {

inline constexpr std::string_view kLogTarget = "qvb_common::password_security";
inline constexpr std::string_view kMachineUidLogTarget = "qvb_common";

// Longest secret, in Unicode scalar values, that encrypt_stored_value seals.
inline constexpr std::size_t kMaxStoredValueChars = 128;

enum class CryptDirection { Seal, Open };

// Seals or opens bytes with the machine key. Opening tries, in order: the sealed-box layout, the
// older layout (whole input under a zero nonce), then both again under the device's public key.
std::optional<std::vector<std::uint8_t>> machine_key_crypt(std::span<const std::uint8_t> data,
                                                           CryptDirection direction);

// "00" + base64 of the sealed text. The empty text stays empty; a text that already looks sealed
// is returned unchanged with an error line; one longer than kMaxStoredValueChars gives "".
std::string encrypt_stored_value(std::string_view text);

struct DecryptedValue {
  std::string text;
  bool opened = false;
  bool should_store = false;  // the caller should store the record again to seal a clear value
};
DecryptedValue decrypt_stored_value(std::string_view stored);

struct DecryptedValueV1 {
  std::string text;
  bool opened = false;
};
DecryptedValueV1 decrypt_stored_value_v1(std::string_view stored);

// Keeps the stored text (and its nonce) when it already opens to `plain`; otherwise seals anew.
std::string reuse_or_encrypt_stored_value(std::string_view plain, std::string_view stored);

// The 32-byte hash held by a "01" hash storage, or nothing.
std::optional<SecretBytes> decode_stored_key32(std::string_view stored);

// Whether encrypt_stored_value would refuse the text for its length. Setters check this first so
// that a long secret is refused rather than stored as the empty text.
bool exceeds_stored_value_limit(std::string_view text);

// The machine id: read once per process (8 attempts, 16 as root, 50 ms apart); when unreadable,
// the device's public key (not cached, so later calls try again).
SecretBytes get_machine_uid();

namespace detail {
// Replaces the pause between machine-id attempts (tests record it instead of sleeping).
void set_machine_uid_retry_pause(std::function<void(std::chrono::milliseconds)> pause);
}  // namespace detail

}  // namespace qvb_common::password_security
