#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "platform/link_layer.h"
#include "qvb_common/fingerprint/fingerprint_facts.h"

namespace qvb_common::fingerprint {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  text = trim(text);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Calls `line` with each line of the text, without its line feed.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

std::vector<std::string_view> columns(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<platform::LinkLayerEntry> link_entries() {
  return platform::read_link_layer_entries().value_or(std::vector<platform::LinkLayerEntry>{});
}

}  // namespace

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical_id, core_id;
  auto end_entry = [&] {
    if (!core_id.empty()) cores.emplace(physical_id, core_id);
    physical_id.clear();
    core_id.clear();
  };
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "processor") {
      end_entry();
      ++info.processors;
    } else if (key == "model name" && info.processors == 1) {
      info.first_model_name = value;
    } else if (key == "physical id") {
      physical_id = value;
    } else if (key == "core id") {
      core_id = value;
    }
  });
  end_entry();
  info.physical_cores = cores.size();
  return info;
}

std::string route_report_from_proc_net_route(std::string_view table) {
  struct Candidate {
    std::string interface;
    std::uint32_t gateway = 0;
    std::uint32_t metric = 0;
  };
  std::optional<Candidate> best;
  bool header = true;
  for_each_line(table, [&](std::string_view line) {
    if (std::exchange(header, false)) return;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    const auto fields = columns(line);
    if (fields.size() < 8) return;
    const auto destination = parse_number<std::uint32_t>(fields[1], 16);
    const auto gateway = parse_number<std::uint32_t>(fields[2], 16);
    const auto flags = parse_number<std::uint32_t>(fields[3], 16);
    const auto metric = parse_number<std::uint32_t>(fields[6]);
    const auto mask = parse_number<std::uint32_t>(fields[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) return;
    if (*destination != 0 || *mask != 0 || (*flags & RTF_UP) == 0) return;
    if (!best || *metric < best->metric) best = Candidate{std::string(fields[0]), *gateway, *metric};
  });
  if (!best) return {};
  // The table holds addresses in network order as native numbers.
  in_addr gateway{};
  gateway.s_addr = best->gateway;
  char gateway_text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &gateway, gateway_text, sizeof gateway_text);
  return "   route to: default\ndestination: default\n       mask: default\n    gateway: " +
         std::string(gateway_text) + "\n  interface: " + best->interface + "\n";
}

LinuxFingerprintFacts::LinuxFingerprintFacts(std::filesystem::path proc_root, std::filesystem::path sys_root)
    : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)) {}

std::optional<FirstProcessor> LinuxFingerprintFacts::first_processor() {
  const auto text = read_text(proc_root_ / "cpuinfo");
  if (!text) return std::nullopt;
  const CpuInfo info = parse_cpuinfo(*text);
  if (info.processors == 0) return std::nullopt;
  FirstProcessor first{info.first_model_name, std::nullopt};
  // The rated maximum, not the current clock, so the text stays the same from run to run.
  if (auto khz = read_text(sys_root_ / "devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
    if (auto value = parse_number<std::uint64_t>(*khz)) first.frequency_hz = *value * 1000;
  return first;
}

std::optional<std::uint64_t> LinuxFingerprintFacts::logical_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_CONF);
  if (count < 1) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

std::optional<std::uint32_t> LinuxFingerprintFacts::physical_processors() {
  const auto text = read_text(proc_root_ / "cpuinfo");
  if (!text) return std::nullopt;
  const CpuInfo info = parse_cpuinfo(*text);
  if (info.physical_cores == 0) return std::nullopt;
  return static_cast<std::uint32_t>(info.physical_cores);
}

std::optional<std::string> LinuxFingerprintFacts::default_route_report() {
  const auto table = read_text(proc_root_ / "net/route");
  if (!table) return std::nullopt;
  return route_report_from_proc_net_route(*table);
}

std::optional<std::string> LinuxFingerprintFacts::mac_address_report(std::string_view interface) {
  for (const auto& entry : link_entries()) {
    if (entry.name != interface) continue;
    if (entry.address.size() != 6) break;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", entry.address[0], entry.address[1],
                  entry.address[2], entry.address[3], entry.address[4], entry.address[5]);
    return "Ethernet Address: " + std::string(text) + "\n";
  }
  return "Ethernet Address: (null) (Device: " + std::string(interface) + ")\n";
}

std::vector<std::vector<std::uint8_t>> LinuxFingerprintFacts::link_layer_addresses() {
  std::vector<std::vector<std::uint8_t>> addresses;
  for (auto& entry : link_entries()) addresses.push_back(std::move(entry.address));
  return addresses;
}

}  // namespace qvb_common::fingerprint
