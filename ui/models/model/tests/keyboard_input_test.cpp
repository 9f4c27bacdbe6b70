// Key events from the window to the stand-in core's recorded calls: X11 scan codes to HID usages,
// modifiers by physical key, lock modes, the gates, the legacy and map paths, and the release of
// held modifiers when the session loses the pointer.
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "models/input_key_tables.h"
#include "models/input_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/qt_key_adapter.h"
#include "session_fixture.h"

#include "models/shared_state.h"
namespace kestrine::ui::model::testing {
namespace {

// The window's hovered mark, which the input model sets and clears as the pointer enters and leaves.
QObject* keyboardInputTestHoveredIn(InputModel& m) { return m.parent->env().states->hoveredInput.data(); }


using input::KeyKind;
using input::ModifierSlot;

// X11 key codes (evdev code + 8).
constexpr quint32 kScanA = 38, kScanEnter = 36, kScanTab = 23, kScanEscape = 9, kScanF13 = 191;
constexpr quint32 kScanKpEnter = 104, kScanKp7 = 79, kScanPlayPause = 172, kScanSleep = 150;
// Left and right keys have codes of their own, which is what lets the tests tell the release slots
// apart.
constexpr quint32 kScanCtrlL = 37, kScanShiftL = 50, kScanAltL = 64, kScanMetaL = 133;
constexpr quint32 kScanCtrlR = 105, kScanShiftR = 62, kScanAltR = 108, kScanMetaR = 134;

// Builds a key event with the native fields filled in: scan becomes the native scan code and
// keysym the native virtual key. The native modifier state is always 0, so held modifiers are seen
// only through mods.
QKeyEvent qtKey(QEvent::Type type, int key, quint32 scan, const QString& text = {}, bool autoRepeat = false,
                Qt::KeyboardModifiers mods = Qt::NoModifier, quint32 keysym = 0) {
  return QKeyEvent(type, key, mods, scan, keysym, 0, text, autoRepeat);
}

// One recorded call of the key path, with defaulted equality so that whole lists can be compared,
// order included.
struct KeyCall {
  QString character;
  int usbHid;
  int lockModes;
  bool down;
  bool operator==(const KeyCall&) const = default;
};
// GoogleTest finds this by the namespace of the type and uses it for each element of a list that
// differs. Only the usage is in hex; the stream is set back to decimal for the lock bits.
void PrintTo(const KeyCall& c, std::ostream* os) {
  *os << "{\"" << c.character.toStdString() << "\", 0x" << std::hex << c.usbHid << std::dec << ", " << c.lockModes
      << ", " << (c.down ? "down" : "up") << "}";
}

// One recorded call of the legacy path. A first press has down set, an auto-repeat has press set
// instead, and a release has neither. The remaining flags are the modifiers held at that moment.
struct LegacyCall {
  QString name;
  bool down, press, alt, ctrl, shift, command;
  bool operator==(const LegacyCall&) const = default;
};
// Names every flag, since six bare booleans in a failure message would be hard to tell apart.
void PrintTo(const LegacyCall& c, std::ostream* os) {
  *os << "{" << c.name.toStdString() << " down=" << c.down << " press=" << c.press << " alt=" << c.alt
      << " ctrl=" << c.ctrl << " shift=" << c.shift << " command=" << c.command << "}";
}

// Sends made-up Qt key events into an input model and reads back what the core was asked to do.
// press takes the key path and pressRaw the raw path; each has its own kind of recorded call.
class KeyboardInput : public SessionModelTest {
 protected:
  // The model is given a pointer to locks_, so a test that edits locks_.state changes what the
  // next key carries without telling the model.
  FFI& keyBundle() {
    FFI& b = bundle();
    b.inputModel().setKeyboardState(&locks_);
    return b;
  }
  // Covers the calls since the last resetLog, in the order they were made.
  QList<KeyCall> keyCalls() const {
    QList<KeyCall> out;
    for (const QJsonObject& a : argsOf("session_handle_ovrin_key_event"))
      out << KeyCall{a.value(QStringLiteral("character")).toString(), a.value(QStringLiteral("usbHid")).toInt(),
                     a.value(QStringLiteral("lockModes")).toInt(), a.value(QStringLiteral("downOrUp")).toBool()};
    return out;
  }
  QList<LegacyCall> legacyCalls() const {
    QList<LegacyCall> out;
    for (const QJsonObject& a : argsOf("session_input_key"))
      out << LegacyCall{a.value(QStringLiteral("name")).toString(), a.value(QStringLiteral("down")).toBool(),
                        a.value(QStringLiteral("press")).toBool(),  a.value(QStringLiteral("alt")).toBool(),
                        a.value(QStringLiteral("ctrl")).toBool(),   a.value(QStringLiteral("shift")).toBool(),
                        a.value(QStringLiteral("command")).toBool()};
    return out;
  }
  // The adapter can yield nothing, as for the release half of an auto-repeat; the model is then
  // not called at all.
  void press(InputModel& m, const QKeyEvent& e) {
    if (const auto k = input::toKeyEvent(e)) m.handleKeyEvent(*k);
  }
  // A raw key source's event for the same key: the keys as the program's adapter reads them, with
  // the platform's key data (Linux: keysym, X11 key code, modifier state) beside them.
  void pressRaw(InputModel& m, const QKeyEvent& e) {
    // The adapter also decides here whether the event counts, so both paths drop the same ones.
    const auto k = input::toKeyEvent(e);
    if (!k) return;
    const Qt::KeyboardModifiers held = e.modifiers();
    input::RawKeyEvent r;
    // A repeat is down as well, with repeat set beside it, so a reader of down alone sees a key
    // that is still held.
    r.down = k->kind != input::KeyKind::up;
    r.repeat = k->kind == input::KeyKind::repeat;
    // The order of the values matters: keysym, key code, then alt, control, shift and meta. The
    // modifiers are those the event reports, which for a modifier's own press do not yet include
    // it.
    r.data = {input::RawPlatform::linuxOS, static_cast<int32_t>(e.nativeVirtualKey()),
              static_cast<int32_t>(e.nativeScanCode()), held.testFlag(Qt::AltModifier),
              held.testFlag(Qt::ControlModifier), held.testFlag(Qt::ShiftModifier), held.testFlag(Qt::MetaModifier)};
    r.character = k->character;
    r.usbHid = k->usbHid;
    r.logicalKey = k->logicalKey;
    r.label = k->label;
    r.timestamp = k->timestamp;
    m.handleRawKeyEvent(r);
  }
  // Moves the start of the new calls to the end of the log, so that setup and earlier rows are not
  // counted.
  void resetLog() { logStart_ = callLog().size(); }

