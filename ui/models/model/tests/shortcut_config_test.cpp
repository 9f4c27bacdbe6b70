// The stored shortcut configuration as text: reading, the bindings kept and dropped, key names and
// labels, the catalogue and what this platform offers and seeds, and the page's rewrites.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

#include "models/model/shortcut_config.h"
#include "models/model/shortcut_model.h"

namespace kestrine::ui::model::testing {
namespace {

QStringList actionsOf(const QList<ShortcutBinding>& bindings) {
  QStringList out;
  for (const auto& b : bindings) out << b.action;
  return out;
}

TEST(ShortcutConfigParse, OnlyJsonTrueTurnsFlagsOnAndUnreadableTextIsEmpty) {
  struct Row {
    const char* what;
    const char* text;
    bool enabled, passThrough;
    QStringList actions;
  };
  const Row rows[] = {
      {"nothing stored", "", false, false, {}},
      {"not JSON", "{enabled", false, false, {}},
      {"not an object", "[true]", false, false, {}},
      {"both on", R"({"enabled":true,"pass_through":true})", true, true, {}},
      {"text true is off", R"({"enabled":"true","pass_through":"true"})", false, false, {}},
      {"number 1 and null are off", R"({"enabled":1,"pass_through":null})", false, false, {}},
      {"bindings in stored order",
       R"({"enabled":true,"bindings":[{"action":"b","mods":["alt"],"key":"k"},{"action":"a","mods":["shift"],"key":"j"}]})",
       true, false, {"b", "a"}},
      {"bindings not a list", R"({"enabled":true,"bindings":{"action":"a"}})", true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ShortcutConfig c = ShortcutConfig::parse(QString::fromUtf8(row.text));
    EXPECT_EQ(c.enabled, row.enabled);
    EXPECT_EQ(c.passThrough, row.passThrough);
    EXPECT_EQ(actionsOf(c.bindings), row.actions);
  }
}

TEST(ShortcutConfigParse, InvalidBindingsAreSkippedAndEmptyModsStay) {
  const QString bindings = QStringLiteral(R"([
    {"action":"ok","mods":["primary","shift"],"key":"k"},
    {"action":"bad_mod","mods":["super"],"key":"k"},
    {"action":"numeric_key","mods":["alt"],"key":5},
    {"action":"mods_not_list","mods":"alt","key":"k"},
    {"action":"mod_not_text","mods":[1],"key":"k"},
    {"mods":["alt"],"key":"k"},
    {"action":7,"mods":["alt"],"key":"k"},
    "not an object",
    {"action":"empty_mods","mods":[],"key":"k"},
    {"action":"extra_member","mods":["ctrl","ctrl"],"key":"f5","note":"kept"}
  ])");
  const QList<ShortcutBinding> valid = ShortcutConfig::parse(QStringLiteral(R"({"bindings":%1})").arg(bindings)).bindings;
  EXPECT_EQ(actionsOf(valid), (QStringList{"ok", "empty_mods", "extra_member"}));
  EXPECT_EQ(valid[0], (ShortcutBinding{"ok", {"primary", "shift"}, "k"}));
  EXPECT_EQ(valid[2].mods, (QStringList{"ctrl", "ctrl"}));
  EXPECT_TRUE(ShortcutConfig::parse(QStringLiteral(R"({"bindings":{}})")).bindings.isEmpty());
}

TEST(ShortcutConfigParse, ModifiersAreCanonicalAndCompareAsSets) {
  EXPECT_EQ(canonicalShortcutModsForSave({"shift", "alt", "primary", "ctrl", "super"}),
            (QStringList{"primary", "ctrl", "alt", "shift"}));
  EXPECT_EQ(shortcutModSetFrom({"shift", "primary", "shift"}), shortcutModSetFrom({"primary", "shift"}));
  EXPECT_NE(shortcutModSetFrom({"shift"}), shortcutModSetFrom({"shift", "alt"}));
}

TEST(ShortcutKeyNames, SixtyThreeUsagesOnTheKeyboardPageHaveSixtyTwoNames) {
  QSet<QString> names;
  int usages = 0;
  for (uint32_t u = 0; u <= 0xFF; ++u) {
    if (const auto n = physicalKeyName(0x70000u | u)) {
      ++usages;
      names << *n;
    }
  }
  EXPECT_EQ(usages, 63);
  EXPECT_EQ(names.size(), 62);
  struct Row {
    uint32_t usage;
    std::optional<QString> name;
  };
  const Row rows[] = {
      {0x70004, "a"},         {0x7001D, "z"},          {0x7001E, "digit1"},    {0x70026, "digit9"},
      {0x70027, "digit0"},    {0x70028, "enter"},      {0x70058, "enter"},     {0x7002A, "backspace"},
      {0x7002B, "tab"},       {0x7002C, "space"},      {0x7003A, "f1"},        {0x70045, "f12"},
      {0x70049, "insert"},    {0x7004A, "home"},       {0x7004B, "page_up"},   {0x7004C, "delete"},
      {0x7004D, "end"},       {0x7004E, "page_down"},  {0x7004F, "arrow_right"}, {0x70050, "arrow_left"},
      {0x70051, "arrow_down"}, {0x70052, "arrow_up"},  {0x70029, std::nullopt},  // Escape
      {0x7002D, std::nullopt},  // minus
      {0x70039, std::nullopt},  // Caps Lock
      {0x70068, std::nullopt},  // F13
      {0x7005F, std::nullopt},  // keypad 7
      {0x700E0, std::nullopt},  // Control itself
      {0x700E3, std::nullopt},  // Command itself
      {0xC00CD, std::nullopt},  // a media key on the consumer page
      {0x00004, std::nullopt},  // the usage of "a" without its page
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.usage);
    EXPECT_EQ(physicalKeyName(row.usage), row.name);
  }
}

TEST(ShortcutDisplayText, LabelsInCanonicalOrderJoinedWithPlus) {
  struct Row {
    const char* what;
    const char* stored;
    const char* action;
    bool requireEnabled;
    std::optional<QString> shown;
  };
  const char* bound = R"({"enabled":true,"bindings":[{"action":"x","mods":["shift","primary"],"key":"digit1"},
      {"action":"y","mods":["alt","ctrl"],"key":"arrow_left"},{"action":"z","mods":["ctrl"],"key":"page_down"},
      {"action":"x","mods":["alt"],"key":"f5"},{"action":"k","mods":["primary"],"key":"k"}]})";
  const char* off = R"({"enabled":false,"bindings":[{"action":"x","mods":["shift","primary"],"key":"digit1"}]})";
  const char* passed = R"({"enabled":true,"pass_through":true,"bindings":[{"action":"x","mods":["primary"],"key":"delete"}]})";
  const Row rows[] = {
      {"Cmd before Shift, digit bare", bound, "x", true, "Cmd+Shift+1"},
      {"Control before Option", bound, "y", true, "Control+Option+Left"},
      {"named key label", bound, "z", true, "Control+PgDn"},
      {"letter upper case", bound, "k", true, "Cmd+K"},
      {"unbound action", bound, "w", true, std::nullopt},
      {"off hides it", off, "x", true, std::nullopt},
      {"off shows it on the page", off, "x", false, "Cmd+Shift+1"},
      {"pass-through hides it", passed, "x", true, std::nullopt},
      {"pass-through shows it on the page", passed, "x", false, "Cmd+Del"},
      {"nothing stored", "", "x", false, std::nullopt},
      {"not an object", "[]", "x", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(formatShortcutFor(QString::fromUtf8(row.stored), QString::fromLatin1(row.action), row.requireEnabled),
              row.shown);
  }
  const std::pair<const char*, const char*> labels[] = {
      {"delete", "Del"}, {"backspace", "Backspace"}, {"enter", "Enter"}, {"tab", "Tab"},     {"space", "Space"},
      {"arrow_right", "Right"}, {"arrow_up", "Up"},  {"arrow_down", "Down"}, {"home", "Home"}, {"end", "End"},
      {"page_up", "PgUp"},  {"insert", "Ins"},       {"digit0", "0"},      {"f12", "F12"},     {"q", "Q"}};
  for (const auto& [name, label] : labels) EXPECT_EQ(shortcutKeyLabel(QString::fromLatin1(name)), QLatin1String(label));
}

