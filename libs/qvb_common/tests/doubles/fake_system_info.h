#pragma once
// A scripted SystemInfo for tests: fixed values, a machine id that fails a number of times
// before it succeeds (or always), an empty reading, and counters of the calls it answered.
#include <atomic>
#include <mutex>
#include <optional>

#include "qvb_common/platform/system_info.h"

namespace qvb_common::platform {

class FakeSystemInfo final : public SystemInfo {
 public:
  // Machine id: the first `failures` readings fail with `error`; later ones give `machine_id`.
  // A negative count fails every reading.
  void set_machine_id(std::string machine_id, int failures = 0,
                      std::string error = "machine id unavailable");
  void set_link_layer_addresses(Result<std::vector<HardwareAddress>> addresses);
  void set_host_name(Result<std::string> name);

  int machine_id_reads() const { return machine_id_reads_.load(); }

  Result<std::string> read_machine_id() override;
  Result<std::vector<HardwareAddress>> link_layer_addresses() override;
  Result<std::string> host_name() override;

 private:
  mutable std::mutex mutex_;
  std::string machine_id_ = "00000000-0000-4000-8000-000000000001";
  int failures_left_ = 0;
  std::string error_;
  Result<std::vector<HardwareAddress>> addresses_ = std::vector<HardwareAddress>{};
  Result<std::string> host_name_ = std::string("test-host");
  std::atomic<int> machine_id_reads_{0};
};

}  // namespace qvb_common::platform
