#pragma once
// SystemInfo of a Linux machine: the systemd machine id stands in for the platform UUID, the
// link-layer addresses come from getifaddrs (AF_PACKET).
#include <filesystem>

#include "qvb_common/platform/system_info.h"

namespace qvb_common::platform {

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::filesystem::path machine_id_file = "/etc/machine-id");

  Result<std::string> read_machine_id() override;
  Result<std::vector<HardwareAddress>> link_layer_addresses() override;
  Result<std::string> host_name() override;

 private:
  std::filesystem::path machine_id_file_;
};

// Turns a machine-id text (32 hexadecimal digits, optionally followed by a newline) into the
// platform UUID form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; anything else is an error.
Result<std::string> machine_id_to_platform_uuid(std::string_view text);

}  // namespace qvb_common::platform
