// Options as booleans: the key classes both ways in both kinds of build, the cached queries and the
// built-in switches, against the stand-in core.
#include <array>

#include "utils/option_helpers.h"
#include "models/flows/global_flows.h"
#include "utils/native_model.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

// How a value reads depends on the class of its key. Keys starting with "enable-", and keys
// without a class such as "some-key", are true unless the value is exactly "N", so both "" and
// "no" read as true. Keys starting with "allow-", and "stop-service", are true only for exactly
// "Y", so "", "y" and "true" all read as false.
TEST(OptionConversion, ReadsEachKeyClass) {
  struct Case {
    const char* key;
    const char* value;
    bool expected;
  };
  const std::array cases{
      Case{"enable-audio", "", true},          Case{"enable-audio", "Y", true},
      Case{"enable-audio", "N", false},        Case{"enable-audio", "no", true},
      Case{"allow-remote-restart", "", false}, Case{"allow-remote-restart", "Y", true},
      Case{"allow-remote-restart", "y", false}, Case{"allow-remote-restart", "true", false},
      Case{"stop-service", "", false},         Case{"stop-service", "Y", true},
      Case{"direct-server", "N", false},       Case{"force-always-relay", "Y", true},
      Case{"enable-webrtc", "", true},         Case{"enable-webrtc", "N", false},
      Case{"some-key", "", true},              Case{"some-key", "N", false},
      Case{"Allow-remote-restart", "", true},  // case-sensitive: not an "allow-" key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(option2bool(c.key, c.value), c.expected) << c.key << "=" << c.value;
  }
}

// An ordinary build writes empty text when the value equals what an unset key would read as:
// "enable-audio" on and "allow-remote-restart" off both become "". A custom build spells the same
// states out as "Y" and "N". The enable-webrtc, punch and unclassified keys are written as "Y" or
// "N" in both builds, although an empty value would read as true for "enable-webrtc" and
// "some-key".
TEST(OptionConversion, WritesEachKeyClassInBothBuilds) {
  struct Case {
    const char* key;
    bool value;
    const char* ordinary;
    const char* custom;
  };
  const std::array cases{
      Case{"enable-audio", true, "", "Y"},          Case{"enable-audio", false, "N", "N"},
      Case{"allow-remote-restart", true, "Y", "Y"}, Case{"allow-remote-restart", false, "", "N"},
      Case{"stop-service", false, "", "N"},         Case{"force-always-relay", true, "Y", "Y"},
      Case{"enable-webrtc", true, "Y", "Y"},        Case{"enable-webrtc", false, "N", "N"},
      Case{"enable-udp-punch", true, "Y", "Y"},     Case{"enable-ipv6-punch", false, "N", "N"},
      Case{"some-key", true, "Y", "Y"},             Case{"some-key", false, "N", "N"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bool2option(c.key, c.value, false), QLatin1String(c.ordinary)) << c.key << " " << c.value;
    EXPECT_EQ(bool2option(c.key, c.value, true), QLatin1String(c.custom)) << c.key << " " << c.value << " custom";
    // What is written reads back as what was meant.
    EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, false)), c.value) << c.key;
    EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, true)), c.value) << c.key;
  }
}

// The ordinary build has empty text for each of these defaults. In the custom build the whitelist
// default is a lone comma, a non-empty text that the whitelist queries still count as empty.
TEST(OptionConversion, CustomClientDefaults) {
  const CustomClientDefaults ordinary = CustomClientDefaults::of(false);
  for (const QString& v : {ordinary.yes, ordinary.no, ordinary.lang, ordinary.theme, ordinary.whitelist,
                           ordinary.approveMode, ordinary.accessMode}) {
    EXPECT_TRUE(v.isEmpty());
  }
  const CustomClientDefaults custom = CustomClientDefaults::of(true);
  EXPECT_EQ(QStringList({custom.yes, custom.no, custom.lang, custom.theme, custom.whitelist, custom.approveMode,
                         custom.accessMode}),
            QStringList({"Y", "N", "default", "system", ",", "password-click", "custom"}));
}

using OptionHelpersTest = UiInstanceTest;