TEST(ShortcutCatalogue, SixGroupsOfFiftyFiveActionsAndTheDesktopHidesOnlyResetCanvas) {
  const auto& groups = kKeyboardShortcutActionGroups();
  QStringList titles;
  for (const auto& g : groups) titles << g.title;
  EXPECT_EQ(titles, (QStringList{"Monitor", "Control Actions", "Display", "Keyboard", "Chat", "Other"}));
  const auto all = allActionEntries(groups);
  QSet<QString> ids;
  for (const auto& e : all) ids << e.id;
  EXPECT_EQ(all.size(), 55);
  EXPECT_EQ(ids.size(), 55);
  // Display: four subgroups, ten plain entries, then the privacy subgroup.
  const auto& display = groups[2].children;
  ASSERT_EQ(display.size(), 15);
  for (int i : {0, 1, 2, 3, 14}) EXPECT_TRUE(std::holds_alternative<KeyboardShortcutActionSubgroup>(display[i])) << i;
  EXPECT_EQ(std::get<KeyboardShortcutActionSubgroup>(display[14]).title, QLatin1String("Privacy mode"));
  EXPECT_EQ(all.first().id, QLatin1String("switch_display_next"));
  EXPECT_EQ(all.last().id, QLatin1String("switch_tab_prev"));

  const auto offered = allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities()));
  QStringList offeredIds;
  for (const auto& e : offered) offeredIds << e.id;
  EXPECT_EQ(offered.size(), 54);
  EXPECT_FALSE(offeredIds.contains(QStringLiteral("reset_canvas")));
  EXPECT_TRUE(offeredIds.contains(QStringLiteral("send_ctrl_alt_del")));

  // A platform that cannot do a subgroup's only entry drops the subgroup, and an empty group.
  ShortcutPlatformCapabilities caps;
  caps.unsupportedActionIds = {"plug_out_all_virtual_displays", "toggle_chat", "toggle_voice_call"};
  const auto reduced = filterKeyboardShortcutActionGroupsForPlatform(caps);
  titles.clear();
  for (const auto& g : reduced) titles << g.title;
  EXPECT_EQ(titles, (QStringList{"Monitor", "Control Actions", "Display", "Keyboard", "Other"}));
  EXPECT_EQ(reduced[2].children.size(), 14);
}