  input::FixedKeyboardState locks_;
};

// Each row sends one Qt event and lists the single call it must cause, or none. A row without a
// call is the release that precedes an auto-repeat: passed on, it would let the key go at the peer
// while it is still held here.
TEST_F(KeyboardInput, QtKeyEventsBecomeKeyCallsWithTheHidUsage) {
  struct Row {
    const char* what;
    QEvent::Type type;
    int key;
    quint32 scan;
    QString text;
    bool autoRepeat;
    std::optional<KeyCall> sent;
  };
  // The usage goes out without its page: 0xC00CD for play/pause becomes 0xCD and 0x10082 for sleep
  // becomes 0x82. Control characters such as a tab or carriage return are left out of the text, as
  // the usage already names the key. A scan code with no known usage gives 0 but keeps its text.
  const Row rows[] = {
      {"a down", QEvent::KeyPress, Qt::Key_A, kScanA, "a", false, KeyCall{"a", 0x04, 0, true}},
      {"a repeat is a down", QEvent::KeyPress, Qt::Key_A, kScanA, "a", true, KeyCall{"a", 0x04, 0, true}},
      {"release before a repeat", QEvent::KeyRelease, Qt::Key_A, kScanA, "a", true, std::nullopt},
      {"a up has no text", QEvent::KeyRelease, Qt::Key_A, kScanA, "a", false, KeyCall{"", 0x04, 0, false}},
      {"shifted A", QEvent::KeyPress, Qt::Key_A, kScanA, "A", false, KeyCall{"A", 0x04, 0, true}},
      {"non-ASCII text", QEvent::KeyPress, Qt::Key_A, kScanA, QString::fromUtf8("ä"), false,
       KeyCall{QString::fromUtf8("ä"), 0x04, 0, true}},
      {"enter without its control text", QEvent::KeyPress, Qt::Key_Return, kScanEnter, "\r", false,
       KeyCall{"", 0x28, 0, true}},
      {"tab", QEvent::KeyPress, Qt::Key_Tab, kScanTab, "\t", false, KeyCall{"", 0x2B, 0, true}},
      {"escape", QEvent::KeyPress, Qt::Key_Escape, kScanEscape, "\x1b", false, KeyCall{"", 0x29, 0, true}},
      {"keypad enter", QEvent::KeyPress, Qt::Key_Enter, kScanKpEnter, "\r", false, KeyCall{"", 0x58, 0, true}},
      {"keypad 7", QEvent::KeyPress, Qt::Key_7, kScanKp7, "7", false, KeyCall{"7", 0x5F, 0, true}},
      {"F13", QEvent::KeyPress, Qt::Key_F13, kScanF13, "", false, KeyCall{"", 0x68, 0, true}},
      {"consumer play/pause masked", QEvent::KeyPress, Qt::Key_MediaTogglePlayPause, kScanPlayPause, "", false,
       KeyCall{"", 0xCD, 0, true}},
      {"generic-desktop sleep masked", QEvent::KeyPress, Qt::Key_Sleep, kScanSleep, "", false,
       KeyCall{"", 0x82, 0, true}},
      {"right alt", QEvent::KeyPress, Qt::Key_AltGr, kScanAltR, "", false, KeyCall{"", 0xE6, 0, true}},
      {"unknown scan code", QEvent::KeyPress, Qt::Key_A, 3, "a", false, KeyCall{"a", 0, 0, true}},
  };
  FFI& b = keyBundle();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    resetLog();
    press(b.inputModel(), qtKey(row.type, row.key, row.scan, row.text, row.autoRepeat));
    // An empty list for a row without a call makes the comparison fail if anything at all was
    // sent.
    const QList<KeyCall> expected = row.sent ? QList<KeyCall>{*row.sent} : QList<KeyCall>{};
    EXPECT_EQ(keyCalls(), expected);
  }
}

// The three locks are separate bits, 2, 4 and 8, which add up: the first and third together give 2
// + 8 = 10, all three 14.
TEST_F(KeyboardInput, LockModesAreReadWhenTheKeyIsSent) {
  struct Row {
    input::LockState locks;
    int bits;
  };
  const Row rows[] = {{{false, false, false}, 0}, {{true, false, false}, 2}, {{false, true, false}, 4},
                      {{false, false, true}, 8}, {{true, false, true}, 10}, {{true, true, true}, 14}};
  FFI& b = keyBundle();
  for (const Row& row : rows) {
    // Changed behind the model's back between two keys; a state read once when the keyboard state
    // was set would fail from the second row on.
    locks_.state = row.locks;
    resetLog();
    press(b.inputModel(), qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "a"));
    EXPECT_EQ(keyCalls(), (QList<KeyCall>{{"a", 4, row.bits, true}})) << row.bits;
  }
}

