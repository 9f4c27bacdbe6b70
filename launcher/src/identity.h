#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "layout.h"
#include "process_runner.h"

namespace launcher {

inline constexpr char kHostnameTool[] = "/bin/hostname";
inline constexpr char kIoregTool[] = "/usr/sbin/ioreg";

// This computer's host name without its trailing ".local" (every one of them); empty when `hostname`
// cannot be run.
std::string computer_name(ProcessRunner& processes);

struct DeviceIds {
  std::string device_id;    // the product's numeric id; empty when unknown
  std::string hardware_id;  // base64 of the platform UUID text; empty when unknown

  bool operator==(const DeviceIds&) const = default;
};

// The hardware id from the I/O registry, and the device id from the product's Kestrine.toml files or,
// failing those, from the product's "--get-id". Never fails: what cannot be found is empty.
DeviceIds local_device_ids(const Layout& layout, ProcessRunner& processes);

// What `ioreg -rd1 -c IOPlatformExpertDevice` prints for a machine with this platform UUID: the stand-in
// answer on systems without an I/O registry.
std::string ioreg_platform_output(std::string_view platform_uuid);
// A platform UUID in the registry's spelling (upper-case 8-4-4-4-12) from a 32-hex-digit machine id.
std::optional<std::string> platform_uuid_from_machine_id(std::string_view machine_id);

}  // namespace launcher
