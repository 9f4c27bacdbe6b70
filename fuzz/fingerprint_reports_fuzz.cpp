// The fingerprint reads the route and network-setup reports and the processor and route tables
// of the system as text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qvb_common/fingerprint/fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fp = qvb_common::fingerprint;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto interface = fp::default_route_interface(text); interface && interface->empty()) std::abort();
  if (auto mac = fp::first_mac_address(text); mac && !fp::is_valid_mac(*mac)) std::abort();
  const auto info = fp::parse_cpuinfo(text);
  if (info.physical_cores > info.processors + 1) std::abort();
  // A report made from any table names its interface again.
  const auto report = fp::route_report_from_proc_net_route(text);
  if (!report.empty() && !fp::default_route_interface(report)) std::abort();
  return 0;
}
