#include "qvb_common/config/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "qvb_common/config/config2.h"
#include "qvb_common/config/custom_client_config.h"
#include "qvb_common/config/local_prefs.h"
#include "qvb_common/config/lock_order.h"
#include "qvb_common/config/option_maps.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/config/trust_fields.h"
#include "support/identity_env.h"

namespace {

using namespace qvb_common::config;
using nlohmann::json;

class OptionsTest : public qvb_test::SettingsFileTest {
 protected:
  OptionValues stored_on_disk() const {
    auto record = read_settings_file<Config2>(file());
    return record ? record->options : OptionValues{};
  }
  // Fills the option maps the way the start of the service does.
  void supply(const json& config) { ASSERT_TRUE(apply_custom_client_config(config)); }
  void store(OptionValues options) {
    Config2WriteLock config2;
    config2.record().options = std::move(options);
    config2.store();
  }
};

// ---- layered read -----------------------------------------------------------------------------

struct LayerCase {
  const char* label;
  std::optional<const char*> override_value;
  std::optional<const char*> stored_value;
  std::optional<const char*> default_value;
  const char* expected;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.label; }

class OptionLayerTest : public OptionsTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(OptionLayerTest, FirstLayerHoldingTheKeyWins) {
  const auto& c = GetParam();
  json config = json::object();
  if (c.default_value) config["default-settings"] = {{"enable-audio", *c.default_value}};
  if (c.override_value) config["override-settings"] = {{"enable-audio", *c.override_value}};
  supply(config);
  if (c.stored_value) store({{"enable-audio", *c.stored_value}});

