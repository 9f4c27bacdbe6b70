#include "qvb_common/config/option_maps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "qvb_common/config/custom_client_config.h"
#include "qvb_common/config/settings_file.h"
#include "support/test_env.h"

namespace {

using namespace qvb_common::config;
using nlohmann::json;
using ::testing::UnorderedElementsAreArray;

constexpr OptionMap kAllMaps[] = {
    OptionMap::default_settings,         OptionMap::override_settings,
    OptionMap::default_local_settings,   OptionMap::override_local_settings,
    OptionMap::default_display_settings, OptionMap::override_display_settings,
    OptionMap::buildin_settings,         OptionMap::hard_settings,
};

const char* map_name(OptionMap map) {
  switch (map) {
    case OptionMap::default_settings: return "default_settings";
    case OptionMap::override_settings: return "override_settings";
    case OptionMap::default_local_settings: return "default_local_settings";
    case OptionMap::override_local_settings: return "override_local_settings";
    case OptionMap::default_display_settings: return "default_display_settings";
    case OptionMap::override_display_settings: return "override_display_settings";
    case OptionMap::buildin_settings: return "buildin_settings";
    case OptionMap::hard_settings: return "hard_settings";
  }
  return "?";
}

template <std::size_t N>
void expect_distinct_and_non_empty(const std::array<std::string_view, N>& keys) {
  std::set<std::string_view> seen;
  for (auto key : keys) {
    EXPECT_FALSE(key.empty());
    EXPECT_TRUE(seen.insert(key).second) << "listed twice: " << key;
  }
}

TEST(OptionKeyListsTest, ListsHoldDistinctKeysInTheirOrder) {
  expect_distinct_and_non_empty(keys_display_settings);
  expect_distinct_and_non_empty(keys_local_settings);
  expect_distinct_and_non_empty(keys_settings);
  expect_distinct_and_non_empty(keys_buildin_settings);

  EXPECT_EQ(keys_display_settings.front(), "view_only");
  EXPECT_EQ(keys_display_settings.back(), "trackpad-speed");
  EXPECT_EQ(keys_local_settings[46], "show-virtual-joystick");
  EXPECT_EQ(keys_local_settings[47], kUseCoreHttpClientKey);
  EXPECT_EQ(keys_local_settings.back(), "allow-ask-for-note");
  EXPECT_EQ(keys_settings.front(), "access-mode");
  EXPECT_EQ(keys_settings.back(), "allow-webrtc-congestion-control");
  EXPECT_EQ(keys_buildin_settings.back(), "allow-command-line-settings-when-settings-disabled");
}

// Where every map stands after routing one configuration.
struct RoutingCase {
  const char* label;
  const char* config;
  std::vector<std::pair<OptionMap, OptionValues>> expected;  // maps not named stay empty
};

void PrintTo(const RoutingCase& c, std::ostream* os) { *os << c.label; }

class OptionRoutingTest : public qvb_test::TempHomeTest,
                          public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(OptionRoutingTest, SuppliedKeysLandInTheirMaps) {
  const auto& c = GetParam();
  route_custom_client_settings(json::parse(c.config));
  for (auto map : kAllMaps) {
    OptionValues expected;
    for (auto& [m, values] : c.expected)
      if (m == map) expected = values;
    EXPECT_EQ(copy_of(map), expected) << c.label << " / " << map_name(map);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routing, OptionRoutingTest,
    ::testing::Values(
        RoutingCase{"display key found by its hyphen spelling",
                    R"({"override-settings": {"view-only": "Y"}})",
                    {{OptionMap::override_display_settings, {{"view_only", "Y"}}}}},
        RoutingCase{"key in display and local list goes to display",
                    R"({"default-settings": {"touch-mode": "Y"}})",
                    {{OptionMap::default_display_settings, {{"touch-mode", "Y"}}}}},
        RoutingCase{"local, general and buildin keys",
                    R"({"default-settings": {"theme": "dark", "access-mode": "full",
                                             "hide-tray": "Y", "hideAbTagsPanel": "1"}})",
                    {{OptionMap::default_local_settings, {{"theme", "dark"}, {"hideAbTagsPanel", "1"}}},
                     {OptionMap::default_settings, {{"access-mode", "full"}}},
                     {OptionMap::buildin_settings, {{"hide-tray", "Y"}}}}},
        RoutingCase{"unlisted key goes everywhere in the set in both spellings",
                    R"({"default-settings": {"a_b-c": "1"}})",
                    {{OptionMap::default_display_settings, {{"a-b-c", "1"}, {"a_b_c", "1"}}},
                     {OptionMap::default_local_settings, {{"a-b-c", "1"}, {"a_b_c", "1"}}},
                     {OptionMap::default_settings, {{"a-b-c", "1"}, {"a_b_c", "1"}}},
                     {OptionMap::buildin_settings, {{"a-b-c", "1"}, {"a_b_c", "1"}}}}},
        RoutingCase{"underscore spelling of a listed key counts as unlisted",
                    R"({"override-settings": {"view_only": "N"}})",
                    {{OptionMap::override_display_settings, {{"view-only", "N"}, {"view_only", "N"}}},
                     {OptionMap::override_local_settings, {{"view-only", "N"}, {"view_only", "N"}}},
                     {OptionMap::override_settings, {{"view-only", "N"}, {"view_only", "N"}}},
                     {OptionMap::buildin_settings, {{"view-only", "N"}, {"view_only", "N"}}}}},
        RoutingCase{"keys match case-sensitively",
                    R"({"default-settings": {"Theme": "x"}})",
                    {{OptionMap::default_display_settings, {{"Theme", "x"}}},
                     {OptionMap::default_local_settings, {{"Theme", "x"}}},
                     {OptionMap::default_settings, {{"Theme", "x"}}},
                     {OptionMap::buildin_settings, {{"Theme", "x"}}}}},
        RoutingCase{"override replaces default in buildin",
                    R"({"default-settings": {"hide-tray": "N", "register-device": "Y"},
                        "override-settings": {"hide-tray": "Y"}})",
                    {{OptionMap::buildin_settings, {{"hide-tray", "Y"}, {"register-device", "Y"}}}}},
        RoutingCase{"later key in byte order wins within one object",
                    R"({"default-settings": {"x-y": "hyphen", "x_y": "underscore"}})",
                    {{OptionMap::default_display_settings, {{"x-y", "underscore"}, {"x_y", "underscore"}}},
                     {OptionMap::default_local_settings, {{"x-y", "underscore"}, {"x_y", "underscore"}}},
                     {OptionMap::default_settings, {{"x-y", "underscore"}, {"x_y", "underscore"}}},
                     {OptionMap::buildin_settings, {{"x-y", "underscore"}, {"x_y", "underscore"}}}}},
        RoutingCase{"values that are not texts are skipped",
                    R"({"default-settings": {"theme": 1, "lang": null, "hide-tray": true,
                                             "access-mode": ["a"], "key": "k"}})",
                    {{OptionMap::default_settings, {{"key", "k"}}}}},
        RoutingCase{"top-level texts are hard settings",
                    R"({"app-name": "Acme", "password": "p", "salt": "", "n": 5,
                        "obj": {"a": "b"}})",
                    {{OptionMap::hard_settings, {{"password", "p"}, {"salt", ""}}}}},
        RoutingCase{"settings objects of the wrong type are ignored",
                    R"({"default-settings": "theme", "override-settings": ["x"]})", {}},
        RoutingCase{"not an object", R"(["default-settings"])", {}}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