// Qt names the keys after what they do on the platform (Command is Control on one, Super is Meta on
// another); the flag and the release slot follow the key's place on the keyboard.
TEST_F(KeyboardInput, ModifiersAreTrackedByPhysicalKey) {
  // The Qt key in nearly every row names another modifier than the scan code does. Left Control
  // arrives as Key_Meta, for example, and must still set ctrl and fill the left Control slot, not
  // command.
  struct Row {
    quint32 scan;
    int misleadingQtKey;
    ModifierSlot slot;
    session::Modifiers flags;
  };
  const Row rows[] = {
      {kScanCtrlL, Qt::Key_Meta, ModifierSlot::leftControl, {.ctrl = true}},
      {kScanCtrlR, Qt::Key_Meta, ModifierSlot::rightControl, {.ctrl = true}},
      {kScanShiftL, Qt::Key_Alt, ModifierSlot::leftShift, {.shift = true}},
      {kScanShiftR, Qt::Key_Alt, ModifierSlot::rightShift, {.shift = true}},
      {kScanAltL, Qt::Key_Control, ModifierSlot::leftAlt, {.alt = true}},
      {kScanAltR, Qt::Key_AltGr, ModifierSlot::rightAlt, {.alt = true}},
      {kScanMetaL, Qt::Key_Control, ModifierSlot::leftMeta, {.command = true}},
      {kScanMetaR, Qt::Key_Super_R, ModifierSlot::rightMeta, {.command = true}},
  };
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scan);
    press(m, qtKey(QEvent::KeyPress, row.misleadingQtKey, row.scan));
    EXPECT_EQ(m.modifiers.ctrl, row.flags.ctrl);
    EXPECT_EQ(m.modifiers.shift, row.flags.shift);
    EXPECT_EQ(m.modifiers.alt, row.flags.alt);
    EXPECT_EQ(m.modifiers.command, row.flags.command);
    ASSERT_TRUE(m.toReleaseKeys.slot(row.slot).has_value());
    // The slot holds the key-up that will be sent on release, prepared at the press, and not the
    // press itself. It has no text, like any key-up.
    EXPECT_EQ(m.toReleaseKeys.slot(row.slot)->kind, KeyKind::up);
    EXPECT_TRUE(m.toReleaseKeys.slot(row.slot)->character.isEmpty());
    // A repeat changes nothing; the key-up clears flag and slot.
    press(m, qtKey(QEvent::KeyPress, row.misleadingQtKey, row.scan, {}, true));
    EXPECT_TRUE(m.toReleaseKeys.slot(row.slot).has_value());
    press(m, qtKey(QEvent::KeyRelease, row.misleadingQtKey, row.scan));
    EXPECT_FALSE(m.toReleaseKeys.slot(row.slot).has_value());
    // All four flags must be clear again, also because the next row uses the same model and
    // expects only its own flag.
    EXPECT_FALSE(m.modifiers.ctrl || m.modifiers.shift || m.modifiers.alt || m.modifiers.command);
  }
}

