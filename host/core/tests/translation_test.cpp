// Every key the UI translates has an English text in the stand-in core, and `translate` answers it.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "standin_fixture.h"
#include "standin_translations.h"
#include "translation_keys.h"

namespace kestrine::standin::testing {
namespace {

// The walker itself, on small sources: what it takes for a key and what it leaves alone.
TEST(TranslationKeyWalker, FindsTheKeysAtEachKindOfPlaceAndNothingElse) {
  struct Case {
    const char* source;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {R"(label(tr(QStringLiteral("desk_tip")));)", {"desk_tip"}},
      {R"(x = translate(ffi, QStringLiteral("invalid_http"));)", {"invalid_http"}},
      {R"(t(u"or"); tr_("Local Computer"); fooTx(ffi, "Select Monitor");)", {"or", "Local Computer", "Select Monitor"}},
      {R"(tr(outgoing ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip"));)",
       {"outgoing_only_desk_tip", "desk_tip"}},
      // Helpers that translate given arguments, only at their key places.
      {R"(permissionCard("config_screen", CardAction::screenRecording);)", {"config_screen"}},
      {R"(dialogButton(dialogs, QStringLiteral("JumpLink"), open);)", {"JumpLink"}},
      {R"(msgBox(id, QStringLiteral("custom-nocancel"), QStringLiteral("Prompt"), QStringLiteral("Sent"), link);)",
       {"Prompt", "Sent"}},
      // Constants: defined with a tip-like name, or handed over by name.
      {R"(inline const QString kInstallDaemonTip = QStringLiteral("install_daemon_tip");)", {"install_daemon_tip"}},
      {"const QString kDocKey = QStringLiteral(\"doc_page\");\nQString f() { return tr(kDocKey); }", {"doc_page"}},
      // Tip-shaped literals in tables.
      {R"({R::mux, "Reuse one connection", "enable-port-forward-mux", false, "port-forward-mux-tip"},)",
       {"port-forward-mux-tip"}},
      {R"(rows[] = {{"Enable audio", "enable-audio"}, {QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")}};)",
       {"Enable audio", "ScrollAuto"}},
      {R"(headers = {{"Content-Type", "application/json"}, {"Control_L", 1}, {"lower", 2}};)", {}},
      // Keys around a value: the core fills "{}" with it.
      {R"(c.text = QStringLiteral("new-version-of-{") + in.appName + QStringLiteral("}-tip");)",
       {"new-version-of-{}-tip"}},
      {R"(return QLatin1Char('{') + appName + QStringLiteral("} Update");)", {"{} Update"}},
      {R"(tx(ffi, QStringLiteral("#{") + QString::number(i + 1) + QStringLiteral("} monitor"));)", {"#{} monitor"}},
      // Not keys: computed texts, option names, comments, other calls.
      {R"(tr(QStringLiteral("Failed: ") + error);)", {}},
      {R"(core.mainGetOption(QStringLiteral("access-mode")); setObjectName(QStringLiteral("desk_pane"));)", {}},
      {"// tr(\"commented_tip\")\n/* tr(\"also_commented\") */ int n = 20'000; tr(\"after\");", {"after"}},
      {R"x(const auto k = R"(tr("raw_key_tip"))"; tr(k);)x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::map<std::string, std::string> constants = constantsIn(c.source);
    std::set<std::string> found;
    for (const auto& [key, site] : translationKeysIn(c.source, "sample.cpp", constants)) found.insert(key);
    EXPECT_EQ(found, c.keys);
  }
}

TEST(TranslationKeyWalker, ReportsTheLineOfAKey) {
  const auto keys = translationKeysIn("int a;\n\n  tr(\"third_line_tip\");\n", "sample.cpp");
  ASSERT_EQ(keys.count("third_line_tip"), 1u);
  EXPECT_EQ(keys.at("third_line_tip").line, 3);
  EXPECT_EQ(keys.at("third_line_tip").file, "sample.cpp");
}

// The UI's own sources: a new key without an English text fails here, with where it is used.
TEST(TranslationCoverage, EveryKeyTheUiTranslatesHasAnEnglishText) {
  const auto keys = translationKeysUnder(KESTRINE_UI_SOURCE_DIR);
  // The walker still sees the UI: a few keys of each kind of place are among what it found.
  for (const char* known :
       {"desk_tip", "config_screen", "JumpLink", "install_daemon_tip", "doc_mac_permission", "empty_lan_tip",
        "enable-2fa-title", "confirm_clear_whitelist_tip", "new-version-of-{}-tip", "{} Update", "ScrollAuto"}) {
    EXPECT_EQ(keys.count(known), 1u) << known;
  }
  std::string missing;
  for (const auto& [key, site] : keys) {
    if (!englishText(key)) missing += "\n  \"" + key + "\" (" + site.file + ":" + std::to_string(site.line) + ")";
  }
  EXPECT_TRUE(missing.empty()) << "keys without an English text in host/core/standin_translations.cpp:" << missing;
}

TEST(StandinTranslations, TextsAreWordsNotKeysAndNameTheProduct) {
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"desk_tip", "Your desktop can be reached with this ID and password."},
      {"powered_by_me", "Powered by Kestrine"},
      {"new-version-of-{Kestrine}-tip", "A new version of Kestrine is available"},
      {"Cancel", "Cancel"},  // a key that is its own English text
      // Values in braces: worded by the key's form with "{}", the values put back in order.
      {"Downloading {Kestrine}", "Downloading Kestrine"},
      {"#{2} monitor", "Monitor #2"},
      {"rel-mouse-exit-{Cmd+G}-tip", "Press Cmd+G to leave relative mouse mode"},
      {"upgrade_kestrine_vantile_to_{1.1.10}_tip", "Upgrade the server to version 1.1.10 or later for this feature."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(englishText(c.key), std::optional<std::string>(c.text));
    EXPECT_EQ(translateKey(c.key), c.text);
  }
  // A key the table lacks reads as itself, the product's name filled in.
  for (const char* unknown : {"no-such-key", "no-{1}-such-key", "{unclosed"}) {
    EXPECT_EQ(englishText(unknown), std::nullopt) << unknown;
    EXPECT_EQ(translateKey(unknown), unknown);
  }
  EXPECT_EQ(translateKey("no-{Kestrine}-key"), "no-Kestrine-key");
}

TEST(StandinTranslations, AHelpPageKeyIsAnAddressUnderTheHelpPagesSetting) {
  const std::string link = translateKey("doc_mac_permission");
  EXPECT_TRUE(link.starts_with(KESTRINE_HELP_PAGES_URL)) << link;
  EXPECT_GT(link.size(), std::string(KESTRINE_HELP_PAGES_URL).size());
  EXPECT_TRUE(link.starts_with("https://")) << link;
}

// Through the core's `translate` call, as the UI asks it.
class StandinTranslateCall : public StandinTest {};

TEST_F(StandinTranslateCall, AnswersTheEnglishTextOrTheKeyItself) {
  const QString en = QStringLiteral("en_US");
  EXPECT_EQ(impl().translate(QStringLiteral("enable-2fa-title"), en), QStringLiteral("Two-factor authentication"));
  EXPECT_EQ(impl().translate(QStringLiteral("config_screen"), en),
            QStringLiteral("To share this screen, allow Kestrine to record the screen."));
  EXPECT_EQ(impl().translate(QStringLiteral("no-such-key"), en), QStringLiteral("no-such-key"));
  EXPECT_TRUE(impl().translate(QStringLiteral("doc_mac_permission"), en).startsWith(QStringLiteral("https://")));
}

}  // namespace
}  // namespace kestrine::standin::testing
