#pragma once
// The four trusted-device management requests of the settings dialog. Each takes the storage
// lock for its whole run (Renew checks its selection first) and blocks on file access.
#include <cstdint>
#include <span>
#include <string>

#include "trusted_devices/storage.h"

namespace libkestrine::trusted_devices {

// {"devices":[...]}: the active devices, the first record of each record id, members of every
// object in byte order of their names.
std::string write_device_list_json(const Grants& grants, std::int64_t now);

// The device list of the current scope, as write_device_list_json writes it.
Result<std::string> list_trusted_devices();
// Revokes every grant: a new generation under the current scope (none when the settings cannot
// be read), whatever the store held.
Result<void> clear_trusted_devices();
// Deletes the records with these ids, active or not, of any scope.
Result<void> remove_trusted_devices(std::span<const Digest> ids);
// Sets the expiry of the records with these ids to now plus the expiration period.
Result<void> renew_trusted_devices(std::span<const Digest> ids);

}  // namespace libkestrine::trusted_devices