class OptionMapsTest : public qvb_test::TempHomeTest {};

TEST_F(OptionMapsTest, LookupAndHeldReadLock) {
  route_custom_client_settings(json::parse(R"({"default-settings": {"access-mode": ""}})"));
  // Presence of a key is what counts, even with the empty text.
  EXPECT_EQ(lookup(OptionMap::default_settings, "access-mode"), std::optional<std::string>(""));
  EXPECT_EQ(lookup(OptionMap::default_settings, "enable-audio"), std::nullopt);

  OptionMapReadLock override_lock(OptionMap::override_settings);
  OptionMapReadLock default_lock(OptionMap::default_settings);
  EXPECT_EQ(default_lock.find("access-mode"), std::optional<std::string>(""));
  EXPECT_TRUE(override_lock.values().empty());
  // Other readers are not held up by a read lock.
  std::optional<std::string> seen;
  std::thread([&] { seen = lookup(OptionMap::default_settings, "access-mode"); }).join();
  EXPECT_EQ(seen, std::optional<std::string>(""));
}

TEST_F(OptionMapsTest, ApplyCustomClientConfigSettlesNameAndMapsOnce) {
  EXPECT_TRUE(apply_custom_client_config(json::parse(R"({
      "app-name": "Acme Desk",
      "default-settings": {"theme": "dark"},
      "override-settings": {"access-mode": "view"},
      "password": "preset"})")));

  EXPECT_EQ(app_name(), "Acme Desk");
  EXPECT_EQ(config_file_path("2"), home() / "Library/Preferences/com.morvale.Acme-Desk/Acme Desk2.toml");
  EXPECT_EQ(lookup(OptionMap::default_local_settings, "theme"), "dark");
  EXPECT_EQ(lookup(OptionMap::override_settings, "access-mode"), "view");
  EXPECT_EQ(copy_of(OptionMap::hard_settings), (OptionValues{{"password", "preset"}}));

  // A second configuration changes nothing.
  EXPECT_FALSE(apply_custom_client_config(json::parse(R"({
      "app-name": "Other", "default-settings": {"theme": "light"}})")));
  EXPECT_EQ(app_name(), "Acme Desk");
  EXPECT_EQ(lookup(OptionMap::default_local_settings, "theme"), "dark");
}

TEST_F(OptionMapsTest, ConfigurationThatIsNotAnObjectChangesNothing) {
  EXPECT_FALSE(apply_custom_client_config(json("app-name")));
  EXPECT_EQ(app_name(), "Kestrine");
  for (auto map : kAllMaps) EXPECT_TRUE(copy_of(map).empty()) << map_name(map);
}

TEST_F(OptionMapsTest, RefusedAppNameKeepsDefaultButSettingsStillApply) {
  EXPECT_TRUE(apply_custom_client_config(json::parse(R"({
      "app-name": "../../etc", "default-settings": {"theme": "dark"}})")));
  EXPECT_EQ(app_name(), "Kestrine");
  EXPECT_EQ(logs.count("Refusing application name '../../etc'"), 1);
  EXPECT_EQ(lookup(OptionMap::default_local_settings, "theme"), "dark");
  EXPECT_EQ(config_file_path("").filename(), "Kestrine.toml");
}

TEST_F(OptionMapsTest, AppNameThatIsNotTextIsIgnored) {
  EXPECT_TRUE(apply_custom_client_config(json::parse(R"({"app-name": 7})")));
  EXPECT_EQ(app_name(), "Kestrine");
  EXPECT_TRUE(copy_of(OptionMap::hard_settings).empty());
}

}  // namespace