  EXPECT_EQ(get_option("enable-audio"), c.expected);
  auto all = get_options();
  auto it = all.find("enable-audio");
  if (!c.override_value && !c.stored_value && !c.default_value) { EXPECT_EQ(it, all.end()); }
  else {
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->second, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, OptionLayerTest,
    ::testing::Values(LayerCase{"no layer", {}, {}, {}, ""},
                      LayerCase{"default only", {}, {}, "N", "N"},
                      LayerCase{"stored over default", {}, "Y", "N", "Y"},
                      LayerCase{"override over all", "N", "Y", "Y", "N"},
                      LayerCase{"empty override hides stored", "", "Y", {}, ""},
                      LayerCase{"empty override hides default", "", {}, "Y", ""},
                      LayerCase{"empty stored hides default", {}, "", "Y", ""},
                      LayerCase{"override only", "Y", {}, {}, "Y"}));

TEST_F(OptionsTest, LayeredReadServesLocalMapsToo) {
  supply({{"default-settings", {{"theme", "dark"}, {"lang", "en"}}},
          {"override-settings", {{"lang", "fr"}}}});
  OptionValues local_stored{{"theme", "light"}, {"lang", "de"}};
  EXPECT_EQ(get_option_layered(OptionMap::override_local_settings, local_stored,
                               OptionMap::default_local_settings, "theme"),
            "light");
  EXPECT_EQ(get_option_layered(OptionMap::override_local_settings, local_stored,
                               OptionMap::default_local_settings, "lang"),
            "fr");
  EXPECT_EQ(get_option_layered(OptionMap::override_local_settings, {},
                               OptionMap::default_local_settings, "theme"),
            "dark");
  EXPECT_EQ(get_option_layered(OptionMap::override_local_settings, {},
                               OptionMap::default_local_settings, "missing"),
            std::nullopt);
  // Local keys never reach the general layers.
  EXPECT_EQ(get_option("theme"), "");
}

TEST_F(OptionsTest, RoutedCustomClientConfigurationIsWhatOptionsResolveTo) {
  supply({{"app-name", "Kestrine"},
          {"default-settings",
           {{"enable-audio", "N"}, {"view-only", "Y"}, {"my_key", "d"}, {"whitelist", 1}}},
          {"override-settings", {{"approve-mode", "click"}, {"register-device", "N"}}},
          {"password", "preset"}});
  EXPECT_EQ(get_option("enable-audio"), "N");
  EXPECT_EQ(get_option("approve-mode"), "click");
  EXPECT_EQ(get_option("my-key"), "d");  // unlisted keys answer in both spellings
  EXPECT_EQ(get_option("my_key"), "d");
  EXPECT_EQ(get_option("view-only"), "");  // display keys are not general options
  EXPECT_EQ(get_option("whitelist"), "");  // not a text: skipped
  EXPECT_EQ(get_option("register-device"), "");
  EXPECT_TRUE(is_register_device_disabled());
  EXPECT_EQ(lookup(OptionMap::hard_settings, "password"), "preset");
  EXPECT_EQ(get_options(), (OptionValues{{"enable-audio", "N"},
                                         {"approve-mode", "click"},
                                         {"my-key", "d"},
                                         {"my_key", "d"}}));
}

// ---- writes -----------------------------------------------------------------------------------

struct SetCase {
  const char* label;
  OptionValues stored;
  const char* key;
  const char* value;
  OptionValues expected;
  bool written;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class SetOptionTest : public OptionsTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetOptionTest, StoresOnlyWhatTheOtherLayersDoNotSay) {
  const auto& c = GetParam();
  supply({{"default-settings", {{"enable-audio", "Y"}}},
          {"override-settings", {{"approve-mode", "password"}}}});
  store(c.stored);
  const auto before = inode();

  set_option(c.key, c.value);

  EXPECT_EQ(Config2ReadLock().record().options, c.expected);
  EXPECT_EQ(inode() != before, c.written);
  if (c.written) {
    EXPECT_EQ(stored_on_disk(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetOptionTest,
    ::testing::Values(
        SetCase{"new value stored", {}, "enable-audio", "N", {{"enable-audio", "N"}}, true},
        SetCase{"value replaced", {{"k", "a"}}, "k", "b", {{"k", "b"}}, true},
        SetCase{"same value writes nothing", {{"k", "a"}}, "k", "a", {{"k", "a"}}, false},
        SetCase{"default value removes stored key", {{"enable-audio", "N"}}, "enable-audio", "Y",
                {}, true},
        SetCase{"default value when not stored writes nothing", {}, "enable-audio", "Y", {},
                false},
        SetCase{"overridden key removed", {{"approve-mode", "click"}}, "approve-mode", "click", {},
                true},
        SetCase{"overridden key not stored writes nothing", {}, "approve-mode", "both", {}, false},
        SetCase{"empty value removes", {{"k", "a"}, {"j", "b"}}, "k", "", {{"j", "b"}}, true},
        SetCase{"empty value for unstored key writes nothing", {{"j", "b"}}, "k", "",
                {{"j", "b"}}, false}));

TEST_F(OptionsTest, SetOptionsDropsDefaultEqualAndOverriddenEntriesButKeepsEmptyValues) {
  supply({{"default-settings", {{"enable-audio", "Y"}, {"enable-camera", "Y"}}},
          {"override-settings", {{"approve-mode", "password"}}}});
  store({{"old", "x"}});

  set_options({{"enable-audio", "Y"}, {"enable-camera", ""}, {"approve-mode", "click"}, {"k", "v"}});
  const OptionValues expected{{"enable-camera", ""}, {"k", "v"}};
  EXPECT_EQ(Config2ReadLock().record().options, expected);
  EXPECT_EQ(stored_on_disk(), expected);
  EXPECT_EQ(get_option("enable-camera"), "");

  const auto before = inode();
  set_options({{"enable-camera", ""}, {"k", "v"}, {"enable-audio", "Y"}});
  EXPECT_EQ(inode(), before);
}

TEST_F(OptionsTest, SetOptionKeepsTheGrantsThatTheTrustOperationsWrote) {
  ASSERT_TRUE(set_disk_trusted_devices_v2("00grants").has_value());
  set_option("k", "v");
  auto record = read_settings_file<Config2>(file());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->options, (OptionValues{{"k", "v"}}));
  EXPECT_EQ(record->trusted_devices_v2, TomlValue("00grants"));
}

// ---- booleans and built-in switches -----------------------------------------------------------

struct SwitchCase {
  const char* key;
  const char* value;
  bool register_disabled;
  bool password_change_disabled;
  bool unlock_pin_disabled;
};

class BuildinSwitchTest : public OptionsTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BuildinSwitchTest, SwitchesReadExactTexts) {
  const auto& c = GetParam();
  supply({{"override-settings", {{c.key, c.value}}}});
  EXPECT_EQ(is_register_device_disabled(), c.register_disabled);
  EXPECT_EQ(is_disable_change_permanent_password(), c.password_change_disabled);
  EXPECT_EQ(is_disable_unlock_pin(), c.unlock_pin_disabled);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BuildinSwitchTest,
    ::testing::Values(SwitchCase{"register-device", "N", true, false, false},
                      SwitchCase{"register-device", "n", false, false, false},
                      SwitchCase{"register-device", "Y", false, false, false},
                      SwitchCase{"disable-change-permanent-password", "Y", false, true, false},
                      SwitchCase{"disable-change-permanent-password", "yes", false, false, false},
                      SwitchCase{"disable-unlock-pin", "Y", false, false, true},
                      SwitchCase{"unrelated", "Y", false, false, false}));

// ---- concurrency ------------------------------------------------------------------------------

TEST_F(OptionsTest, ManyThreadsReadAndWriteWithoutDeadlockOrTornRecords) {
  supply({{"default-settings", {{"enable-audio", "Y"}}},
          {"override-settings", {{"approve-mode", "click"}}}});
  constexpr int kThreads = 12;
  constexpr int kRounds = 40;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "key-" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        switch (t % 4) {
          case 0:
            // The two options of a pair are always written together.
            set_options({{"pair-a", std::to_string(i)}, {"pair-b", std::to_string(i)}});
            break;
          case 1: {
            auto all = get_options();
            if (all.count("pair-a") && all["pair-a"] != all["pair-b"]) ++torn;
            if (all["approve-mode"] != "click" || all["enable-audio"] != "Y") ++torn;
            break;
          }
          case 2:
            set_option(own, std::to_string(i));
            if (get_option("approve-mode") != "click") ++torn;
            break;
          case 3:
            if (i % 8 == 0) (void)set_disk_trusted_devices_v2("00g" + std::to_string(i));
            else (void)read_disk_trusted_devices_v2();
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  auto disk = read_settings_file<Config2>(file());
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->options.at("pair-a"), disk->options.at("pair-b"));
  EXPECT_TRUE(disk->trusted_devices_v2.has_value());
}

// ---- lock order ------------------------------------------------------------------------------

#ifndef NDEBUG
// Records the lock-order violations of the test instead of aborting.
class LockOrderTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    violations().clear();
    previous_ = detail::set_lock_order_violation_handler(
        [](detail::LockRank held, detail::LockRank taken) { violations().push_back({held, taken}); });
  }
  void TearDown() override {
    detail::set_lock_order_violation_handler(previous_);
    OptionsTest::TearDown();
  }
  static std::vector<std::pair<detail::LockRank, detail::LockRank>>& violations() {
    static std::vector<std::pair<detail::LockRank, detail::LockRank>> seen;
    return seen;
  }

