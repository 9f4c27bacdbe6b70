#include "qvb_common/config/local_prefs.h"

#include <gtest/gtest.h>

#include "qvb_common/config/servers.h"
#include "support/config_env.h"

namespace {

using namespace qvb_common::config;

class LocalPrefsTest : public qvb_test::ConfigStoreTest {
 protected:
  ino_t local_inode() const { return inode_of(kLocalSuffix); }
};

TEST_F(LocalPrefsTest, NoFileGivesDefaultsAndTheFirstStoreWritesEverySixKeys) {
  EXPECT_EQ(get_local_option("theme"), "");
  EXPECT_EQ(local_inode(), 0u) << "reading creates nothing";
  set_local_option("theme", "dark");
  const std::string text = read_file(kLocalSuffix);
  const auto at = [&](const char* key) { return text.find(key); };
  for (const char* key : {"remote_id = ", "kb_layout_type = ", "size = ", "fav = ", "[options]",
                          "[ui_ovrin]"})
    EXPECT_NE(at(key), std::string::npos) << key;
  EXPECT_LT(at("remote_id"), at("kb_layout_type"));
  EXPECT_LT(at("size"), at("fav"));
  EXPECT_LT(at("fav"), at("[options]"));
  EXPECT_LT(at("[options]"), at("[ui_ovrin]"));
  EXPECT_EQ(load_local_prefs().options, (std::map<std::string, std::string>{{"theme", "dark"}}));
}

TEST_F(LocalPrefsTest, WrongTypedFieldsFallBackOneByOne) {
  struct Case {
    const char* file;
    LocalPrefs expected;
  };
  LocalPrefs full;
  full.remote_id = "123456789";
  full.kb_layout_type = "ISO";
  full.size = {1, -2, 3, 2147483647};
  full.fav = {"1", "2"};
  full.options = {{"theme", "dark"}};
  full.ui_ovrin = {{"a", "b"}};
  auto with = [&](auto change) {
    LocalPrefs p = full;
    change(p);
    return p;
  };
  const char* tail = "fav = ['1', '2']\n[options]\ntheme = 'dark'\n[ui_ovrin]\na = 'b'\n";
  const std::string head = "remote_id = '123456789'\nkb_layout_type = 'ISO'\n";
  const std::string good_size = "size = [1, -2, 3, 2147483647]\n";
  const std::string files[] = {
      head + good_size + tail,
      head + "size = [1, 2, 3]\n" + tail,
      head + "size = [1, 2, 3, 2147483648]\n" + tail,
      head + "size = [1, 2, 3, 'x']\n" + tail,
      "remote_id = 5\nkb_layout_type = 'ISO'\n" + good_size + tail,
      head + good_size + "fav = ['1', 2]\n[options]\ntheme = 'dark'\n[ui_ovrin]\na = 'b'\n",
      head + good_size + "fav = ['1', '2']\n[options]\ntheme = 'dark'\nn = 1\n[ui_ovrin]\na = 'b'\n",
      head + good_size + "unknown = 1\n" + tail,
  };
  const LocalPrefs expected[] = {
      full,
      with([](LocalPrefs& p) { p.size = {}; }),
      with([](LocalPrefs& p) { p.size = {}; }),
      with([](LocalPrefs& p) { p.size = {}; }),
      with([](LocalPrefs& p) { p.remote_id.clear(); }),
      with([](LocalPrefs& p) { p.fav.clear(); }),
      with([](LocalPrefs& p) { p.options.clear(); }),
      full,
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i]);
    write_file(kLocalSuffix, files[i]);
    EXPECT_EQ(load_local_prefs(), expected[i]);
  }
  EXPECT_TRUE(logs.lines().empty()) << "wrong-typed fields are silent";
}

TEST_F(LocalPrefsTest, BadFileGivesDefaultsOnceLoggedAndIsReplacedAtTheFirstStore) {
  write_file(kLocalSuffix, "remote_id = 'a'\nremote_id = 'b'\n");
  EXPECT_EQ(get_local_option("theme"), "");
  EXPECT_EQ(logs.count("Failed to load config '"), 1);
  set_local_option("theme", "light");
  const auto stored = load_local_prefs();
  EXPECT_EQ(stored.remote_id, "");
  EXPECT_EQ(stored.options.at("theme"), "light");
}

TEST_F(LocalPrefsTest, RecordRoundTripsThroughItsFile) {
  LocalPrefs prefs;
  prefs.remote_id = "42";
  prefs.kb_layout_type = "ANSI";
  prefs.size = {-2147483647 - 1, 0, 7, 9};
  prefs.fav = {"a b", "c"};
  prefs.options = {{"x", ""}};
  prefs.ui_ovrin = {{"k", "v\n\"q\""}};
  store_local_prefs(prefs);
  EXPECT_EQ(load_local_prefs(), prefs);
}

