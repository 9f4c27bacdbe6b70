// Shortcuts matched in the UI's own key path: view-only matching, swallowed repeats and releases,
// actions deferred to the release, held modifiers restored at the peer, and the modifier release
// (with its menu guard on Windows peers) before an action of the raw legacy path.
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/input_modifier_utils.h"
#include "models/input_shortcut_dispatch.h"
#include "models/model/shortcut_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using input::KeyKind;
using input::LocalOvrinShortcutDispatcher;
using input::LocalShortcutKeys;
using input::PendingResult;

constexpr uint32_t kA = 0x70004, kK = 0x7000E, kV = 0x70019, kW = 0x7001A, kMinus = 0x7002D;
constexpr uint32_t kShiftL = 0x700E1, kAltL = 0x700E2, kMetaL = 0x700E3;

KeyEvent key(KeyKind kind, uint32_t usage, const QString& character = {}) {
  uint64_t logical = 0;
  switch (usage) {
    case kShiftL: logical = input::kShiftLeft; break;
    case kAltL: logical = input::kAltLeft; break;
    case kMetaL: logical = input::kMetaLeft; break;
    default: logical = usage >= kA && usage <= kA + 25 ? uint64_t('a' + (usage - kA)) : 0;
  }
  return KeyEvent{kind, usage, logical, character, {}, 0};
}

RawKeyEvent raw(bool down, uint32_t usage, bool alt = false, bool shift = false) {
  RawKeyEvent e;
  e.down = down;
  e.usbHid = usage;
  e.logicalKey = key(KeyKind::down, usage).logicalKey;
  e.data.platform = input::RawPlatform::linuxOS;
  e.data.alt = alt;
  e.data.shift = shift;
  return e;
}

class ShortcutDispatch : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    setOption(QString());
  }
  void TearDown() override {
    setOption(QString());
    SessionModelTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  void setOption(const QString& text) {
    ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), text)).done);
  }
  void bind(const char* bindingsJson) {
    setOption(QStringLiteral(R"({"enabled":true,"bindings":%1})").arg(QString::fromUtf8(bindingsJson)));
  }
  FFI& keyBundle() {
    FFI& b = bundle();
    b.inputModel().setKeyboardState(&locks_);
    return b;
  }
  // Counts the runs of an action on the bundle's shortcut model.
  int* count(FFI& b, const QString& action, std::function<void()> also = {}) {
    auto* n = &counts_[action];
    b.shortcutModel().registerHandler(action, [n, also]() -> QCoro::Task<void> {
      ++*n;
      if (also) also();
      co_return;
    });
    return n;
  }
  QList<int> usagesSent() const {
    QList<int> out;
    for (const auto& a : argsOf("session_handle_ovrin_key_event"))
      out << (a.value(QStringLiteral("downOrUp")).toBool() ? 1 : -1) * a.value(QStringLiteral("usbHid")).toInt();
    return out;
  }
  QStringList legacySent() const {
    QStringList out;
    for (const auto& a : argsOf("session_input_key")) {
      QString line = a.value(QStringLiteral("name")).toString() +
                     (a.value(QStringLiteral("down")).toBool() ? QStringLiteral(" down") : QStringLiteral(" up"));
      for (const char* flag : {"alt", "ctrl", "shift", "command"})
        if (a.value(QLatin1String(flag)).toBool()) line += QLatin1Char(' ') + QLatin1String(flag);
      out << line;
    }
    return out;
  }
  void resetLog() { logStart_ = callLog().size(); }
  // Core calls are fire-and-forget: wait until the log holds at least `n` of them.
  bool waitCalls(const char* call, int n) {
    return processUntil([&] { return argsOf(call).size() >= n; });
  }

  input::FixedKeyboardState locks_;
  std::map<QString, int> counts_;
};