 private:
  detail::LockOrderViolationHandler previous_ = nullptr;
};

TEST_F(LockOrderTest, EveryAccessorTakesTheStoreLocksInOneOrder) {
  supply(json{{"default-settings", {{"proxy-url", "http://def:1"}, {"k", "d"}}}});
  EXPECT_EQ(get_socks(), (Socks5Server{"http://def:1", "", ""}));
  ASSERT_TRUE(set_socks(Socks5Server{"http://stored:2", "u", "p"}));
  EXPECT_EQ(get_socks(), (Socks5Server{"http://stored:2", "u", "p"}));
  set_option("k", "stored");
  EXPECT_EQ(get_option("k"), "stored");
  EXPECT_EQ(get_options().at("k"), "stored");
  set_local_option("local-k", "v");
  EXPECT_EQ(get_local_option("local-k"), "v");
  route_custom_client_settings(json{{"override-settings", {{"proxy-url", "http://over:3"}, {"k", "o"}}}});
  EXPECT_EQ(get_socks(), (Socks5Server{"http://over:3", "", ""}));
  EXPECT_EQ(get_option("k"), "o");
  EXPECT_TRUE(violations().empty());
}

TEST_F(LockOrderTest, AnOptionMapLockHeldWhileTakingConfig2IsReported) {
  {
    OptionMapReadLock override_lock(OptionMap::override_settings);
    Config2ReadLock config2;
  }
  {
    OptionMapReadLock default_lock(OptionMap::default_settings);
    OptionMapReadLock override_lock(OptionMap::override_settings);
  }
  {
    Config2ReadLock config2;
    OptionMapReadLock override_lock(OptionMap::override_settings);
  }
  using detail::LockRank;
  EXPECT_EQ(violations(), (std::vector<std::pair<LockRank, LockRank>>{
                              {LockRank::override_map, LockRank::config2},
                              {LockRank::other_map, LockRank::override_map}}));
}
#endif

}  // namespace
