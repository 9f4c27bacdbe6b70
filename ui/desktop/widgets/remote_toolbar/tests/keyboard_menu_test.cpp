// The keyboard menu over sessions of the stand-in core: the keyboard modes a peer and the input
// source allow, the input-source list, the input toggles and their shortcuts, view mode coupled with
// the local cursor, the phone buttons, and the menu's absence without the keyboard permission.
#include <QTest>

#include "utils/state_global.h"
#include "common/widgets/toolbar/keyboard_menu.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "models/input_model.h"
#include "models/model/shortcut_model.h"
#include "toolbar_menu_fixture.h"

namespace kestrine::ui::toolbar {
namespace {

using namespace menu_testing;
using ui::testing::LogCapture;

using KeyboardMenuTest = ToolbarMenuTest;

void supportedModes(const char* answers) {
  const QString json = QStringLiteral(R"({"session_is_keyboard_mode_supported":{"answers":%1}})").arg(QString::fromLatin1(answers));
  ASSERT_TRUE(ui::testing::script(json.toUtf8().constData()));
}

TEST_F(KeyboardMenuTest, ModesFollowTheInputSourceAndThePeer) {
  struct Row {
    const char* name;
    const char* source;
    bool wayland;
    // The core's answers in the order the builder asks: with "Input source 2" first "map", then
    // (when map is refused) "legacy"; then each mode of the table that is still a candidate.
    const char* answers;
    QStringList expected;
  };
  const Row rows[] = {
      {"every mode supported", "Input source 1", false, "[true]", {"Legacy mode", "Map mode", "Translate mode beta"}},
      {"input source 2 with map: only map", "Input source 2", false, "[true]", {"Map mode"}},
      {"input source 2 with only legacy and translate: only legacy", "Input source 2", false, "[false, true, true]",
       {"Legacy mode"}},
      {"input source 2 with nothing supported", "Input source 2", false, "[false, false]", {}},
      {"Wayland peer: only map", "Input source 1", true, "[true]", {"Map mode"}},
      {"Wayland peer under input source 2: only map", "Input source 2", true, "[true]", {"Map mode"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    supportedModes(row.answers);
    FFI& b = session({"Windows", "1.4.6", row.wayland});
    const MenuEntries entries = keyboardModeEntries(b, QStringLiteral("map"), QString::fromLatin1(row.source));
    EXPECT_EQ(labels(entries), row.expected);
    for (const MenuEntry& e : entries) {
      const auto* r = std::get_if<TRadioMenu>(&e.item);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->groupValue, QStringLiteral("map"));
      EXPECT_TRUE(r->closeOnActivate);
      EXPECT_TRUE(static_cast<bool>(r->onChanged));
    }
  }
  supportedModes("[true]");
  FFI& b = session({"Windows", "1.4.6"});
  EXPECT_TRUE(keyboardModeEntries(b, std::nullopt, QString()).empty()) << "nothing until the mode is known";
  b.ffiModel().viewOnly = true;
  for (const MenuEntry& e : keyboardModeEntries(b, QStringLiteral("legacy"), QString()))
    EXPECT_FALSE(static_cast<bool>(std::get<TRadioMenu>(e.item).onChanged)) << "disabled while view-only";
}

TEST_F(KeyboardMenuTest, PickingAModeStoresItForTheSession) {
  supportedModes("[true]");
  FFI& b = started({"Windows", "1.4.6"});
  // The session's start may store a mode of its own; it is done once the input model read it back.
  ASSERT_TRUE(processUntil([&] { return !b.inputModel().keyboardMode.isEmpty(); }));
  const MenuEntries entries = keyboardModeEntries(b, QStringLiteral("legacy"), QString());
  const qsizetype before = calls(QStringLiteral("session_set_keyboard_mode")).size();
  findEntry<TRadioMenu>(entries, QStringLiteral("Map mode"))->onChanged(QStringLiteral("map"));
  const QList<QJsonObject> set = calls(QStringLiteral("session_set_keyboard_mode"), before + 1);
  ASSERT_EQ(set.size(), before + 1);
  EXPECT_EQ(set.last().value("value").toString(), QStringLiteral("map"));
  EXPECT_TRUE(processUntil([&] { return b.inputModel().keyboardMode == QLatin1String("map"); }))
      << "the input model shows " << b.inputModel().keyboardMode.toStdString();
  const auto stored = await(core().sessionGetKeyboardMode(b.sessionId));
  ASSERT_TRUE(stored.value && *stored.value);
  EXPECT_EQ(**stored.value, QStringLiteral("map"));
}

TEST_F(KeyboardMenuTest, InputSourcesNeedAtLeastTwoDecodableEntries) {
  StateGlobal state;
  state.inputSource = QStringLiteral("Input source 1");
  KeyboardMenuServices services{&state, {}};
  FFI& b = session({"Windows", "1.4.6"});
  struct Row {
    const char* name;
    const char* supported;
    QStringList expected;
    bool logged;
  };
  const Row rows[] = {
      {"none", "", {}, false},
      {"one source", R"([["Input source 1","Input source 1"]])", {}, false},
      {"not a list", R"({"a":1})", {}, false},
      {"not JSON", "[[\"Input source 1\"", {}, true},
      {"two sources", R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])",
       {kDivider, "Input source 1", "Input source 2"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    const MenuEntries entries = inputSourceEntries(b, QString::fromLatin1(row.supported), services);
    EXPECT_EQ(labels(entries), row.expected);
    EXPECT_EQ(log.contains(QStringLiteral("Failed to decode ") + QString::fromLatin1(row.supported) + QStringLiteral(", ")),
              row.logged);
    for (const MenuEntry& e : entries)
      if (const auto* r = std::get_if<TRadioMenu>(&e.item)) {
        EXPECT_EQ(r->groupValue, QStringLiteral("Input source 1"));
      }
  }
}

TEST_F(KeyboardMenuTest, PickingAnInputSourceSwitchesItAndRechecksTheMode) {
  StateGlobal state;
  state.inputSource = QStringLiteral("Input source 1");
  FFI& b = started({"Windows", "1.4.6"});
  // The source the core reports after the switch is the one kept.
  ASSERT_TRUE(ui::testing::script(R"({"main_get_input_source":{"answer":"Input source 2"}})"));
  const MenuEntries entries = inputSourceEntries(
      b, QStringLiteral(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"),
      KeyboardMenuServices{&state, {}});
  findEntry<TRadioMenu>(entries, QStringLiteral("Input source 2"))->onChanged(QStringLiteral("Input source 2"));
  const QList<QJsonObject> set = calls(QStringLiteral("main_set_input_source"), 1);
  ASSERT_EQ(set.size(), 1);
  EXPECT_EQ(set[0].value("value").toString(), QStringLiteral("Input source 2"));
  processUntil([&] { return state.inputSource == QLatin1String("Input source 2"); });
  EXPECT_EQ(state.inputSource, QStringLiteral("Input source 2"));
  EXPECT_GE(calls(QStringLiteral("main_get_input_source"), 1).size(), 1);
}

TEST_F(KeyboardMenuTest, TogglesFollowThePeerAndRegisterTheirShortcuts) {
  const QMap<QString, bool> noKeyboard{{QStringLiteral("keyboard"), false}};
  struct Row {
    const char* name;
    Peer peer;
    QStringList expected;
    QStringList handlers;
  };
  const Row rows[] = {
      {"Windows peer", {"Windows", "1.4.6"},
       {"Swap control-command key", "Relative mouse mode", "Reverse mouse wheel", "Swap left and right mouse buttons"},
       {"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"}},
      {"macOS peer: no swap of control and command", {"Mac OS", "1.4.6"},
       {"Relative mouse mode", "Reverse mouse wheel", "Swap left and right mouse buttons"},
       {"toggle_swap_left_right_mouse"}},
      {"peer too old for relative mouse mode", {"Windows", "1.4.4"},
       {"Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons"},
       {"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"}},
      {"view-only: shown, disabled, no shortcuts", {"Linux", "1.4.6", false, model::ConnType::defaultConn, true},
       {"Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons"},
       {}},
      {"no keyboard permission: nothing", {"Windows", "1.4.6", false, model::ConnType::defaultConn, false, noKeyboard},
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = session(row.peer);
    for (const char* id : {"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"})
      b.shortcutModel().registerHandler(QString::fromLatin1(id), []() -> QCoro::Task<void> { co_return; });
    const MenuEntries entries = toolbarKeyboardToggles(b);
    EXPECT_EQ(labels(entries), row.expected);
    QStringList registered;
    for (const char* id : {"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"})
      if (b.shortcutModel().hasHandler(QString::fromLatin1(id))) registered << QString::fromLatin1(id);
    EXPECT_EQ(registered, row.handlers);
    for (const MenuEntry& e : entries)
      EXPECT_EQ(static_cast<bool>(std::get<TToggleMenu>(e.item).onChanged), !row.peer.viewOnly);
  }
}

TEST_F(KeyboardMenuTest, ShortcutAndEntryFlipTheSameOption) {
  FFI& b = started({"Windows", "1.4.6"});
  const MenuEntries entries = toolbarKeyboardToggles(b);
  EXPECT_FALSE(findEntry<TToggleMenu>(entries, QStringLiteral("Swap left and right mouse buttons"))->value);
  b.shortcutModel().onTriggered(QStringLiteral("toggle_swap_left_right_mouse"));
  processUntil([&] { return core().sessionGetToggleOptionSync(b.sessionId, QStringLiteral("swap-left-right-mouse")); });
  EXPECT_TRUE(findEntry<TToggleMenu>(toolbarKeyboardToggles(b), QStringLiteral("Swap left and right mouse buttons"))->value);
  findEntry<TToggleMenu>(toolbarKeyboardToggles(b), QStringLiteral("Swap control-command key"))->onChanged(true);
  processUntil([&] { return core().sessionGetToggleOptionSync(b.sessionId, QStringLiteral("allow_swap_key")); });
  EXPECT_TRUE(core().sessionGetToggleOptionSync(b.sessionId, QStringLiteral("allow_swap_key")));
}

TEST_F(KeyboardMenuTest, ARefusedRelativeMouseModeKeepsTheOldState) {
  FFI& b = session({"Windows", "1.4.6"});
  // Without a window to lock the pointer in, the switch is refused.
  const TToggleMenu* relative = nullptr;
  const MenuEntries toggles = toolbarKeyboardToggles(b);
  relative = findEntry<TToggleMenu>(toggles, QStringLiteral("Relative mouse mode"));
  ASSERT_NE(relative, nullptr);
  EXPECT_FALSE(relative->value);
  relative->onChanged(true);
  drainEvents();
  EXPECT_FALSE(b.inputModel().relativeMouseMode.value());
  EXPECT_FALSE(findEntry<TToggleMenu>(toolbarKeyboardToggles(b), QStringLiteral("Relative mouse mode"))->value);
}

TEST_F(KeyboardMenuTest, ReverseWheelShowsTheUserDefaultUntilTheSessionHasItsOwn) {
  FFI& b = started({"Windows", "1.4.6"});
  struct Row {
    const char* userDefault;
    bool shown;
  };
  for (const Row row : {Row{"Y", true}, Row{"", false}}) {
    SCOPED_TRACE(row.userDefault);
    ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QString::fromLatin1(row.userDefault))).done);
    const MenuEntries toggles = toolbarKeyboardToggles(b);
    const TToggleMenu* wheel = findEntry<TToggleMenu>(toggles, QStringLiteral("Reverse mouse wheel"));
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->value, row.shown);
  }
  // Picking writes an explicit choice, which wins over the default from then on.
  findEntry<TToggleMenu>(toolbarKeyboardToggles(b), QStringLiteral("Reverse mouse wheel"))->onChanged(false);
  const QList<QJsonObject> set = calls(QStringLiteral("session_set_reverse_mouse_wheel"), 1);
  ASSERT_EQ(set.size(), 1);
  EXPECT_EQ(set[0].value("value").toString(), QStringLiteral("N"));
  processUntil([&] { return core().sessionGetReverseMouseWheelSync(b.sessionId) == QStringLiteral("N"); });
  ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QStringLiteral("Y"))).done);
  EXPECT_FALSE(findEntry<TToggleMenu>(toolbarKeyboardToggles(b), QStringLiteral("Reverse mouse wheel"))->value);
  ASSERT_TRUE(await(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QString())).done);
}

