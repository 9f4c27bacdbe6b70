// Secrets the stand-in keeps in its state file, in the forms the service's configuration store
// uses, sealed by the service's own sealed-box code (qvb_common/sealed_box.h) with the machine key
// (the first 32 bytes of this machine's platform UUID), and the permanent password only as its
// salted digest.
#pragma once

#include <optional>
#include <string>

namespace kestrine::standin::sealed {

// "00" + base64 of the sealed text; "" for the empty text or when this machine has no id to seal with.
std::string seal(const std::string& text);
// The text of a value seal() made on this machine; none for anything else.
std::optional<std::string> open(const std::string& stored);
// The permanent password's storage: "01" + base64 of the sealed "00" + base64(SHA-256 of the
// password's bytes followed by the salt's); "" when it cannot be sealed.
std::string passwordStorage(const std::string& password, const std::string& salt);
// A new salt of 32 characters from the password alphabet.
std::string newSalt();

}  // namespace kestrine::standin::sealed