TEST_F(LocalPrefsTest, LayersAndDefaults) {
  apply_custom(R"({"default-settings": {"theme": "dark", "lang": "fr"},
                   "override-settings": {"enable-check-update": ""}})");
  EXPECT_EQ(get_local_option("theme"), "dark");
  EXPECT_EQ(get_local_option("nowhere"), "");
  set_local_option("theme", "light");
  EXPECT_EQ(get_local_option("theme"), "light");
  // An empty override hides whatever is below it.
  set_local_option("enable-check-update", "Y");
  EXPECT_EQ(get_local_option("enable-check-update"), "");
  EXPECT_EQ(load_local_prefs().options.count("enable-check-update"), 0u);
}

TEST_F(LocalPrefsTest, SetterWritesOnlyWhenTheStoredMapChanges) {
  apply_custom(R"({"default-settings": {"theme": "dark"},
                   "override-settings": {"peer-sorting": "id"}})");
  set_local_option("keep-screen-on", "N");
  auto inode = local_inode();
  ASSERT_NE(inode, 0u);

  auto expect_write = [&](bool written, const char* what) {
    const auto now = local_inode();
    EXPECT_EQ(now != inode, written) << what;
    inode = now;
  };
  set_local_option("keep-screen-on", "N");
  expect_write(false, "same value");
  set_local_option("theme", "dark");
  expect_write(false, "default value with nothing stored");
  set_local_option("theme", "light");
  expect_write(true, "new value");
  set_local_option("theme", "dark");
  expect_write(true, "default value removes the stored one");
  EXPECT_EQ(load_local_prefs().options.count("theme"), 0u);
  set_local_option("peer-sorting", "name");
  expect_write(false, "overridden key");
  set_local_option("absent", "");
  expect_write(false, "empty value for a key not stored");
  set_local_option("keep-screen-on", "");
  expect_write(true, "empty value removes");
  set_local_option("lang", "default");
  expect_write(true, "lang default");
  set_local_option("lang", "default");
  expect_write(true, "lang default again");
  EXPECT_EQ(load_local_prefs().options, (std::map<std::string, std::string>{{"lang", ""}}));
}

TEST_F(LocalPrefsTest, LangDefaultHidesASuppliedDefaultLanguage) {
  apply_custom(R"({"default-settings": {"lang": "de"}})");
  EXPECT_EQ(get_local_option("lang"), "de");
  set_local_option("lang", "default");
  EXPECT_EQ(get_local_option("lang"), "");
}

TEST_F(LocalPrefsTest, LocalOptionWithDefaults) {
  set_local_option("lang", "br");
  EXPECT_EQ(get_local_option_with_defaults("lang"), "pt-br");
  set_local_option("lang", "pt");
  EXPECT_EQ(get_local_option_with_defaults("lang"), "pt-br");
  set_local_option("lang", "pt-PT");
  EXPECT_EQ(get_local_option_with_defaults("lang"), "pt-PT");

  // No server configured: the built-in public host.
  for (const char* key : {"enable-webrtc", "enable-udp-punch", "enable-ipv6-punch"})
    EXPECT_EQ(get_local_option_with_defaults(key), "") << key;
  set_local_option("enable-webrtc", "Y");
  EXPECT_EQ(get_local_option_with_defaults("enable-webrtc"), "Y");
  EXPECT_EQ(get_local_option_with_defaults("theme"), "");
}

TEST_F(LocalPrefsTest, ConnectivitySwitchesAreOffByDefaultOnAPrivateServer) {
  apply_custom(R"({"override-settings": {"custom-rendezvous-server": "10.1.2.3"}})");
  EXPECT_EQ(get_local_option_with_defaults("enable-udp-punch"), "N");
  EXPECT_EQ(get_local_option_with_defaults("enable-ipv6-punch"), "N");
  set_local_option("enable-webrtc", "Y");
  EXPECT_EQ(get_local_option_with_defaults("enable-webrtc"), "Y");
}

TEST(PublicServerHostTest, DomainAndSubdomainsInEveryAddressForm) {
  const std::string d(kPublicServerDomain);
  const std::pair<std::string, bool> cases[] = {
      {d, true},
      {"rs-ny." + d, true},
      {"a.b." + d + ":21116", true},
      {"http://" + d, true},
      {"https://rs." + d + "/", true},
      {"RS." + [&] {
         std::string up = d;
         for (auto& c : up) c = static_cast<char>(std::toupper(c));
         return up;
       }(),
       true},
      {d + ".", true},
      {"rs." + d + ".:21116", true},
      {"evil" + d, false},
      {d + ".evil.com", false},
      {"example", false},
      {"1.2.3.4", false},
      {"1.2.3.4:21116", false},
      {"", false},
      {"http://", false},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(is_public_server_host(address), expected) << address;
}

}  // namespace
