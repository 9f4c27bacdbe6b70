#include "qvb_common/config/servers.h"

#include <gtest/gtest.h>

#include "qvb_common/config/options.h"
#include "qvb_common/config/settings_file.h"
#include "support/config_env.h"

namespace {

using namespace qvb_common::config;

class ServersTest : public qvb_test::ConfigStoreTest {
 protected:
  ino_t settings_inode() const { return inode_of(kConfig2Suffix); }

  void set_stored(auto change) {
    Config2WriteLock config2;
    change(config2.record());
    config2.store();
  }
};

TEST_F(ServersTest, ServerChoiceAddsTheDefaultPortOnlyWithoutAnyColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"rs.example.org", "rs.example.org:21116"},
      {"rs.example.org:30000", "rs.example.org:30000"},
      {"10.0.0.1", "10.0.0.1:21116"},
      {"fe80::1", "fe80::1"},
      {"[fe80::1]:5", "[fe80::1]:5"},
  };
  for (const auto& [configured, expected] : cases) {
    set_primary_server_override(configured);
    EXPECT_EQ(get_rendezvous_server(), expected);
  }
  set_primary_server_override("");
  EXPECT_EQ(get_rendezvous_server(), std::string(kDefaultRendezvousHost) + ":21116");
}

TEST_F(ServersTest, ServerSourcesInOrder) {
  set_stored([](Config2& c) { c.rendezvous_server = "stored.example:1"; });
  EXPECT_EQ(get_rendezvous_server(), "stored.example:1");
  set_secondary_server_override("second.example");
  EXPECT_EQ(get_rendezvous_server(), "second.example:21116");
  set_option("custom-rendezvous-server", "custom.example");
  EXPECT_EQ(get_rendezvous_server(), "custom.example:21116");
  EXPECT_EQ(get_rendezvous_servers(), std::vector<std::string>{"custom.example"});
  set_primary_server_override("first.example");
  EXPECT_EQ(get_rendezvous_server(), "first.example:21116");
  EXPECT_EQ(get_rendezvous_servers(), std::vector<std::string>{"first.example"});
}

TEST_F(ServersTest, CandidateListFromOptionsOnlyAboveTheSerialFloor) {
  set_option("rendezvous-servers", "a.example, b.example,nodot,,c.example:7");
  const std::vector<std::string> builtin{std::string(kDefaultRendezvousHost)};
  set_stored([](Config2& c) { c.serial = 3; });
  EXPECT_EQ(get_rendezvous_servers(), builtin);
  set_stored([](Config2& c) { c.serial = 4; });
  EXPECT_EQ(get_rendezvous_servers(),
            (std::vector<std::string>{"a.example", " b.example", "c.example:7"}));
  set_option("rendezvous-servers", "nodot,,x");
  EXPECT_EQ(get_rendezvous_servers(), builtin);
}

TEST_F(ServersTest, SerialFloor) {
  const std::pair<int, int> cases[] = {{-5, 3}, {0, 3}, {3, 3}, {4, 4}, {7, 7}};
  for (const auto& [stored, expected] : cases) {
    set_stored([&](Config2& c) { c.serial = stored; });
    EXPECT_EQ(get_serial(), expected) << stored;
  }
}

TEST_F(ServersTest, FastestPositiveLatencyBecomesTheStoredServerOnce) {
  update_rendezvous_latency("a.example", -1);
  update_rendezvous_latency("b.example", 0);
  EXPECT_EQ(Config2ReadLock().record().rendezvous_server, "");
  EXPECT_EQ(settings_inode(), 0u) << "nothing qualifies, nothing is written";

  update_rendezvous_latency("c.example", 900);
  EXPECT_EQ(Config2ReadLock().record().rendezvous_server, "c.example");
  const auto inode = settings_inode();
  update_rendezvous_latency("c.example", 800);
  update_rendezvous_latency("d.example", 1000);
  EXPECT_EQ(settings_inode(), inode) << "the same fastest server is not stored again";

  update_rendezvous_latency("e.example", 10);
  EXPECT_EQ(Config2ReadLock().record().rendezvous_server, "e.example");
  EXPECT_EQ(max_rendezvous_latency(), 1000);
  reset_rendezvous_latencies();
  EXPECT_FALSE(max_rendezvous_latency());
  EXPECT_EQ(Config2ReadLock().record().rendezvous_server, "e.example") << "the stored server outlives the table";
}