// Both builds run through the same steps, one pass each. The custom client flag is cached by the
// helpers, so the second pass relies on started() giving an instance that does not carry the first
// pass's answer.
TEST_F(OptionHelpersTest, WritersStoreTheBuildsTextAndReadersConvertBack) {
  for (bool custom : {false, true}) {
    SCOPED_TRACE(custom ? "custom client" : "ordinary");
    ASSERT_TRUE(script(custom ? R"({"is_custom_client":{"answer":true}})" : "{}"));
    UiInstance& ui = started();
    OptionHelpers& o = ui.options();
    PlatformFFI& ffi = ui.ffi();
    EXPECT_EQ(o.isCustomClient(), custom);

    ASSERT_TRUE(await(o.mainSetBoolOption("enable-audio", true)).value);
    // The raw text is read past the helpers. A round trip alone would also succeed if the wrong
    // build's text had been stored.
    EXPECT_EQ(ffi.bind().mainGetOptionSync("enable-audio"), custom ? QStringLiteral("Y") : QString());
    EXPECT_TRUE(*await(o.mainGetBoolOption("enable-audio")).value);
    ASSERT_TRUE(await(o.mainSetBoolOption("allow-remote-restart", false)).value);
    EXPECT_EQ(ffi.bind().mainGetOptionSync("allow-remote-restart"), custom ? QStringLiteral("N") : QString());
    EXPECT_FALSE(o.mainGetBoolOptionSync("allow-remote-restart"));

    ASSERT_TRUE(await(o.mainSetLocalBoolOption("enable-confirm-closing-tabs", false)).value);
    // Local options use the same conversion. Switching an "enable-" key off gives "N" in either
    // build, so this expectation does not depend on the pass.
    EXPECT_EQ(ffi.bind().mainGetLocalOption("enable-confirm-closing-tabs"), QStringLiteral("N"));
    EXPECT_FALSE(o.mainGetLocalBoolOptionSync("enable-confirm-closing-tabs"));
    ASSERT_TRUE(await(o.mainSetLocalBoolOption("enable-confirm-closing-tabs", true)).value);
    EXPECT_TRUE(o.mainGetLocalBoolOptionSync("enable-confirm-closing-tabs"));
  }
  // Leave the shared stand-in stores as found.
  for (const char* key : {"enable-audio", "allow-remote-restart"}) {
    // Resetting goes through instance_ because the references taken inside the loop have ended.
    // Empty text puts each key back to its unset reading.
    await(instance_->ffi().bind().mainSetOption(key, QString()));
  }
  await(instance_->ffi().bind().mainSetLocalOption("enable-confirm-closing-tabs", QString()));
}

// The two cached queries follow different rules. The custom client flag keeps its first answer,
// while the app name is asked again as long as the answer is empty and is kept from the first
// non-empty one.
TEST_F(OptionHelpersTest, CustomClientFlagIsAskedOnceAppNameWhileEmpty) {
  UiInstance& ui = started();
  // An "answers" list is used up one entry per call, so the position reached shows how often the
  // core was asked. A single "answer" is given to every call.
  ASSERT_TRUE(script(R"({"is_custom_client":{"answers":[true,false]},"main_get_app_name_sync":{"answers":["","","Sample"]}})"));
  EXPECT_TRUE(ui.options().isCustomClient());
  EXPECT_TRUE(ui.options().isCustomClient());  // cached: the scripted false never asked
  EXPECT_EQ(ui.options().appName(), QString());
  EXPECT_EQ(ui.options().appName(), QString());
  EXPECT_EQ(ui.options().appName(), QStringLiteral("Sample"));
  // Another query would now return "Other", so still seeing "Sample" shows that the name came from
  // the cache.
  ASSERT_TRUE(script(R"({"main_get_app_name_sync":{"answer":"Other"}})"));
  EXPECT_EQ(ui.options().appName(), QStringLiteral("Sample"));
}

// The switches accept only a capital "Y"; "y" and "true" count as off. One instance sees a new
// script in each round and must turn to true at the end, so an earlier false may not be cached.
TEST_F(OptionHelpersTest, BuiltInSwitchesNeedExactlyY) {
  UiInstance& ui = started();
  for (const char* value : {"y", "true", "", "N"}) {
    // The value is pasted into the JSON text without escaping, so a value added here must not
    // contain a quote or a backslash.
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_buildin_option":{"answer":"%1"}})").arg(value).toUtf8()));
    EXPECT_FALSE(ui.options().isChangeIdDisabled()) << value;
    EXPECT_FALSE(ui.options().isUnlockPinDisabled()) << value;
    EXPECT_FALSE(ui.options().isChangePermanentPasswordDisabled()) << value;
  }
  ASSERT_TRUE(script(R"({"main_get_buildin_option":{"answer":"Y"}})"));
  EXPECT_TRUE(ui.options().isChangeIdDisabled());
  EXPECT_TRUE(ui.options().isUnlockPinDisabled());
  EXPECT_TRUE(ui.options().isChangePermanentPasswordDisabled());
  // The key asked is the switch's own.
  const qsizetype from = callLog().size();
  ui.options().isUnlockPinDisabled();
  EXPECT_EQ(callLog(from).last().value("args").toObject().value("key").toString(), QStringLiteral("disable-unlock-pin"));
}

TEST_F(OptionHelpersTest, WhitelistsOfNothingCountAsEmpty) {
  UiInstance& ui = started();
  struct Case {
    const char* value;
    bool notEmpty;
  };
  for (const Case& c : {Case{"", false}, Case{",", false}, Case{"10.0.0.1", true}, Case{"10.0.0.0/8,", true}}) {
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_option_sync":{"answer":"%1"}})").arg(c.value).toUtf8()));
    EXPECT_EQ(ui.options().whitelistNotEmpty(), c.notEmpty) << c.value;
    EXPECT_EQ(ui.options().idWhitelistNotEmpty(), c.notEmpty) << c.value;
  }
}

using models::unlockPinMatches;

// The typed text must equal the PIN in full: a prefix, a longer text or an added space at either
// end fails, so nothing is trimmed.
TEST(UnlockPin, ComparesWholeTexts) {
  EXPECT_TRUE(unlockPinMatches("1234", "1234"));
  EXPECT_TRUE(unlockPinMatches("pïn✓", "pïn✓"));
  for (const char* typed : {"1235", "123", "12345", "", " 1234", "1234 "}) {
    EXPECT_FALSE(unlockPinMatches(typed, "1234")) << typed;
  }
  EXPECT_FALSE(unlockPinMatches("", ""));  // no PIN never unlocks by PIN
}

}  // namespace
}  // namespace kestrine::ui::testing