TEST_F(ShortcutDispatch, ViewOnlyFiresOnceAndSwallowsTheKeysRepeatsAndRelease) {
  bind(R"([{"action":"toggle_recording","mods":["primary"],"key":"k"}])");
  FFI& b = keyBundle();
  b.ffiModel().viewOnly = true;
  int* fired = count(b, QStringLiteral("toggle_recording"));
  InputModel& m = b.inputModel();
  for (const KeyEvent& e : {key(KeyKind::down, kMetaL), key(KeyKind::down, kK, "k"), key(KeyKind::repeat, kK, "k"),
                            key(KeyKind::repeat, kK, "k"), key(KeyKind::up, kK), key(KeyKind::up, kMetaL)})
    m.handleKeyEvent(e);
  drainEvents();
  EXPECT_EQ(*fired, 1);
  EXPECT_TRUE(usagesSent().isEmpty());
  // The key that fired is free again: a new press fires again.
  m.handleKeyEvent(key(KeyKind::down, kMetaL));
  m.handleKeyEvent(key(KeyKind::down, kK, "k"));
  drainEvents();
  EXPECT_EQ(*fired, 2);
  m.handleKeyEvent(key(KeyKind::up, kK));
  m.handleKeyEvent(key(KeyKind::up, kMetaL));

  // A key that fired nothing is not the dispatcher's, on its release either.
  EXPECT_FALSE(m.localOvrinShortcuts().tryDispatch(key(KeyKind::up, kA)));
}

TEST_F(ShortcutDispatch, MatchingNeedsEnabledBindingsExactModifiersAndANamedKey) {
  struct Row {
    const char* what;
    const char* option;
    uint32_t usage;
    bool alt, meta, ctrl, shift;
    std::optional<QString> action;
  };
  const char* bound = R"({"enabled":true,"bindings":[{"action":"none_mods","mods":[],"key":"a"},
      {"action":"cmd_shift_k","mods":["shift","primary","shift"],"key":"k"},{"action":"reset_canvas","mods":["alt"],"key":"r"},
      {"action":"first","mods":["ctrl"],"key":"f5"},{"action":"second","mods":["ctrl"],"key":"f5"},
      {"action":"kp","mods":["alt"],"key":"enter"}]})";
  const Row rows[] = {
      {"set order does not matter", bound, kK, false, true, false, true, "cmd_shift_k"},
      {"an extra modifier does not match", bound, kK, true, true, false, true, std::nullopt},
      {"a missing modifier does not match", bound, kK, false, true, false, false, std::nullopt},
      {"a binding without modifiers never fires", bound, kA, false, false, false, false, std::nullopt},
      {"the first binding wins", bound, 0x7003E, false, false, true, false, "first"},
      {"keypad Enter is enter", bound, 0x70058, true, false, false, false, "kp"},
      {"a hidden action is not matched", bound, 0x70015, true, false, false, false, std::nullopt},
      {"a key without name", bound, kMinus, false, true, false, true, std::nullopt},
      {"pass-through", R"({"enabled":true,"pass_through":true,"bindings":[{"action":"x","mods":["alt"],"key":"k"}]})", kK,
       true, false, false, false, std::nullopt},
      {"disabled", R"({"enabled":false,"bindings":[{"action":"x","mods":["alt"],"key":"k"}]})", kK, true, false, false,
       false, std::nullopt},
  };
  FFI& b = keyBundle();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setOption(QString::fromUtf8(row.option));
    EXPECT_EQ(b.inputModel().matchOvrinShortcut(row.usage, row.alt, row.meta, row.ctrl, row.shift), row.action);
  }
  setOption(QString::fromUtf8(bound));
  b.connType = ConnType::viewCamera;
  EXPECT_EQ(b.inputModel().matchOvrinShortcut(kK, false, true, false, true), std::nullopt);
}