TEST_F(KeyboardMenuTest, ShowingMyCursorAlsoTurnsViewModeOn) {
  supportedModes("[true]");
  FFI& b = started({"Windows", "1.4.6"});
  ASSERT_FALSE(b.ffiModel().viewOnly);
  const MenuEntries entries = keyboardMenuEntries(b, kPeer, QStringLiteral("legacy"), {});
  findEntry<TToggleMenu>(entries, QStringLiteral("Show my cursor"))->onChanged(true);
  processUntil([&] { return b.ffiModel().viewOnly; });
  EXPECT_TRUE(b.ffiModel().showMyCursor);
  EXPECT_TRUE(b.ffiModel().viewOnly);
  QStringList flipped;
  for (const QJsonObject& a : calls(QStringLiteral("session_toggle_option"))) flipped << a.value("value").toString();
  EXPECT_EQ(flipped, (QStringList{"show-my-cursor", "view-only"}));

  // Leaving view mode reads the cursor flag back as well.
  findEntry<TToggleMenu>(keyboardMenuEntries(b, kPeer, QStringLiteral("legacy"), {}), QStringLiteral("View Mode"))
      ->onChanged(false);
  processUntil([&] { return !b.ffiModel().viewOnly; });
  EXPECT_FALSE(b.ffiModel().viewOnly);
  EXPECT_TRUE(b.ffiModel().showMyCursor);
}