TEST(ShortcutCatalogue, SessionAndToolbarActionsTogetherAreTheCatalogue) {
  QStringList toolbar;
  QList<int> sizes;
  for (const auto& g : toolbarShortcutGroups()) {
    toolbar << g.ids;
    sizes << static_cast<int>(g.ids.size());
  }
  EXPECT_EQ(sizes, (QList<int>{9, 2, 4, 6, 3, 3, 6}));
  QSet<QString> catalogue;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups())) catalogue << e.id;
  const QSet<QString> toolbarSet(toolbar.begin(), toolbar.end());
  EXPECT_EQ(toolbarSet.size(), 33);
  EXPECT_TRUE(catalogue.contains(toolbarSet));
  EXPECT_EQ((catalogue - toolbarSet).size(), 22);
}

TEST(ShortcutConfigPlatform, ActiveConfigurationDropsHiddenActionsButKeepsUnknownOnes) {
  const ShortcutConfig full = ShortcutConfig::parse(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[
      {"action":"reset_canvas","mods":["alt"],"key":"r"},{"action":"lock_screen","mods":["alt"],"key":"l"},
      {"action":"send_ctrl_alt_del","mods":["alt"],"key":"delete"}]})"));
  const ShortcutConfig active = full.forPlatform(ShortcutModel::currentPlatformCapabilities());
  EXPECT_EQ(actionsOf(full.bindings), (QStringList{"reset_canvas", "lock_screen", "send_ctrl_alt_del"}));
  EXPECT_EQ(actionsOf(active.bindings), (QStringList{"lock_screen", "send_ctrl_alt_del"}));
  EXPECT_TRUE(active.enabled);
  EXPECT_TRUE(active.passThrough);
}

TEST(ShortcutConfigPlatform, DefaultsLeaveOutControlAltDelAndResetCanvas) {
  const QString defaults = QStringLiteral(R"([{"action":"send_ctrl_alt_del","mods":["ctrl","alt"],"key":"delete"},
      {"action":"toggle_fullscreen","mods":["primary"],"key":"f"},{"action":"reset_canvas","mods":["alt"],"key":"r"},
      {"action":"broken","mods":["hyper"],"key":"b"},{"action":"close_tab","mods":["primary"],"key":"w"}])");
  EXPECT_EQ(filterDefaultBindingsForPlatform(defaults, ShortcutModel::currentPlatformCapabilities()),
            QStringLiteral(R"([{"action":"toggle_fullscreen","mods":["primary"],"key":"f"},)"
                           R"({"action":"close_tab","mods":["primary"],"key":"w"}])"));
  EXPECT_THROW(filterDefaultBindingsForPlatform(QStringLiteral(R"({"bindings":[]})"), {}), std::runtime_error);
  EXPECT_THROW(filterDefaultBindingsForPlatform(QStringLiteral("not json"), {}), std::runtime_error);
}

