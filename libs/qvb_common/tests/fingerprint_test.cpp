#include "qvb_common/fingerprint/fingerprint.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <string>
#include <vector>

#include "qvb_common/config/config.h"
#include "support/test_env.h"

namespace qvb_common::fingerprint {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr), 0);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  const auto bytes = from_hex(hex);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

const Aes128Key kTestKey = array_from_hex<16>("2b7e151628aed2a6abf7158809cf4f3c");
constexpr std::string_view kSha512OfNothing =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

// Answers as scripted and counts how often the processor was asked.
struct ScriptedFacts final : FingerprintFacts {
  std::optional<FirstProcessor> processor = FirstProcessor{"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", 2'600'000'000};
  std::optional<std::uint64_t> logical = 12;
  std::optional<std::uint32_t> physical = 6;
  std::optional<std::string> route;
  std::map<std::string, std::string, std::less<>> mac_reports;
  std::vector<std::vector<std::uint8_t>> links;
  int processor_reads = 0;

  std::optional<FirstProcessor> first_processor() override {
    ++processor_reads;
    return processor;
  }
  std::optional<std::uint64_t> logical_processors() override { return logical; }
  std::optional<std::uint32_t> physical_processors() override { return physical; }
  std::optional<std::string> default_route_report() override { return route; }
  std::optional<std::string> mac_address_report(std::string_view interface) override {
    auto it = mac_reports.find(interface);
    if (it == mac_reports.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::vector<std::uint8_t>> link_layer_addresses() override { return links; }
};

// As printed by the route tool of the target system.
constexpr std::string_view kRouteReport =
    "   route to: default\n"
    "destination: default\n"
    "       mask: default\n"
    "    gateway: 192.168.1.1\n"
    "  interface: en0\n"
    "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
    " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
    "       0         0         0         0         0         0      1500         0\n";

Fingerprint sample_fingerprint() {
  return {"\n", "LE", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "2600", "12", "6", "0", "macos", "x86_64",
          "123456789       ", "a483e71234560000"};
}

std::vector<std::uint8_t> expected(std::initializer_list<std::string_view> hex_parts) {
  std::vector<std::uint8_t> out;
  for (auto part : hex_parts) {
    auto bytes = from_hex(part);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

TEST(Aes128BlockTest, MatchesTheFips197Examples) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aes128_encrypt_block(array_from_hex<16>(c.plain), array_from_hex<16>(c.key)),
              array_from_hex<16>(c.cipher));
}

TEST(DeviceIdTest, KnownVectors) {
  const std::vector<std::string_view> full(kFullFieldList.begin(), kFullFieldList.end());
  struct Case {
    const char* name;
    std::vector<std::string_view> names;
    std::vector<std::uint8_t> id;
  } cases[] = {
      {"no names", {}, from_hex(kSha512OfNothing)},
      {"unknown names only", {"memory", "ID", ""}, from_hex(kSha512OfNothing)},
      {"one short field", {"platform", "nope"},
       expected({kSha512OfNothing, "5bbf96cc500b5fb17cac9757f2680dff", "7df76b0c1ab899b33e42f047b91b546f"})},
      // 22 bytes: the first block takes 6 of them, the second the last 16.
      {"between one and two blocks", {"arch", "platform", "arch", "platform"},
       expected({kSha512OfNothing, "77bf2fa4defef946815becc0ca3ba56e", "296c571e4913cea048a855601316dba2"})},
      {"full list", full,
       expected({"288d30d968973b47152c5570114dbac63735fd7538d6f038897956c321dc808f"
                 "298be71e5372a4a500c8f377660c4ba9bba433247d9eb43f4f95ed0e8c9e849e",
                 "f6c873cf05d41dd586126c439f235199", "f9c762c7dabd5e2a381b27838521e437"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_id_from_fingerprint(sample_fingerprint(), c.names, kTestKey), c.id);
  }
}

TEST(DeviceIdTest, DigestAndCipherHalvesDependOnTheirOwnFields) {
  const std::vector<std::string_view> full(kFullFieldList.begin(), kFullFieldList.end());
  const auto base = device_id_from_fingerprint(sample_fingerprint(), full, kTestKey);
  ASSERT_EQ(base.size(), 96u);
  auto other_id = sample_fingerprint();
  other_id.id = "987654321       ";
  auto other_brand = sample_fingerprint();
  other_brand.brand = "Apple M2";
  const auto with_id = device_id_from_fingerprint(other_id, full, kTestKey);
  const auto with_brand = device_id_from_fingerprint(other_brand, full, kTestKey);
  EXPECT_TRUE(std::equal(base.begin(), base.begin() + 64, with_id.begin()));
  EXPECT_FALSE(std::equal(base.begin() + 64, base.end(), with_id.begin() + 64));
  EXPECT_FALSE(std::equal(base.begin(), base.begin() + 64, with_brand.begin()));
  EXPECT_TRUE(std::equal(base.begin() + 64, base.end(), with_brand.begin() + 64));
  // The key changes only the cipher half.
  const auto other_key = device_id_from_fingerprint(sample_fingerprint(), full, Aes128Key{});
  EXPECT_TRUE(std::equal(base.begin(), base.begin() + 64, other_key.begin()));
  EXPECT_FALSE(std::equal(base.begin() + 64, base.end(), other_key.begin() + 64));
}

TEST(MacAddressTest, ValidForm) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"a4:83:e7:12:34:56", true}, {"A4:83:E7:12:34:5F", true},  {"a4-83-e7-12-34-56", false},
      {"a4:83:e7:12:34:5g", false}, {"a4:83:e7:12:34:5", false}, {"a4:83:e7:12:34:567", false},
      {"a4:83:e7:12:34:56 ", false}, {"a4:83:e7:12:3:456", false}, {"", false},
      {"a4:83:e7:12:34:56:78", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_mac(c.text), c.valid) << c.text;
}

TEST(ToolOutputTest, InterfaceOfTheDefaultRoute) {
  struct Case {
    std::string_view report;
    std::optional<std::string> interface;
  } cases[] = {
      {kRouteReport, "en0"},
      {"   route to: default\r\n  interface: en7\r\n", "en7"},
      {"interface: utun3", "utun3"},
      // The first line holding the word wins, and its last word is the name.
      {"  interface: en1 (Wi-Fi)\n  interface: en0\n", "(Wi-Fi)"},
      {"route: writing to routing socket: not in table\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(default_route_interface(c.report), c.interface) << c.report;
}

TEST(ToolOutputTest, FirstHardwareAddressOfTheNetworkSetupReport) {
  struct Case {
    std::string_view report;
    std::optional<std::string> mac;
  } cases[] = {
      {"Ethernet Address: a4:83:e7:12:34:56 (Device: en0)\n", "a4:83:e7:12:34:56"},
      {"Ethernet Address: A4:83:E7:12:34:56\n", "A4:83:E7:12:34:56"},
      {"first 00:11:22:33:44:55 then 66:77:88:99:aa:bb", "00:11:22:33:44:55"},
      {"x:a4:83:e7:12:34:56:78", "a4:83:e7:12:34:56"},
      {"Ethernet Address: (null) (Device: utun0)\n", std::nullopt},
      {"en9 is not a recognized network service.\n", std::nullopt},
      {"a4-83-e7-12-34-56", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_mac_address(c.report), c.mac) << c.report;
}

TEST(GatherFingerprintTest, HardwareAddressFromToolsOrTheFirstUsableInterface) {
  const std::vector<std::uint8_t> zero_length, all_zero(6, 0), short_address{1, 2, 3, 4};
  const std::vector<std::uint8_t> usable{0xa4, 0x83, 0xe7, 0x12, 0x34, 0x56}, later{0x02, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::optional<std::string> route;
    std::map<std::string, std::string, std::less<>> reports;
    std::vector<std::vector<std::uint8_t>> links;
    std::string addr;
  } cases[] = {
      {"tools, lower case kept", std::string(kRouteReport), {{"en0", "Ethernet Address: a4:83:e7:12:34:56\n"}}, {later},
       "a483e71234560000"},
      {"no default route", std::string("route: not in table\n"), {}, {zero_length, all_zero, short_address, usable, later},
       "A483E71234560000"},
      {"route tool missing", std::nullopt, {}, {usable}, "A483E71234560000"},
      {"route report not UTF-8", std::string("  interface: en0\xff\n"), {{"en0\xff", "a4:83:e7:12:34:56"}}, {later},
       "0200000000010000"},
      {"no address for the interface", std::string(kRouteReport), {{"en0", "Ethernet Address: (null)\n"}}, {usable},
       "A483E71234560000"},
      {"network-setup report not UTF-8", std::string(kRouteReport), {{"en0", "\xc0 a4:83:e7:12:34:56"}}, {later},
       "0200000000010000"},
      {"nothing usable", std::string(), {}, {zero_length, all_zero}, "0000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFacts facts;
    facts.route = c.route;
    facts.mac_reports = c.reports;
    facts.links = c.links;
    EXPECT_EQ(gather_fingerprint(facts, "123456789").addr, c.addr);
  }
}

TEST(GatherFingerprintTest, ProcessorFieldsAndDefaults) {
  ScriptedFacts facts;
  Fingerprint fp = gather_fingerprint(facts, "123456789");
  EXPECT_EQ(fp, (Fingerprint{"\n", "LE", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "2600", "12", "6", "0", "macos",
                             "x86_64", "123456789       ", "0000000000000000"}));

  facts.processor = FirstProcessor{"Apple M2", 999'999};  // below 1 MHz
  facts.logical.reset();
  facts.physical.reset();
  fp = gather_fingerprint(facts, "1");
  EXPECT_EQ(fp.brand, "Apple M2");
  EXPECT_EQ(fp.speed_max, "0");
  EXPECT_EQ(fp.cores, "1");
  EXPECT_EQ(fp.physical_cores, "1");

  facts.processor = FirstProcessor{"Apple M2", std::nullopt};
  EXPECT_EQ(gather_fingerprint(facts, "1").speed_max, "0");

  facts.processor.reset();
  fp = gather_fingerprint(facts, "1");
  EXPECT_EQ(fp.brand, "");
  EXPECT_EQ(fp.speed_max, "");
  EXPECT_EQ(fp.mem_total, "0");
}

TEST(GatherFingerprintTest, DeviceIdFillsSixteenBytes) {
  struct Case {
    std::string_view device_id;
    std::string id;
  } cases[] = {
      {"1234567890123456789", "1234567890123456"},
      {"42", "42              "},
      {"", "                "},
      {"1234567890123456", "1234567890123456"},
      // A character across the cut is left out whole.
      {"abcdefghijklmno\xc3\xa9z", "abcdefghijklmno "},
      {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn\xc3\xa9"},
  };
  for (const auto& c : cases) {
    ScriptedFacts facts;
    const auto id = gather_fingerprint(facts, c.device_id).id;
    EXPECT_EQ(id, c.id) << c.device_id;
    EXPECT_EQ(id.size(), 16u);
  }
}

TEST(LinuxFilesTest, CpuInfo) {
  constexpr std::string_view two_cores_four_threads =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
      "cpu MHz\t\t: 2399.998\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: Other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
      "processor\t: 2\nmodel name\t: Other\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 3\nmodel name\t: Other\nphysical id\t: 0\ncore id\t\t: 1\n\n";
  CpuInfo info = parse_cpuinfo(two_cores_four_threads);
  EXPECT_EQ(info.processors, 4u);
  EXPECT_EQ(info.first_model_name, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
  EXPECT_EQ(info.physical_cores, 2u);

  // Some machines list neither a model name nor the topology.
  info = parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n");
  EXPECT_EQ(info.processors, 2u);
  EXPECT_EQ(info.first_model_name, "");
  EXPECT_EQ(info.physical_cores, 0u);

  EXPECT_EQ(parse_cpuinfo("").processors, 0u);
}

TEST(LinuxFilesTest, DefaultRouteReport) {
  constexpr std::string_view header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    std::string report;
  } cases[] = {
      {"one default route",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "   route to: default\ndestination: default\n       mask: default\n    gateway: 192.168.1.1\n"
       "  interface: eth0\n"},
      {"lowest metric, down routes ignored",
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0101A8C0\t0002\t0\t0\t50\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "tun0\t00000000\t00000000\t0001\t0\t0\t100\t00000000\t0\t0\t0\n",
       "   route to: default\ndestination: default\n       mask: default\n    gateway: 192.168.1.1\n"
       "  interface: eth0\n"},
      {"no default route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", ""},
      {"malformed rows", "eth0\t00000000\n eth0 zz 0 0003 0 0 1 00000000 0 0 0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = route_report_from_proc_net_route(std::string(header) + c.rows);
    EXPECT_EQ(report, c.report);
  }
  EXPECT_EQ(default_route_interface(route_report_from_proc_net_route(std::string(header) + cases[0].rows)), "eth0");
}

class ProcessFingerprintTest : public qvb_test::TempHomeTest {};

TEST_F(ProcessFingerprintTest, GatheredOnceWithTheConfiguredDeviceId) {
  auto facts = std::make_shared<ScriptedFacts>();
  facts->route = std::string(kRouteReport);
  facts->mac_reports = {{"en0", "Ethernet Address: a4:83:e7:12:34:56\n"}};
  set_fingerprint_facts(facts);
  ASSERT_TRUE(config::set_id("987654321"));

  const std::vector<std::string_view> full(kFullFieldList.begin(), kFullFieldList.end());
  const auto first = compute_device_id(full);
  EXPECT_EQ(first, device_id_from_fingerprint(
                       Fingerprint{"\n", "LE", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "2600", "12", "6", "0",
                                   "macos", "x86_64", "987654321       ", "a483e71234560000"},
                       full, device_id_key()));
  // Later changes are not seen until the process starts again.
  facts->processor = FirstProcessor{"changed", 1};
  ASSERT_TRUE(config::set_id("111"));
  EXPECT_EQ(compute_device_id(full), first);
  EXPECT_EQ(compute_device_id(full), first);
  const std::vector<std::string_view> platform_only{"platform"};
  EXPECT_EQ(compute_device_id(platform_only), device_id_from_fingerprint(collect_fingerprint(), platform_only,
                                                                         device_id_key()));
  // Lists whose names join to the same text are told apart.
  const std::vector<std::string_view> split_one{"i", "darch"}, split_two{"id", "arch"};
  EXPECT_EQ(compute_device_id(split_one), device_id_from_fingerprint(collect_fingerprint(), split_one, device_id_key()));
  EXPECT_EQ(compute_device_id(split_two), device_id_from_fingerprint(collect_fingerprint(), split_two, device_id_key()));
  EXPECT_NE(compute_device_id(split_one), compute_device_id(split_two));
  EXPECT_EQ(facts->processor_reads, 1);

  // The key never reaches the log, only the fact that it is the development one.
  const std::vector<std::string> warnings{
      "qvb_common::fingerprint|warning|The device-identifier key is the development default; release builds set "
      "their own"};
  std::vector<std::string> lines;
  for (const auto& line : logs.lines())
    if (line.starts_with("qvb_common::fingerprint|")) lines.push_back(line);
  EXPECT_EQ(lines, device_id_key_is_development() ? warnings : std::vector<std::string>{});
  char key_hex[33];
  sodium_bin2hex(key_hex, sizeof key_hex, device_id_key().data(), device_id_key().size());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(key_hex), std::string::npos);
}

TEST_F(ProcessFingerprintTest, ThisMachineGivesTheSameIdentifierEveryRun) {
  const std::vector<std::string_view> full(kFullFieldList.begin(), kFullFieldList.end());
  const auto first_run = compute_device_id(full);
  const Fingerprint fingerprint = collect_fingerprint();
  // A new process: nothing in memory, the same settings files on disk.
  testing::reset_process_state();
  const auto second_run = compute_device_id(full);
  ASSERT_EQ(first_run.size(), 96u);
  EXPECT_EQ(second_run, first_run);
  EXPECT_EQ(collect_fingerprint(), fingerprint);
  EXPECT_EQ(fingerprint.id.size(), 16u);
  EXPECT_EQ(fingerprint.addr.size(), 16u);
  EXPECT_NE(fingerprint.id, std::string(16, ' '));
  EXPECT_NE(fingerprint.cores, "");
}

}  // namespace
}  // namespace qvb_common::fingerprint