TEST_F(KeyboardMenuTest, SectionsOfTheWholeMenu) {
  supportedModes("[true]");
  ASSERT_TRUE(ui::testing::script(R"({"session_is_keyboard_mode_supported":{"answer":true},)"
                                  R"("main_supported_input_source":{"answer":"[[\"Input source 1\",\"Input source 1\"],[\"Input source 2\",\"Input source 2\"]]"}})"));
  const QStringList modes{"Legacy mode", "Map mode", "Translate mode beta"};
  const QStringList sources{kDivider, "Input source 1", "Input source 2", kDivider};
  const QStringList phone{kDivider, "Back", "Home", "Apps", "Volume up", "Volume down", "Power"};
  struct Row {
    const char* name;
    Peer peer;
    QStringList expected;
  };
  const Row rows[] = {
      {"Linux peer", {"Linux", "1.4.6"},
       modes + sources +
           QStringList{"View Mode", "Show my cursor", kDivider, "Swap control-command key", "Reverse mouse wheel",
                       "Swap left and right mouse buttons", kDivider, "Trackpad speed"}},
      {"Android peer 1.2.7: phone buttons", {"Android", "1.2.7"},
       modes + sources +
           QStringList{"View Mode", kDivider, "Swap control-command key", "Reverse mouse wheel",
                       "Swap left and right mouse buttons", kDivider, "Trackpad speed"} +
           phone},
      {"Android peer older than 1.2.7: no phone buttons", {"Android", "1.2.6"},
       modes + sources +
           QStringList{"View Mode", kDivider, "Swap control-command key", "Reverse mouse wheel",
                       "Swap left and right mouse buttons", kDivider, "Trackpad speed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = session(row.peer);
    StateGlobal state;
    EXPECT_EQ(labels(keyboardMenuEntries(b, kPeer, QStringLiteral("legacy"), KeyboardMenuServices{&state, {}})),
              row.expected);
  }
  FFI& old = session({"Windows", "1.1.0"});
  EXPECT_FALSE(findEntry<TToggleMenu>(keyboardMenuEntries(old, kPeer, QStringLiteral("legacy"), {}), QStringLiteral("View Mode"))
                   ->onChanged)
      << "view mode needs a peer of 1.2.0 or later";
}

TEST_F(KeyboardMenuTest, TheMenuShowsOnlyWithTheKeyboardPermissionAndReadsTheModeFirst) {
  supportedModes("[true]");
  // A session the core holds no mode for: absent reads as "legacy".
  FFI& b = session({"Windows", "1.4.6"});
  QWidget host;
  KeyboardMenu menu(b, kPeer, {}, &host);
  EXPECT_FALSE(menu.isHidden());
  menu.button()->menu()->rebuild();
  EXPECT_FALSE(menu.mode().has_value());
  for (QAction* a : menu.button()->menu()->actions())
    EXPECT_FALSE(QStringList({"Legacy mode", "Map mode", "Translate mode beta"}).contains(a->text()));
  processUntil([&] { return menu.mode().has_value(); });
  EXPECT_EQ(menu.mode(), QStringLiteral("legacy"));
  processUntil([&] {
    for (QAction* a : menu.button()->menu()->actions())
      if (a->text() == QLatin1String("Legacy mode")) return a->isChecked();
    return false;
  });
  QStringList shown;
  for (QAction* a : menu.button()->menu()->actions()) shown << a->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("Map mode")));

  b.ffiModel().setPermissions({{QStringLiteral("keyboard"), false}});
  emit b.ffiModel().changed();
  EXPECT_TRUE(menu.isHidden());
  b.ffiModel().setPermissions({});
  emit b.ffiModel().changed();
  EXPECT_FALSE(menu.isHidden());
}

}  // namespace
}  // namespace kestrine::ui::toolbar