TEST(ShortcutConfigRewrite, SeedingHappensOnlyForAnObjectWithoutBindings) {
  const ShortcutPlatformCapabilities caps;
  const QString defaults = QStringLiteral(R"([{"action":"toggle_fullscreen","mods":["primary"],"key":"f"},
      {"action":"reset_canvas","mods":["alt"],"key":"r"}])");
  struct Row {
    const char* what;
    const char* stored;
    bool enable;
    const char* expected;
  };
  const Row rows[] = {
      {"first enabling seeds", "", true,
       R"({"enabled":true,"bindings":[{"action":"toggle_fullscreen","mods":["primary"],"key":"f"}]})"},
      {"unreadable text starts over", "oops", true,
       R"({"enabled":true,"bindings":[{"action":"toggle_fullscreen","mods":["primary"],"key":"f"}]})"},
      {"an empty list is the user's", R"({"enabled":false,"bindings":[]})", true, R"({"enabled":true,"bindings":[]})"},
      {"disabling never seeds", R"({"pass_through":true})", false, R"({"pass_through":true,"enabled":false})"},
      {"disabling sanitises and keeps unknown members",
       R"({"x":1,"enabled":true,"bindings":[{"key":"k","action":"a","mods":["alt"],"n":2},{"action":"b","mods":["meta"],"key":"k"}]})",
       false, R"({"x":1,"enabled":false,"bindings":[{"key":"k","action":"a","mods":["alt"],"n":2}]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(shortcut_json::withEnabled(QString::fromUtf8(row.stored), row.enable, defaults, caps),
              QString::fromUtf8(row.expected));
  }
  EXPECT_THROW(shortcut_json::withEnabled(QString(), true, QStringLiteral("{}"), caps), std::runtime_error);
  // Defaults that are not a list do not matter when nothing is seeded.
  EXPECT_EQ(shortcut_json::withEnabled(QStringLiteral(R"({"bindings":[]})"), true, QStringLiteral("{}"), caps),
            QStringLiteral(R"({"bindings":[],"enabled":true})"));
  EXPECT_EQ(shortcut_json::withPassThrough(QStringLiteral(R"({"enabled":true,"bindings":[{"action":"a"}]})"), true),
            QStringLiteral(R"({"enabled":true,"bindings":[{"action":"a"}],"pass_through":true})"));
}

TEST(ShortcutConfigRewrite, SettingABindingRemovesTheActionsOwnAndTheClearedOnesThenAppends) {
  const ShortcutBinding cmdShiftK{"edit", {"primary", "shift"}, "k"};
  struct Row {
    const char* what;
    const char* stored;
    std::optional<ShortcutBinding> binding;
    std::optional<QString> clear;
    const char* expected;
  };
  const Row rows[] = {
      {"replaces the old binding at the end",
       R"({"enabled":true,"bindings":[{"action":"edit","mods":["ctrl"],"key":"k"},{"action":"other","mods":["alt"],"key":"o"}]})",
       cmdShiftK, std::nullopt,
       R"({"enabled":true,"bindings":[{"action":"other","mods":["alt"],"key":"o"},{"action":"edit","mods":["primary","shift"],"key":"k"}]})"},
      {"replace clears every binding of the other action",
       R"({"enabled":true,"bindings":[{"action":"other","mods":["primary","shift"],"key":"k"},{"action":"other","mods":["alt"],"key":"x"},{"action":"third","mods":["alt"],"key":"t"}]})",
       cmdShiftK, QStringLiteral("other"),
       R"({"enabled":true,"bindings":[{"action":"third","mods":["alt"],"key":"t"},{"action":"edit","mods":["primary","shift"],"key":"k"}]})"},
      {"clearing removes duplicates too and drops invalid elements",
       R"({"pass_through":true,"enabled":true,"bindings":[{"action":"edit","mods":["alt"],"key":"a"},7,{"action":"edit","mods":["alt"],"key":"b"}]})",
       std::nullopt, std::nullopt, R"({"pass_through":true,"enabled":true,"bindings":[]})"},
      {"unreadable text becomes a new object with the one binding", "[1,2]", cmdShiftK, std::nullopt,
       R"({"enabled":false,"bindings":[{"action":"edit","mods":["primary","shift"],"key":"k"}]})"},
      {"null members are filled in, unknown members kept", R"({"enabled":null,"bindings":null,"x":"y"})", cmdShiftK,
       std::nullopt, R"({"enabled":false,"bindings":[{"action":"edit","mods":["primary","shift"],"key":"k"}],"x":"y"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(shortcut_json::withBinding(QString::fromUtf8(row.stored), QStringLiteral("edit"), row.binding, row.clear),
              QString::fromUtf8(row.expected));
  }
}

TEST(ShortcutConfigRewrite, ResetReplacesOnlyTheBindings) {
  const QString stored = QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"a","mods":["alt"],"key":"a"}]})");
  EXPECT_EQ(shortcut_json::withDefaults(stored, QStringLiteral(R"([{"action":"reset_canvas","mods":["alt"],"key":"r"},{"action":"refresh","mods":["primary"],"key":"r"}])"), {}),
            QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"refresh","mods":["primary"],"key":"r"}]})"));
  EXPECT_THROW(shortcut_json::withDefaults(stored, QStringLiteral("null"), {}), std::runtime_error);
  EXPECT_EQ(shortcut_json::readForEdit(QString()), QStringLiteral(R"({"enabled":false,"bindings":[]})"));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
