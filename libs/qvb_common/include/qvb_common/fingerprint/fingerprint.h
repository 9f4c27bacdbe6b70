#pragma once
// The device fingerprint of the update check: facts about the processor, the platform, the
// device id and the network hardware address, gathered once per process, and the device
// identifier made from them: a SHA-512 digest of most of the fingerprint followed by its last 32
// bytes encrypted with AES-128 under the build's device-identifier key. The server reads that
// format, so the key only obscures the identifier; it is a build setting and is never logged.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/fingerprint/fingerprint_facts.h"

namespace qvb_common::fingerprint {

inline constexpr std::string_view kFingerprintLogTarget = "qvb_common::fingerprint";

using Aes128Key = std::array<std::uint8_t, 16>;
using Aes128Block = std::array<std::uint8_t, 16>;

struct Fingerprint {
  std::string eol;
  std::string endianness;
  std::string brand;
  std::string speed_max;
  std::string cores;
  std::string physical_cores;
  std::string mem_total;
  std::string platform;
  std::string arch;
  std::string id;
  std::string addr;

  // The text of the field of that name; nothing for a name that is no field.
  const std::string* field(std::string_view name) const;
  bool operator==(const Fingerprint&) const = default;
};

// Every field, in the order the update check asks for them.
inline constexpr std::array<std::string_view, 11> kFullFieldList = {
    "eol", "endianness", "brand", "speed_max", "cores", "physical_cores", "mem_total", "platform", "arch", "id", "addr"};

// The build's device-identifier key, and whether it is the development default everyone knows.
const Aes128Key& device_id_key();
bool device_id_key_is_development();

// One block encrypted with AES-128 on its own.
Aes128Block aes128_encrypt_block(const Aes128Block& block, const Aes128Key& key);

// Six groups of two hexadecimal digits joined by ":".
bool is_valid_mac(std::string_view text);
// The interface named on the first line of a route report that holds "interface".
std::optional<std::string> default_route_interface(std::string_view route_report);
// The first hardware address in a network-setup report, letters as written.
std::optional<std::string> first_mac_address(std::string_view mac_report);

// The network hardware address: the one of the default route's interface, else the first
// non-zero link-layer address in upper case, else "".
std::string find_hardware_address(FingerprintFacts& facts);
Fingerprint gather_fingerprint(FingerprintFacts& facts, std::string_view device_id);

// The identifier for the field names (unknown names are skipped): 64 bytes, or 96 when the
// named fields hold any text.
std::vector<std::uint8_t> device_id_from_fingerprint(const Fingerprint& fingerprint,
                                                     std::span<const std::string_view> names, const Aes128Key& key);

// The process's fingerprint, gathered on first use from the current facts and the configured
// device id; a caller that arrives while it is gathered waits for it.
Fingerprint collect_fingerprint();
// The identifier for the names from the process's fingerprint, remembered per list of names for
// the life of the process.
std::vector<std::uint8_t> compute_device_id(std::span<const std::string_view> names);

// The facts the process gathers from; returns the previous ones. Tests restore the default
// through the reset hooks.
std::shared_ptr<FingerprintFacts> set_fingerprint_facts(std::shared_ptr<FingerprintFacts> facts);

}  // namespace qvb_common::fingerprint