TEST_F(KeyboardInput, LeavingTheImageReleasesEveryHeldModifier) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  m.enterOrLeave(true);
  EXPECT_EQ(keyboardInputTestHoveredIn(m), &m);
  EXPECT_TRUE(m.pointerInImage);
  // Right Alt, then left Shift while Alt is held: both go up at the peer on leave, in slot order.
  press(m, qtKey(QEvent::KeyPress, Qt::Key_AltGr, kScanAltR));
  press(m, qtKey(QEvent::KeyPress, Qt::Key_Shift, kScanShiftL, {}, false, Qt::AltModifier));
  // Drops the two presses from the count, so that only what leaving sends is compared.
  resetLog();
  m.enterOrLeave(false);
  // Left Shift (0xE1) goes up before right Alt (0xE6) although Alt was pressed first: the order is
  // that of the slots, not of the presses.
  EXPECT_EQ(keyCalls(), (QList<KeyCall>{{"", 0xE1, 0, false}, {"", 0xE6, 0, false}}));
  EXPECT_TRUE(m.toReleaseKeys.empty());
  EXPECT_FALSE(m.modifiers.alt || m.modifiers.shift || m.modifiers.ctrl || m.modifiers.command);
  EXPECT_FALSE(m.pointerInImage);
  EXPECT_EQ(keyboardInputTestHoveredIn(m), nullptr);
  // Nothing held any more: a second leave sends nothing, a later key goes without modifiers.
  resetLog();
  m.enterOrLeave(false);
  EXPECT_TRUE(keyCalls().isEmpty());
  // The legacy call carries the model's current flags, so an Alt or Shift left behind would show
  // up in it.
  m.inputKey(QStringLiteral("VK_A"), true, false);
  EXPECT_EQ(legacyCalls(), (QList<LegacyCall>{{"VK_A", true, false, false, false, false, false}}));
}

