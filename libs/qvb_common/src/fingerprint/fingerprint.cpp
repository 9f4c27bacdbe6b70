#include "qvb_common/fingerprint/fingerprint.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "qvb_common/config/config.h"
#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::fingerprint {
namespace {

constexpr std::size_t kIdWidth = 16;
constexpr std::size_t kAddrWidth = 16;
constexpr std::size_t kEncryptedTail = 32;

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether the 17 bytes at the start look like "xx:xx:xx:xx:xx:xx".
bool mac_at(std::string_view text) {
  if (text.size() < 17) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string upper_hex_mac(const std::vector<std::uint8_t>& address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) text.push_back(':');
    text.push_back(kDigits[address[i] >> 4]);
    text.push_back(kDigits[address[i] & 0xF]);
  }
  return text;
}

std::optional<std::string> address_from_tools(FingerprintFacts& facts) {
  auto route = facts.default_route_report();
  if (!route || !text::is_valid_utf8(*route)) return std::nullopt;
  auto interface = default_route_interface(*route);
  if (!interface) return std::nullopt;
  auto report = facts.mac_address_report(*interface);
  if (!report || !text::is_valid_utf8(*report)) return std::nullopt;
  auto mac = first_mac_address(*report);
  if (!mac || !is_valid_mac(*mac)) return std::nullopt;
  return mac;
}

// Cut to at most 16 bytes without splitting a character, then padded with spaces to 16 bytes,
// so the id always fills exactly one cipher block.
std::string fixed_width_id(std::string_view id) {
  std::size_t cut = std::min(id.size(), kIdWidth);
  if (cut < id.size())
    while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  std::string out(id.substr(0, cut));
  out.resize(kIdWidth, ' ');
  return out;
}

std::string fixed_width_addr(std::string_view address) {
  std::string out;
  for (char c : address)
    if (c != ':') out.push_back(c);
  if (out.size() < kAddrWidth) out.resize(kAddrWidth, '0');
  return out;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// The process's gathered fingerprint and the identifiers computed from it.
struct ProcessState {
  std::mutex mutex;
  std::shared_ptr<FingerprintFacts> facts = std::make_shared<LinuxFingerprintFacts>();
  std::optional<Fingerprint> fingerprint;
  std::map<std::vector<std::string>, std::vector<std::uint8_t>> identifiers;
};

ProcessState& process_state() {
  static ProcessState state;
  return state;
}

const Fingerprint& gathered_locked(ProcessState& state) {
  if (!state.fingerprint) {
    if (device_id_key_is_development())
      QVB_WARN(kFingerprintLogTarget, "The device-identifier key is the development default; release builds set their own");
    state.fingerprint = gather_fingerprint(*state.facts, config::get_id());
    state.identifiers.clear();
  }
  return *state.fingerprint;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] {
  auto& state = process_state();
  std::lock_guard lock(state.mutex);
  state.facts = std::make_shared<LinuxFingerprintFacts>();
  state.fingerprint.reset();
  state.identifiers.clear();
}};
#endif

}  // namespace

const std::string* Fingerprint::field(std::string_view name) const {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"eol", &eol},     {"endianness", &endianness}, {"brand", &brand},
      {"speed_max", &speed_max}, {"cores", &cores},   {"physical_cores", &physical_cores},
      {"mem_total", &mem_total}, {"platform", &platform}, {"arch", &arch},
      {"id", &id},       {"addr", &addr},
  };
  for (const auto& [field_name, value] : fields)
    if (field_name == name) return value;
  return nullptr;
}

Aes128Block aes128_encrypt_block(const Aes128Block& block, const Aes128Key& key) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Aes128Block out{};
  int length = 0;
  // One block of ECB without padding is the bare block cipher.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &length, block.data(), static_cast<int>(block.size())) != 1 ||
      length != static_cast<int>(out.size()))
    throw std::runtime_error("AES-128 is not available");
  return out;
}

bool is_valid_mac(std::string_view text) { return text.size() == 17 && mac_at(text); }

