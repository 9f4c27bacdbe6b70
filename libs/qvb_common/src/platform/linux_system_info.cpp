#include "qvb_common/platform/linux_system_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sodium.h>

#include "platform/link_layer.h"

namespace qvb_common::platform {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

LinuxSystemInfo::LinuxSystemInfo(std::filesystem::path machine_id_file)
    : machine_id_file_(std::move(machine_id_file)) {}

Result<std::string> machine_id_to_platform_uuid(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return fail(std::string("machine id is empty"));
  if (text.size() != 32) return fail(std::string("machine id is not 32 hexadecimal digits"));
  std::string uuid;
  uuid.reserve(36);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return fail(std::string("machine id is not 32 hexadecimal digits"));
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid.push_back('-');
    uuid.push_back(static_cast<char>(std::toupper(c)));
  }
  return uuid;
}

Result<std::string> LinuxSystemInfo::read_machine_id() {
  std::ifstream in(machine_id_file_, std::ios::binary);
  if (!in) return fail("cannot open " + machine_id_file_.string() + ": " + errno_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + machine_id_file_.string());
  auto uuid = machine_id_to_platform_uuid(text);
  sodium_memzero(text.data(), text.size());
  return uuid;
}

Result<std::vector<HardwareAddress>> LinuxSystemInfo::link_layer_addresses() {
  auto entries = read_link_layer_entries();
  if (!entries) return fail("getifaddrs: " + errno_text(errno));
  std::vector<HardwareAddress> addresses;
  for (const auto& entry : *entries) {
    if (entry.address.size() != 6) continue;
    HardwareAddress address;
    std::copy(entry.address.begin(), entry.address.end(), address.begin());
    addresses.push_back(address);
  }
  return addresses;
}

Result<std::string> LinuxSystemInfo::host_name() {
  char buffer[256 + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return fail("gethostname: " + errno_text(errno));
  return std::string(buffer);
}

}  // namespace qvb_common::platform