// Two windows of one process: the pointer over one window's image is not over the other's.
TEST_F(KeyboardInput, EachWindowKnowsItsOwnHoveredModel) {
  // A second window instance with an environment of its own. The hovered mark lives in the states
  // of that environment, which is why the two models cannot displace each other.
  auto otherWindow = makeInstance(QStringLiteral("remote"), 2);
  ASSERT_TRUE(await(otherWindow->start()).done);
  FfiEnv otherEnv = instanceEnv(*otherWindow, DesktopType::remote);
  auto other = std::make_unique<FFI>(otherEnv);
  InputModel& theirs = other->inputModel();
  InputModel& mine = keyBundle().inputModel();

  mine.enterOrLeave(true);
  EXPECT_EQ(keyboardInputTestHoveredIn(mine), &mine);
  EXPECT_EQ(keyboardInputTestHoveredIn(theirs), nullptr) << "the other window's pointer is nowhere";
  theirs.enterOrLeave(true);
  EXPECT_EQ(keyboardInputTestHoveredIn(theirs), &theirs);
  EXPECT_EQ(keyboardInputTestHoveredIn(mine), &mine) << "entering there takes nothing from here";
  // Leaving clears the mark of this window alone; the other pointer is still over its image.
  mine.enterOrLeave(false);
  EXPECT_EQ(keyboardInputTestHoveredIn(mine), nullptr);
  EXPECT_EQ(keyboardInputTestHoveredIn(theirs), &theirs);

  // The bundle was built on the other window's environment, so it is closed and destroyed before
  // that window goes out of scope at the end of the test.
  ASSERT_TRUE(await(other->close()).done);
  other.reset();
  drainReplies();
}

TEST_F(KeyboardInput, EnteringMakesTheSessionCurrentAndTheOtherInputSourceIsTold) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  resetLog();
  m.enterOrLeave(true);
  EXPECT_EQ(countCalls(QStringLiteral("set_cur_session_id")), 1);
  // By default the keys come from the source the model handles itself, and the core is not told
  // about the pointer.
  EXPECT_EQ(countCalls(QStringLiteral("session_enter_or_leave")), 0);

  bool ovrinSource = false;
  // The model asks this function when it needs the answer, so swapping it takes effect from the
  // next enter or leave.
  m.isInputSourceOvrin = [&] { return ovrinSource; };
  resetLog();
  m.enterOrLeave(false);
  const auto told = argsOf("session_enter_or_leave");
  ASSERT_EQ(told.size(), 1);
  EXPECT_FALSE(told[0].value(QStringLiteral("enter")).toBool());
  // The log was reset before leaving, so this covers the leave alone: only entering makes the
  // session current.
  EXPECT_EQ(countCalls(QStringLiteral("set_cur_session_id")), 0);
}

// Every row sets one gate and presses A twice, once on the key path and once on the raw path. The
// paths are counted apart because the keyboard permission stops only one of them here.
TEST_F(KeyboardInput, GatesKeepKeysFromThePeer) {
  struct Row {
    const char* what;
    // Runs before the log is reset, so calls caused by setting the gate are not taken for keys.
    std::function<void(FFI&)> set;
    bool keySent;
    bool legacySent;
  };
  const Row rows[] = {
      {"open", [](FFI&) {}, true, true},
      {"view only", [](FFI& b) { b.ffiModel().viewOnly = true; }, false, false},
      {"camera view", [](FFI& b) { b.connType = ConnType::viewCamera; }, false, false},
      {"other input source", [](FFI& b) { b.inputModel().isInputSourceOvrin = [] { return false; }; }, false, false},
      // The core enforces the permission on the key path; legacy keys the UI drops itself.
      {"no keyboard permission",
       [](FFI& b) { b.ffiModel().setPermissions({{QStringLiteral("keyboard"), false}}); }, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new bundle for each row keeps the gate of one row from closing the next.
    FFI& b = keyBundle();
    row.set(b);
    resetLog();
    press(b.inputModel(), qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "a"));
    pressRaw(b.inputModel(), qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "a"));
    EXPECT_EQ(keyCalls().size(), row.keySent ? 1 : 0);
    EXPECT_EQ(legacyCalls().size(), row.legacySent ? 1 : 0);
  }
}

