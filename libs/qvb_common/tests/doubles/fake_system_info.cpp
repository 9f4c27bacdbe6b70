#include "doubles/fake_system_info.h"

namespace qvb_common::platform {

void FakeSystemInfo::set_machine_id(std::string machine_id, int failures, std::string error) {
  std::lock_guard lock(mutex_);
  machine_id_ = std::move(machine_id);
  failures_left_ = failures;
  error_ = std::move(error);
}

void FakeSystemInfo::set_link_layer_addresses(Result<std::vector<HardwareAddress>> addresses) {
  std::lock_guard lock(mutex_);
  addresses_ = std::move(addresses);
}

void FakeSystemInfo::set_host_name(Result<std::string> name) {
  std::lock_guard lock(mutex_);
  host_name_ = std::move(name);
}

Result<std::string> FakeSystemInfo::read_machine_id() {
  std::lock_guard lock(mutex_);
  ++machine_id_reads_;
  if (failures_left_ < 0) return fail(error_);
  if (failures_left_ > 0) {
    --failures_left_;
    return fail(error_);
  }
  return machine_id_;
}

Result<std::vector<HardwareAddress>> FakeSystemInfo::link_layer_addresses() {
  std::lock_guard lock(mutex_);
  return addresses_;
}

Result<std::string> FakeSystemInfo::host_name() {
  std::lock_guard lock(mutex_);
  return host_name_;
}

}  // namespace qvb_common::platform