TEST_F(ShortcutDispatch, ModifiersHeldWhenViewOnlyEndsReachThePeerBeforeTheNextKey) {
  bind(R"([{"action":"toggle_view_only","mods":["shift"],"key":"v"}])");
  FFI& b = keyBundle();
  b.ffiModel().viewOnly = true;
  count(b, QStringLiteral("toggle_view_only"), [&b] { b.ffiModel().viewOnly = false; });
  InputModel& m = b.inputModel();
  m.handleKeyEvent(key(KeyKind::down, kShiftL));
  m.handleKeyEvent(key(KeyKind::down, kV, "V"));
  drainEvents();
  ASSERT_FALSE(b.ffiModel().viewOnly);
  m.handleKeyEvent(key(KeyKind::up, kV));
  EXPECT_TRUE(usagesSent().isEmpty());
  m.handleKeyEvent(key(KeyKind::down, kA, "A"));
  ASSERT_TRUE(waitCalls("session_handle_ovrin_key_event", 2));
  EXPECT_EQ(usagesSent(), (QList<int>{0xE1, 0x04}));
  EXPECT_TRUE(m.modifiers.shift);
  // Restored once only.
  m.handleKeyEvent(key(KeyKind::up, kA));
  m.handleKeyEvent(key(KeyKind::down, kA, "A"));
  ASSERT_TRUE(waitCalls("session_handle_ovrin_key_event", 4));
  EXPECT_EQ(usagesSent(), (QList<int>{0xE1, 0x04, -0x04, 0x04}));
}

TEST_F(ShortcutDispatch, TabActionsWaitForTheKeysRelease) {
  bind(R"([{"action":"close_tab","mods":["primary"],"key":"w"}])");
  FFI& b = keyBundle();
  b.ffiModel().viewOnly = true;
  int* closed = count(b, QStringLiteral("close_tab"));
  InputModel& m = b.inputModel();
  m.handleKeyEvent(key(KeyKind::down, kMetaL));
  m.handleKeyEvent(key(KeyKind::down, kW, "w"));
  m.handleKeyEvent(key(KeyKind::repeat, kW, "w"));
  drainEvents();
  EXPECT_EQ(*closed, 0);
  m.handleKeyEvent(key(KeyKind::up, kW));
  drainEvents();
  EXPECT_EQ(*closed, 1);
}

TEST_F(ShortcutDispatch, RawLegacyPathReleasesModifiersWithTheMenuGuardOnWindowsPeers) {
  bind(R"([{"action":"toggle_recording","mods":["alt"],"key":"k"},{"action":"toggle_fullscreen","mods":["alt","shift"],"key":"k"}])");
  FFI& b = keyBundle();
  b.ffiModel().pi().platform = QStringLiteral("Windows");
  int* recording = count(b, QStringLiteral("toggle_recording"));
  int* fullscreen = count(b, QStringLiteral("toggle_fullscreen"));
  InputModel& m = b.inputModel();

  m.handleRawKeyEvent(raw(true, kAltL, true));
  ASSERT_TRUE(waitCalls("session_input_key", 1));
  resetLog();
  m.handleRawKeyEvent(raw(true, kK, true));
  ASSERT_TRUE(processUntil([&] { return *recording == 1; }));
  // Alt alone would open the peer's window menu on release: a Control press around it prevents that.
  EXPECT_EQ(legacySent(), (QStringList{"VK_CONTROL down alt", "VK_MENU up", "VK_CONTROL up"}));
  resetLog();
  m.handleRawKeyEvent(raw(false, kK, true));
  drainEvents();
  EXPECT_TRUE(legacySent().isEmpty());  // the release of the key that fired stays local

  m.handleRawKeyEvent(raw(true, kShiftL, true, true));
  ASSERT_TRUE(waitCalls("session_input_key", 1));
  resetLog();
  m.handleRawKeyEvent(raw(true, kK, true, true));
  ASSERT_TRUE(processUntil([&] { return *fullscreen == 1; }));
  EXPECT_EQ(legacySent(), (QStringList{"VK_MENU up", "VK_SHIFT up"}));
  EXPECT_EQ(*recording, 1);

  // A Linux peer gets no guard either.
  b.ffiModel().pi().platform = QStringLiteral("Linux");
  EXPECT_FALSE(m.needsShortcutMenuGuard({kAltL}, false));
  b.ffiModel().pi().platform = QStringLiteral("Windows");
  EXPECT_TRUE(m.needsShortcutMenuGuard({kMetaL}, false));
  EXPECT_FALSE(m.needsShortcutMenuGuard({kAltL, 0x700E0}, false));
  EXPECT_FALSE(m.needsShortcutMenuGuard({kAltL, kMetaL}, true));  // with swapped keys Meta acts as Control
}