// Names come from the physical key first, then from the logical key, then from the label. Control
// is counted as held in its own press, though the event does not report it yet, and as released in
// its own key-up, though the event still does.
TEST_F(KeyboardInput, LegacyRawKeysAreNamedAndCarryTheFlags) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  m.keyboardMode = QStringLiteral("legacy");
  resetLog();
  // As X11 reports them: a modifier's own press carries the state before it, which Qt completes.
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Control, kScanCtrlL));
  // With Control held the text is a control character, yet the call must say VK_A: the name does
  // not come from the text.
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "\x01", false, Qt::ControlModifier));
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "\x01", true, Qt::ControlModifier));
  pressRaw(m, qtKey(QEvent::KeyRelease, Qt::Key_A, kScanA, {}, false, Qt::ControlModifier));
  pressRaw(m, qtKey(QEvent::KeyRelease, Qt::Key_Control, kScanCtrlL, {}, false, Qt::ControlModifier));
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_F13, kScanF13));            // in neither table: its label
  // Scan code 0 gives no usage, so the name is looked up by the character "=", which the table
  // calls VK_PLUS.
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Equal, 0, "="));           // no usage: the logical table
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Enter, kScanKpEnter, "\r"));  // keypad by place
  // The three calls for A show the flags: down for the first press, press for the repeat, neither
  // for the release.
  EXPECT_EQ(legacyCalls(), (QList<LegacyCall>{
                               {"VK_CONTROL", true, false, false, true, false, false},
                               {"VK_A", true, false, false, true, false, false},
                               {"VK_A", false, true, false, true, false, false},
                               {"VK_A", false, false, false, true, false, false},
                               {"VK_CONTROL", false, false, false, false, false, false},
                               {"F13", true, false, false, false, false, false},
                               {"VK_PLUS", true, false, false, false, false, false},
                               {"VK_ENTER", true, false, false, false, false, false},
                           }));
}

// A modifier pressed while another is reported held is still remembered, and goes up on leave.
TEST_F(KeyboardInput, RawModifierPressedUnderAnotherIsReleasedOnLeave) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  m.keyboardMode = QStringLiteral("legacy");
  // X11 gives the state before the press; Qt adds the key's own modifier.
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Alt, kScanAltL));
  // Alt is reported as held here and Control is not. Taking only the reported modifiers would
  // leave Control out of the flags and the slots.
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Control, kScanCtrlL, {}, false, Qt::AltModifier));
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Shift, kScanShiftR, {}, false, Qt::AltModifier | Qt::ControlModifier));
  EXPECT_TRUE(m.modifiers.alt && m.modifiers.ctrl && m.modifiers.shift);
  ASSERT_TRUE(m.toReleaseRawKeys.slot(ModifierSlot::leftControl).has_value());
  resetLog();
  m.enterOrLeave(false);
  // Each key-up carries the modifiers still held after it: right Shift goes with alt and ctrl,
  // Control with alt, and Alt with none. A key's own flag is therefore cleared before its release
  // is sent.
  EXPECT_EQ(legacyCalls(), (QList<LegacyCall>{
                               {"RShift", false, false, true, true, false, false},
                               {"VK_CONTROL", false, false, true, false, false, false},
                               {"VK_MENU", false, false, false, false, false, false},
                           }));
  EXPECT_TRUE(m.toReleaseRawKeys.empty());
}

// In this mode the codes go out untranslated: the keysym 0x61 as platformCode and the X11 key code
// 38 as positionCode. Num lock is on to show that the lock bits go along, as 4.
TEST_F(KeyboardInput, MapModeSendsThePlatformCodes) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  m.keyboardMode = QStringLiteral("map");
  locks_.state.num = true;
  resetLog();
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "a", false, Qt::NoModifier, 0x61));
  pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_A, kScanA, "a", true, Qt::NoModifier, 0x61));
  pressRaw(m, qtKey(QEvent::KeyRelease, Qt::Key_A, kScanA, "a", false, Qt::NoModifier, 0x61));
  const auto sent = argsOf("session_handle_ovrin_raw_key_event");
  ASSERT_EQ(sent.size(), 3);
  const bool downs[] = {true, true, false};  // a repeat goes as a down
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].value(QStringLiteral("platformCode")).toInt(), 0x61);
    EXPECT_EQ(sent[i].value(QStringLiteral("positionCode")).toInt(), static_cast<int>(kScanA));
    EXPECT_EQ(sent[i].value(QStringLiteral("lockModes")).toInt(), 4);
    EXPECT_EQ(sent[i].value(QStringLiteral("downOrUp")).toBool(), downs[i]);
  }
  EXPECT_EQ(sent[0].value(QStringLiteral("name")).toString(), QStringLiteral("a"));
  // The release event was given the text "a" too, but a key-up is sent without a name.
  EXPECT_EQ(sent[2].value(QStringLiteral("name")).toString(), QString());
  // The same raw events would make legacy calls in the other mode; a key must not go out on both
  // paths.
  EXPECT_TRUE(legacyCalls().isEmpty());
}

