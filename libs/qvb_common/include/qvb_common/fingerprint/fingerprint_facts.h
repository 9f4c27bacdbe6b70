#pragma once
// What the device fingerprint reads from the machine, in the shape the system answers it: the
// processor values and, for the network hardware address, the standard output of the route and
// network-setup tools, then the interfaces' link-layer addresses as a fallback.
//
// LinuxFingerprintFacts answers in-process (/proc, /sys, getifaddrs) and starts no child, so the
// root service never runs a program found through the search path or waits on one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvb_common::fingerprint {

struct FirstProcessor {
  std::string brand;
  std::optional<std::uint64_t> frequency_hz;  // nothing: unreadable
};

class FingerprintFacts {
 public:
  virtual ~FingerprintFacts() = default;

  // The first processor the system lists; nothing when it lists none.
  virtual std::optional<FirstProcessor> first_processor() = 0;
  // Logical processors; nothing when unreadable.
  virtual std::optional<std::uint64_t> logical_processors() = 0;
  // Physical cores; nothing when unreadable.
  virtual std::optional<std::uint32_t> physical_processors() = 0;
  // What "route -n get default" prints on standard output; nothing when it cannot be run.
  virtual std::optional<std::string> default_route_report() = 0;
  // What "networksetup -getmacaddress <interface>" prints on standard output; nothing when it
  // cannot be run.
  virtual std::optional<std::string> mac_address_report(std::string_view interface) = 0;
  // The link-layer addresses of the network interfaces in the order the system lists them, each
  // of its own length (which may be zero).
  virtual std::vector<std::vector<std::uint8_t>> link_layer_addresses() = 0;
};

class LinuxFingerprintFacts final : public FingerprintFacts {
 public:
  // The roots are "/proc" and "/sys" on a real machine.
  explicit LinuxFingerprintFacts(std::filesystem::path proc_root = "/proc", std::filesystem::path sys_root = "/sys");

  std::optional<FirstProcessor> first_processor() override;
  std::optional<std::uint64_t> logical_processors() override;
  std::optional<std::uint32_t> physical_processors() override;
  std::optional<std::string> default_route_report() override;
  std::optional<std::string> mac_address_report(std::string_view interface) override;
  std::vector<std::vector<std::uint8_t>> link_layer_addresses() override;

 private:
  std::filesystem::path proc_root_;
  std::filesystem::path sys_root_;
};

// Readers of the Linux files behind LinuxFingerprintFacts.
struct CpuInfo {
  std::size_t processors = 0;      // "processor" entries
  std::string first_model_name;    // "model name" of the first entry, "" without one
  std::size_t physical_cores = 0;  // distinct (physical id, core id) pairs; 0 when not listed
};
CpuInfo parse_cpuinfo(std::string_view text);

// The report the route tool gives for the default IPv4 route of a /proc/net/route table: the
// usable default route of the lowest metric, the first listed on a tie; "" without one (the tool
// then prints nothing on standard output).
std::string route_report_from_proc_net_route(std::string_view table);

}  // namespace qvb_common::fingerprint