std::optional<std::string> default_route_interface(std::string_view route_report) {
  while (!route_report.empty()) {
    const std::size_t end = route_report.find('\n');
    std::string_view line = route_report.substr(0, end);
    route_report.remove_prefix(end == std::string_view::npos ? route_report.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("interface") == std::string_view::npos) continue;
    return std::string(words(line).back());
  }
  return std::nullopt;
}

std::optional<std::string> first_mac_address(std::string_view mac_report) {
  for (std::size_t i = 0; i + 17 <= mac_report.size(); ++i)
    if (mac_at(mac_report.substr(i))) return std::string(mac_report.substr(i, 17));
  return std::nullopt;
}

std::string find_hardware_address(FingerprintFacts& facts) {
  if (auto mac = address_from_tools(facts); mac && !mac->empty()) return *mac;
  for (const auto& address : facts.link_layer_addresses()) {
    // Shorter addresses have no six bytes to show.
    if (address.size() < 6) continue;
    if (std::all_of(address.begin(), address.begin() + 6, [](std::uint8_t b) { return b == 0; })) continue;
    return upper_hex_mac(address);
  }
  return {};
}

Fingerprint gather_fingerprint(FingerprintFacts& facts, std::string_view device_id) {
  Fingerprint fp;
  const auto processor = facts.first_processor();
  fp.eol = "\n";
  fp.endianness = "LE";
  if (processor) {
    fp.brand = processor->brand;
    fp.speed_max = decimal(processor->frequency_hz.value_or(0) / 1'000'000);
  }
  const auto logical = facts.logical_processors();
  fp.cores = logical ? decimal(*logical) : "1";
  const auto physical = facts.physical_processors();
  fp.physical_cores = physical ? decimal(*physical) : "1";
  fp.mem_total = "0";
  fp.platform = "macos";
  fp.arch = "x86_64";
  fp.id = fixed_width_id(device_id);
  fp.addr = fixed_width_addr(find_hardware_address(facts));
  return fp;
}

std::vector<std::uint8_t> device_id_from_fingerprint(const Fingerprint& fingerprint,
                                                     std::span<const std::string_view> names, const Aes128Key& key) {
  std::string joined;
  for (auto name : names)
    if (const std::string* text = fingerprint.field(name)) joined += *text;
  const std::size_t head = joined.size() > kEncryptedTail ? joined.size() - kEncryptedTail : 0;
  const std::string_view tail = std::string_view(joined).substr(head);

  std::vector<std::uint8_t> out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), reinterpret_cast<const unsigned char*>(joined.data()), head);
  if (tail.empty()) return out;

  Aes128Block first{}, second{};
  const std::size_t split = tail.size() > first.size() ? tail.size() - second.size() : tail.size();
  std::copy_n(tail.begin(), split, first.begin());
  std::copy(tail.begin() + static_cast<std::ptrdiff_t>(split), tail.end(), second.begin());
  for (const auto& block : {first, second}) {
    const Aes128Block encrypted = aes128_encrypt_block(block, key);
    out.insert(out.end(), encrypted.begin(), encrypted.end());
  }
  return out;
}

Fingerprint collect_fingerprint() {
  auto& state = process_state();
  std::lock_guard lock(state.mutex);
  return gathered_locked(state);
}

std::vector<std::uint8_t> compute_device_id(std::span<const std::string_view> names) {
  const Fingerprint fingerprint = collect_fingerprint();
  auto& state = process_state();
  std::lock_guard lock(state.mutex);
  // The names themselves are the key: joined, ["ab", "c"] and ["a", "bc"] would share an entry.
  auto [entry, added] = state.identifiers.try_emplace(std::vector<std::string>(names.begin(), names.end()));
  if (added) entry->second = device_id_from_fingerprint(fingerprint, names, device_id_key());
  return entry->second;
}

std::shared_ptr<FingerprintFacts> set_fingerprint_facts(std::shared_ptr<FingerprintFacts> facts) {
  auto& state = process_state();
  std::lock_guard lock(state.mutex);
  std::swap(state.facts, facts);
  return facts;
}

}  // namespace qvb_common::fingerprint