TEST_F(KeyboardInput, KeyboardModeComesFromTheCoreOrIsLegacy) {
  FFI& b = keyBundle();
  // A null answer stands for a core that has no mode to offer, and the model falls back to legacy
  // instead of an empty mode.
  ASSERT_TRUE(script(R"({"session_get_keyboard_mode":{"answer":null}})"));
  ASSERT_TRUE(await(b.inputModel().updateKeyboardMode()).done);
  EXPECT_EQ(b.inputModel().keyboardMode, QStringLiteral("legacy"));
  ASSERT_TRUE(script(R"({"session_get_keyboard_mode":{"answer":"map"}})"));
  ASSERT_TRUE(await(b.inputModel().updateKeyboardMode()).done);
  EXPECT_EQ(b.inputModel().keyboardMode, QStringLiteral("map"));
}

TEST_F(KeyboardInput, ExitingRelativeModeReleasesTheModifierNamesOnlyWhileOn) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  // The flags are set directly, with no key pressed, so the release slots have nothing to send.
  // What is sent below therefore does not depend on them.
  m.modifiers = {.ctrl = true, .alt = true};
  resetLog();
  m.exitRelativeMouseModeWithKeyRelease();
  // With relative mode off the call does nothing: no key is released and the flags stay as they
  // were.
  EXPECT_TRUE(newCalls().isEmpty());
  EXPECT_TRUE(m.modifiers.ctrl);

  m.relativeMouseMode.set(true);
  m.exitRelativeMouseModeWithKeyRelease();
  QStringList names;
  for (const LegacyCall& c : legacyCalls()) {
    // The flags must be cleared before the first release goes out, or ctrl and alt would still be
    // set in these calls.
    EXPECT_FALSE(c.down || c.press || c.alt || c.ctrl || c.shift || c.command) << c.name.toStdString();
    names << c.name;
  }
  // Both sides of all four modifiers are released, Shift and Meta included, although only ctrl and
  // alt were marked as held.
  EXPECT_EQ(names, (QStringList{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}));
  EXPECT_FALSE(m.modifiers.ctrl || m.modifiers.alt);
  EXPECT_FALSE(m.relativeMouseMode.value());
}

TEST_F(KeyboardInput, TypedTextIsNeverLogged) {
  FFI& b = keyBundle();
  InputModel& m = b.inputModel();
  // Capturing starts once the bundle is made and lasts over the leave, so lines written while keys
  // are released are checked too.
  LogCapture log;
  for (const QString& c : {QStringLiteral("q"), QStringLiteral("Z"), QStringLiteral("7")}) {
    // The key is Q each time and only the text changes, so the log is searched both for the key's
    // name and for each typed character.
    press(m, qtKey(QEvent::KeyPress, Qt::Key_Q, 24, c));
    pressRaw(m, qtKey(QEvent::KeyPress, Qt::Key_Q, 24, c));
  }
  m.enterOrLeave(false);
  // Without this the test would also pass if no key had been handled at all. Only the three
  // presses count here; the raw ones take the other path.
  EXPECT_EQ(keyCalls().size(), 3);  // the keys did go out
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(QLatin1String("VK_Q"))) << line.toStdString();
    // The quotes are part of the search: a bare 7 or q could well appear in a number or a word of
    // an unrelated line.
    for (const char* typed : {"\"q\"", "\"Z\"", "\"7\""}) EXPECT_FALSE(line.contains(QLatin1String(typed)));
  }
}

