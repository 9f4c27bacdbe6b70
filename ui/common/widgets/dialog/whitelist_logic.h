// What the IP and ID whitelist dialogs decide without widgets: the entry tests, the split of the
// typed list and the stored form ("a,b,c"; the empty list stored as the build's default).
#pragma once

#include <QString>

#include <optional>

namespace kestrine::ui::dialog {

enum class WhitelistKind { ip, id };

// IPv4 without leading zeros and an optional prefix 1..32, or an IPv6 address a real parser takes
// with an optional prefix 1..128.
bool validIpEntry(const QString& entry);
// No control character (U+0000..U+001F, U+007F..U+009F); wildcards and anything else pass.
bool validIdEntry(const QString& entry);

struct WhitelistParse {
  std::optional<QString> value;  // what to store
  QString error;                 // "Invalid IP " / "Invalid ID " (translated) and the first bad entry
};

// The typed text to the stored value; `emptyValue` is what an empty list is stored as.
WhitelistParse parseWhitelist(WhitelistKind kind, const QString& typed, const QString& emptyValue,
                              const QString& translatedInvalid);
// The stored value as the field shows it: one entry per line, nothing for the empty list.
QString whitelistFieldText(const QString& stored, const QString& emptyValue);
// Whether storing `next` over `stored` lifts a restriction that is in force.
bool whitelistEmptied(const QString& stored, const QString& next, const QString& emptyValue);

}  // namespace kestrine::ui::dialog