TEST_F(ServersTest, NatTypeIsStoredOnlyWhenItChanges) {
  EXPECT_EQ(get_nat_type(), 0);
  set_nat_type(2);
  EXPECT_EQ(get_nat_type(), 2);
  const auto inode = settings_inode();
  ASSERT_NE(inode, 0u);
  set_nat_type(2);
  EXPECT_EQ(settings_inode(), inode);
  restart_process();
  EXPECT_EQ(get_nat_type(), 2);
}

TEST_F(ServersTest, ProxySettingsFromAnOptionMap) {
  EXPECT_FALSE(socks_from_options({{"proxy-username", "u"}, {"proxy-password", "p"}}));
  EXPECT_EQ(socks_from_options({{"proxy-url", ""}}), (Socks5Server{"", "", ""}));
  EXPECT_EQ(socks_from_options({{"proxy-url", "socks5://h:1"}, {"proxy-password", "p"}}),
            (Socks5Server{"socks5://h:1", "", "p"}));
}

TEST_F(ServersTest, ProxySettingsRoundTripWithThePasswordSealedOnDisk) {
  const Socks5Server socks{"http://proxy.example:3128", "alice", "pr0xy-secret"};
  ASSERT_TRUE(set_socks(socks));
  EXPECT_EQ(get_socks(), socks);
  const std::string file = read_file(kConfig2Suffix);
  EXPECT_EQ(file.find("pr0xy-secret"), std::string::npos);
  auto on_disk = read_settings_file<Config2>(settings_file(kConfig2Suffix));
  ASSERT_TRUE(on_disk && on_disk->socks);
  EXPECT_EQ(qvb_test::open_under(qvb_test::kMachineId, on_disk->socks->password), "pr0xy-secret");

  const auto inode = settings_inode();
  ASSERT_TRUE(set_socks(socks));
  EXPECT_EQ(settings_inode(), inode) << "equal settings write nothing";
  restart_process();
  EXPECT_EQ(get_socks(), socks);

  ASSERT_TRUE(set_socks(std::nullopt));
  EXPECT_FALSE(get_socks());
  EXPECT_NE(settings_inode(), inode);
  EXPECT_EQ(read_file(kConfig2Suffix).find("socks"), std::string::npos);
}

TEST_F(ServersTest, OverriddenProxyWinsAndCannotBeChanged) {
  set_socks(Socks5Server{"http://mine:1", "", ""});
  restart_process();
  apply_custom(R"({"override-settings": {"proxy-url": "socks5://fixed:1080",
                                         "proxy-username": "corp"}})");
  EXPECT_EQ(get_socks(), (Socks5Server{"socks5://fixed:1080", "corp", ""}));
  const auto inode = settings_inode();
  ASSERT_TRUE(set_socks(Socks5Server{"http://other:2", "", ""}));
  ASSERT_TRUE(set_socks(std::nullopt));
  EXPECT_EQ(settings_inode(), inode);
  EXPECT_EQ(Config2ReadLock().record().socks, (Socks5Server{"http://mine:1", "", ""}));
}

TEST_F(ServersTest, ProxyEqualToTheDefaultsIsNotStored) {
  apply_custom(R"({"default-settings": {"proxy-url": "http://def:8080", "proxy-username": "d",
                                        "proxy-password": "dp"}})");
  EXPECT_EQ(get_socks(), (Socks5Server{"http://def:8080", "d", "dp"}));
  ASSERT_TRUE(set_socks(Socks5Server{"http://def:8080", "d", "dp"}));
  EXPECT_EQ(settings_inode(), 0u);
  EXPECT_EQ(get_socks(), (Socks5Server{"http://def:8080", "d", "dp"}));
  ASSERT_TRUE(set_socks(Socks5Server{"http://def:8080", "d", "other"}));
  EXPECT_EQ(get_socks(), (Socks5Server{"http://def:8080", "d", "other"}));
  EXPECT_NE(settings_inode(), 0u);
}

TEST_F(ServersTest, OverlongProxyPasswordIsRefusedAndTheStoredSettingsStay) {
  const Socks5Server kept{"http://p:1", "u", "short"};
  ASSERT_TRUE(set_socks(kept));
  const auto inode = settings_inode();
  auto refused = set_socks(Socks5Server{"http://p:1", "u", std::string(129, 'x')});
  EXPECT_FALSE(refused);
  EXPECT_EQ(get_socks(), kept);
  EXPECT_EQ(settings_inode(), inode);
  EXPECT_FALSE(logs.contains(std::string(129, 'x')));
}

}  // namespace