// The exact sizes catch an entry added to or lost from either table, which the sample rows alone
// would miss.
TEST(LegacyKeyNames, PhysicalTableFirstThenLogical) {
  EXPECT_EQ(input::legacyUsageTableSize(), 106u);
  EXPECT_EQ(input::legacyLogicalTableSize(), 114u);
  struct Row {
    // A usage of 0 means that the row tests the logical table; otherwise the physical one is asked
    // and logical is ignored. The usage has its page in the upper bits: 0x70004 is page 7, usage
    // 4.
    uint32_t usage;
    uint64_t logical;
    const char* name;
  };
  // The expected names are what the tables hold, even where they do not look alike: left Meta is
  // "Meta" while the right one is "RWin", and "=" is VK_PLUS.
  const Row rows[] = {
      {0x70004, 'a', "VK_A"},           {0x70027, '0', "VK_0"},        {0x7002E, '=', "VK_PLUS"},
      {0x70053, 0, "Num Lock"},         {0x70062, 0, "VK_NUMPAD0"},    {0x70061, 0, "VK_NUMPAD9"},
      {0x70045, 0, "VK_F12"},           {0x700E3, 0, "Meta"},          {0x700E7, 0, "RWin"},
      {0xC019E, 0, "LOCK_SCREEN"},      {0xC00CD, 0, "VK_PAUSE"},      {0x10082, 0, "VK_SLEEP"},
      {0, 92, "VK_BACKSLASH"},          {0, input::kNamedPlane + 0xD2B, "Apps"},
      {0, input::kNamedPlane + 0x80C, "VK_F12"}, {0, input::kSidedPlane + 0x239, "VK_NUMPAD9"},
      {0, input::kSidedPlane + 0x1F6, "Meta"},   {0, input::kSidedPlane + 0x105, "RAlt"},
  };
  for (const Row& row : rows) {
    const auto name = row.usage ? input::legacyNameByUsage(row.usage) : input::legacyNameByLogicalKey(row.logical);
    EXPECT_EQ(name, std::optional<QString>(QString::fromLatin1(row.name))) << row.name;
  }
  // No entry yields no name rather than an empty one, which is what lets the legacy path fall back
  // to the key's label, "F13".
  EXPECT_EQ(input::legacyNameByUsage(0x70068), std::nullopt);  // F13
  // One past the entry for VK_F12 at 0x80C, so the logical table ends its function keys there as
  // well.
  EXPECT_EQ(input::legacyNameByLogicalKey(input::kNamedPlane + 0x80D), std::nullopt);
}

// The remote image keeps focus and takes Tab and the window's shortcuts while it has focus.
TEST_F(KeyboardInput, RemoteImageCapturesTabAndShortcuts) {
  FFI& b = keyBundle();
  // The run without routing is the control: it shows that in this very window Tab does move the
  // focus and Ctrl+W does fire. Only then does their absence in the routed run mean anything.
  for (const bool routed : {false, true}) {
    SCOPED_TRACE(routed);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    auto* view = new RemoteImageView(b, &window);
    // Gives Tab somewhere to go after the view, so that a lost focus can be seen.
    auto* after = new QLineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+W")), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    window.show();
    QApplication::setActiveWindow(&window);
    // Window shortcuts and keyboard focus work only in an active window, so no key is sent before
    // it is one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    if (routed) {
      // Nothing else in the routed run gives the view focus, so the check below also shows that
      // routing does this itself.
      input::routeKeysToModel(*view, b.inputModel());
    } else {
      view->setFocusPolicy(Qt::StrongFocus);
      view->setFocus();
    }
    ASSERT_TRUE(view->hasFocus());
    resetLog();
    QTest::keyClick(view, Qt::Key_Tab);
    // QTest presses and releases Control around W, so this one click makes four key events.
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    if (routed) {
      EXPECT_TRUE(view->hasFocus());
      EXPECT_EQ(fired, 0);
      EXPECT_EQ(keyCalls().size(), 6);  // Tab, Control and W, each down and up
    } else {
      EXPECT_EQ(QApplication::focusWidget(), after);
      EXPECT_EQ(fired, 1);
      // Having focus is not enough for keys to reach the peer; without routing none is sent.
      EXPECT_TRUE(keyCalls().isEmpty());
    }
  }
}

}  // namespace
}  // namespace kestrine::ui::model::testing
