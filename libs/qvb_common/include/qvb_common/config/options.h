#pragma once
// Options: text values under kebab-case keys, read through three layers -- override, the user's
// stored options in Config2, default -- where a key present in a higher layer wins even when its
// value is empty. Writes store only what the layers above and below do not already say.
//
// Callable from any thread. get_option holds the Config2 read lock, then the override and then
// the default read lock, all together; get_options takes default, Config2 and override one after
// another; the setters check the maps under read locks released before the Config2 write lock is
// taken, and write the settings file under that write lock.
#include <optional>
#include <string>
#include <string_view>

#include "qvb_common/config/option_maps.h"

namespace qvb_common::config {

// The value of the first layer that holds the key. The stored map is the caller's (and locked by
// it); the two maps are read-locked here, override before default.
std::optional<std::string> get_option_layered(OptionMap override_map, const OptionValues& stored,
                                              OptionMap default_map, std::string_view key);

// The effective value; "" when no layer holds the key.
std::string get_option(std::string_view key);
// default_settings, overlaid by the stored options, overlaid by override_settings.
OptionValues get_options();

// Stores one option; an empty value, a value equal to the default and an overridden key all
// leave the key unstored. The file is written only when the stored map changes.
void set_option(std::string_view key, std::string_view value);
// Replaces the stored map with the given one less its default-equal and overridden entries
// (empty values are kept). The file is written only when the stored map changes.
void set_options(OptionValues options);

// False when the override map holds the key, or the default map holds it with exactly `value`.
bool is_option_storable(OptionMap override_map, std::string_view key, OptionMap default_map,
                        std::string_view value);

// Switches only the custom-client configuration sets (buildin_settings); unset means false.
bool is_register_device_disabled();            // "register-device" is "N"
bool is_disable_change_permanent_password();   // "disable-change-permanent-password" is "Y"
bool is_disable_unlock_pin();                  // "disable-unlock-pin" is "Y"

}  // namespace qvb_common::config
