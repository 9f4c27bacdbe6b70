#pragma once
// What the configuration store reads from the machine: the machine id (the platform UUID every
// process of the product derives its machine key from), the link-layer addresses and the host
// name. (User names come from the user database, config/user_database.h.)
//
// One process-wide instance answers; it starts as the real system and tests replace it with a
// scripted one (FakeSystemInfo). Implementations are called from any thread and must be
// thread-safe.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvb_common/result.h"

namespace qvb_common::platform {

using HardwareAddress = std::array<std::uint8_t, 6>;

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The machine's platform UUID text, upper-case "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
  // Callers treat an empty text as a failed reading.
  virtual Result<std::string> read_machine_id() = 0;
  // Six-byte link-layer addresses of the network interfaces, in the order the system lists
  // them (all-zero ones included).
  virtual Result<std::vector<HardwareAddress>> link_layer_addresses() = 0;
  // The host name as the system reports it; it may hold bytes that are not UTF-8.
  virtual Result<std::string> host_name() = 0;
};

// The instance in use.
std::shared_ptr<SystemInfo> system_info();
// Replaces the instance in use; returns the previous one. Tests restore it through the reset
// hooks.
std::shared_ptr<SystemInfo> set_system_info(std::shared_ptr<SystemInfo> info);

}  // namespace qvb_common::platform