TEST_F(ShortcutDispatch, KeysSentByNameAreReleasedBeforeModeChangingActions) {
  LocalShortcutKeys keys;
  QStringList order;
  LocalOvrinShortcutDispatcher d([&](const QString& a) { order << a; }, keys);
  auto releaseOf = [&](const char* what) -> LocalOvrinShortcutDispatcher::Release {
    return [&order, what]() -> QCoro::Task<void> {
      order << QString::fromLatin1(what);
      co_return;
    };
  };
  d.recordForwardedKey(kA, true, releaseOf("release a"));
  d.recordForwardedKey(kA, true, releaseOf("release a twice"));  // the first release stays
  d.recordForwardedKey(kShiftL, true, releaseOf("release shift"));  // modifiers are not tracked
  d.recordForwardedKey(kK, true, releaseOf("release k"));
  d.recordForwardedKey(kK, false, {});  // released by the user meanwhile
  EXPECT_EQ(d.forwardedKeyCount(), 1);
  ASSERT_TRUE(await(d.trigger(QStringLiteral("toggle_fullscreen"))).done);
  EXPECT_EQ(order, QStringList{"toggle_fullscreen"});
  ASSERT_TRUE(await(d.trigger(QStringLiteral("keyboard_mode_map"))).done);
  EXPECT_EQ(order, (QStringList{"toggle_fullscreen", "release a", "keyboard_mode_map"}));
  EXPECT_EQ(d.forwardedKeyCount(), 0);
}

TEST_F(ShortcutDispatch, AClearWhileAnActionWaitsDropsIt) {
  LocalShortcutKeys keys;
  QStringList ran;
  LocalOvrinShortcutDispatcher d([&](const QString& a) { ran << a; }, keys);
  auto gate = std::make_shared<PendingResult>();
  auto pending = d.trigger(QStringLiteral("toggle_fullscreen"), [gate] { return PendingResult::wait(gate); });
  d.clear();
  gate->finish();
  ASSERT_TRUE(await(std::move(pending)).done);
  EXPECT_TRUE(ran.isEmpty());
  ASSERT_TRUE(await(d.trigger(QStringLiteral("toggle_fullscreen"))).done);
  EXPECT_EQ(ran, QStringList{"toggle_fullscreen"});
}

TEST_F(ShortcutDispatch, ClipboardTypingStartsAfterTheModifiersAreUpAtThePeer) {
  LocalShortcutKeys keys;
  QStringList order;
  LocalOvrinShortcutDispatcher d([&](const QString& a) { order << a; }, keys);
  auto gate = std::make_shared<PendingResult>();
  int releases = 0;
  const LocalOvrinShortcutDispatcher::Release release = [&, gate]() -> QCoro::Task<void> {
    ++releases;
    auto waited = PendingResult::wait(gate);
    co_await waited;
    order << QStringLiteral("modifiers up");
  };
  const auto match = [] { return std::optional<QString>(QStringLiteral("send_clipboard_keystrokes")); };
  RawKeyEvent down = raw(true, kV);
  EXPECT_TRUE(d.tryDispatchRaw(down, match, release));
  EXPECT_EQ(releases, 1);  // started at key-down
  EXPECT_TRUE(keys.firedKeys.contains(kV));
  EXPECT_TRUE(d.tryDispatchRaw(raw(false, kV), match, release));
  drainEvents();
  EXPECT_TRUE(order.isEmpty());  // the release is still on its way
  gate->finish();
  ASSERT_TRUE(processUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (QStringList{"modifiers up", "send_clipboard_keystrokes"}));
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(keys.firedKeys.isEmpty());
  EXPECT_TRUE(keys.clipboardModifierReleases.empty());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
