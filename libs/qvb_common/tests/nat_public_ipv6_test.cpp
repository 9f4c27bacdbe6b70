// The public IPv6 probe against fake STUN servers on ::1, with a scripted clock and local check.
#include <gtest/gtest.h>

#include "qvb_common/nat/nat_probe_settings.h"
#include "qvb_common/nat/public_ipv6.h"
#include "support/stun_fakes.h"
#include "support/test_env.h"

namespace {

namespace nat = qvb_common::nat;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

const udp::endpoint kMapped(make_address("2001:db8::77"), 5555);

class PublicIpv6Test : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    if (!qvb_test::FakeStunServer::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback";
    settings.stun_retransmit_ms = 50;
    settings.stun_give_up_ms = 3000;
    settings.stun_deadline_ms = 3000;
    settings.now = [this] { return clock; };
    settings.ipv6_source_address = [this] { return local; };
    apply();
  }
  void apply() { nat::set_nat_probe_settings(settings); }
  void use_servers(std::vector<std::string> servers) {
    settings.stun_servers = std::move(servers);
    apply();
  }
  std::optional<udp::endpoint> stored() const { return nat::public_ipv6_state().public_address; }

  nat::NatProbeSettings settings;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1000)};
  qvb_common::Result<udp::endpoint> local = udp::endpoint(make_address("::1"), 40000);
};

TEST_F(PublicIpv6Test, FirstServerToAnswerWinsAndIsNamed) {
  qvb_test::FakeStunServer silent(std::nullopt), answering(kMapped);
  use_servers({silent.address(), answering.address()});

  nat::detect_public_ipv6();

  EXPECT_EQ(stored(), udp::endpoint(kMapped.address(), 0));
  EXPECT_TRUE(logs.contains("libkestrine::common|debug|Found public IPv6 address via STUN server " +
                            answering.address() + ": [2001:db8::77]:0"));
  EXPECT_TRUE(answering.saw_software());
  EXPECT_FALSE(logs.contains("No STUN server answered"));
}

TEST_F(PublicIpv6Test, AnIpv4MappedAddressOnlyTakesItsServerOutOfTheRace) {
  qvb_test::FakeStunServer v4(udp::endpoint(make_address("203.0.113.9"), 40000)), v6(kMapped);
  use_servers({v4.address(), v6.address()});
  nat::detect_public_ipv6();
  EXPECT_EQ(stored(), udp::endpoint(kMapped.address(), 0));
}

TEST_F(PublicIpv6Test, EveryQueryFailingLogsTheLastError) {
  struct Case {
    std::vector<std::string> servers;
    std::string error;
  };
  qvb_test::FakeStunServer v4(udp::endpoint(make_address("203.0.113.9"), 40000));
  const Case cases[] = {
      {{v4.address()}, "Failed to get public IPv6 address: STUN server returned non-IPv6 address: 203.0.113.9:40000"},
      {{"127.0.0.1:3478"}, "Failed to get public IPv6 address: Failed to resolve STUN ipv6 server address: 127.0.0.1:3478"},
      {{}, "Failed to get public IPv6 address: no STUN server configured"},
  };
  for (const auto& c : cases) {
    qvb_common::testing::reset_process_state();
    logs.clear();
    use_servers(c.servers);
    nat::detect_public_ipv6();
    EXPECT_TRUE(logs.contains("libkestrine::common|error|" + c.error)) << c.error;
    EXPECT_FALSE(stored().has_value());
  }
}

TEST_F(PublicIpv6Test, NoAnswerBeforeTheDeadlineWarnsAndStoresNothing) {
  qvb_test::FakeStunServer silent(std::nullopt);
  settings.stun_deadline_ms = 150;
  use_servers({silent.address()});

  const auto started = std::chrono::steady_clock::now();
  nat::detect_public_ipv6();

  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // the client's give-up is not awaited
  EXPECT_TRUE(logs.contains("libkestrine::common|warning|No STUN server answered for IPv6 within 150ms"));
  EXPECT_FALSE(stored().has_value());
  EXPECT_GE(silent.requests(), 2);  // retransmitted
}

TEST_F(PublicIpv6Test, ProbesAreSpacedBySixtySeconds) {
  qvb_test::FakeStunServer answering(kMapped);
  use_servers({answering.address()});

  nat::detect_public_ipv6();
  ASSERT_EQ(answering.requests(), 1);
  const auto lines = logs.lines().size();

  for (auto step : {30s, -90s}) {  // too soon, and a clock that went back
    clock += step;
    nat::detect_public_ipv6();
    EXPECT_EQ(answering.requests(), 1);
    EXPECT_EQ(logs.lines().size(), lines);
  }
  clock += 120s;  // 60 s after the first probe
  nat::detect_public_ipv6();
  EXPECT_EQ(answering.requests(), 2);
  EXPECT_EQ(nat::public_ipv6_state().last_probe, clock);
}

TEST_F(PublicIpv6Test, APublicSourceAddressIsStoredAndTheStunAnswerReplacesIt) {
  local = udp::endpoint(make_address("2001:db8::5"), 41234);
  qvb_test::FakeStunServer answering(kMapped);
  use_servers({answering.address()});

  nat::detect_public_ipv6();

  EXPECT_TRUE(logs.contains("libkestrine::common|debug|Found public IPv6 address locally: [2001:db8::5]:0"));
  EXPECT_EQ(answering.requests(), 1);
  EXPECT_EQ(stored(), udp::endpoint(kMapped.address(), 0));
}

TEST_F(PublicIpv6Test, OnlyGlobalUnicastSourceAddressesCount) {
  const std::pair<std::string_view, bool> cases[] = {
      {"2001:db8::5", true}, {"3fff::1", true},     {"fc00::1", false},    {"fd12::1", false},  {"fe80::1", false},
      {"::1", false},        {"::", false},         {"ff02::1", false},    {"4000::1", false},  {"192.0.2.1", false},
      {"::ffff:192.0.2.1", false},
  };
  use_servers({});
  for (auto [address, is_public] : cases) {
    EXPECT_EQ(nat::is_public_ipv6(make_address(address)), is_public) << address;
    qvb_common::testing::reset_process_state();
    local = udp::endpoint(make_address(address), 1);
    apply();
    nat::detect_public_ipv6();
    EXPECT_EQ(stored().has_value(), is_public) << address;
  }
}

TEST_F(PublicIpv6Test, ALocalCheckFailureIsLoggedAndTheStunStepStillRuns) {
  local = qvb_common::fail(std::string("Network is unreachable"));
  qvb_test::FakeStunServer answering(kMapped);
  use_servers({answering.address()});

  nat::detect_public_ipv6();

  EXPECT_TRUE(logs.contains("libkestrine::common|warning|Failed to bind IPv6 socket: Network is unreachable"));
  EXPECT_EQ(stored(), udp::endpoint(kMapped.address(), 0));
}

TEST_F(PublicIpv6Test, RealLocalCheckReadsTheRouteSourceAddressOrFails) {
  auto loopback = nat::query_ipv6_source_address(udp::endpoint(make_address("::1"), 53));
  ASSERT_TRUE(loopback.has_value()) << loopback.error();
  EXPECT_EQ(loopback->address(), make_address("::1"));

  // A link-local destination without an interface has no route.
  settings.ipv6_source_address = nullptr;
  settings.route_probe_target = udp::endpoint(make_address("fe80::1"), 53);
  use_servers({});
  nat::detect_public_ipv6();
  EXPECT_TRUE(logs.contains("libkestrine::common|warning|Failed to bind IPv6 socket: "));
  EXPECT_FALSE(stored().has_value());
}

}  // namespace
