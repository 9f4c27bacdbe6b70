#pragma once
// The entry points of the trusted-device subsystem that other modules call: the grants of the
// current scope, and the management request as the IPC handler receives and answers it.
#include "ipc/data.h"
#include "trusted_devices/storage.h"

namespace libkestrine::trusted_devices {

// The stored grants pruned at the present time, when they belong to `scope`; a store with
// nothing in it gets a new generation under `scope`. May save. The caller holds the storage lock.
Result<Grants> load_current_grants(const Digest& scope);

// Performs one management request; a failure answers with its text. Blocks: run it on a
// blocking worker thread.
ipc::Outcome<ipc::TrustedDeviceReply> run_trusted_device_management(
    const ipc::TrustedDeviceCommand& command);

}  // namespace libkestrine::trusted_devices
