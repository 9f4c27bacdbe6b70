// The keyboard-shortcut page and its recording dialog over the stand-in core: what a key-down
// records, conflicts and the status line, the stored edits, reset, and the pictures under Xvfb.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/theme.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/shortcut_model.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::desktop::testing {
namespace {

using namespace kestrine::ui::testing;
using model::ShortcutBinding;

// X11 key codes (evdev code + 8).
constexpr quint32 kScanK = 45, kScanMinus = 20, kScanEscape = 9, kScanKpEnter = 104, kScanEnter = 36;
// Left Meta and left Shift, evdev codes 125 and 42, each with the 8 added.
constexpr quint32 kScanMetaL = 133, kScanShiftL = 50;
// The local option that holds the whole shortcut configuration as one JSON text; the tests seed it
// and read it back past the page.
const QString kOption = QStringLiteral("keyboard-shortcuts");

// Delivers one key event straight to the widget, so neither focus nor a window system is involved,
// and it has been handled by the time the call returns. The caller states the modifiers in full:
// nothing carries over from an earlier press, so a held Cmd must be passed again with the next
// key.
void send(QWidget* to, QEvent::Type type, int key, quint32 scan, Qt::KeyboardModifiers mods = {},
          const QString& text = {}, bool autoRepeat = false) {
  // The two zeros are the native virtual key and native modifiers; of the native values the scan
  // code alone says which physical key was pressed.
  QKeyEvent e(type, key, mods, scan, 0, 0, text, autoRepeat);
  QApplication::sendEvent(to, &e);
}

// Each row feeds one key-down to recordKeyDown() and checks the resulting state, then the status
// and the text derived from that state. No earlier state goes in, so the rows don't depend on
// their order.
TEST(RecordingState, AKeyDownReplacesTheStateAndNamesWhatCannotBeBound) {
  struct Row {
    const char* what;
    // A USB HID usage: the keyboard page 7 in the upper half, the key in the lower one. 0x7000E is
    // thus key 0x0E of page 7, the letter K.
    uint32_t usage;
    bool modifierOrLock;
    QString label;
    QSet<QString> held;
    // A key that can be bound fills key, one that cannot fills refused with the name to show.
    // Modifiers and lock keys leave both empty, which is what keeps the status at waiting.
    std::optional<QString> key, refused;
    RecordingStatus status;
    // The formatted held modifiers plus the key. A refused key is left out of it: Control with
    // minus gives just "Control", and Caps Lock with nothing held gives an empty text.
    QString combo;
  };
  const Row rows[] = {
      {"Cmd+Shift+K", 0x7000E, false, "K", {"shift", "primary"}, "k", std::nullopt, RecordingStatus::valid, "Cmd+Shift+K"},
      {"K alone", 0x7000E, false, "K", {}, "k", std::nullopt, RecordingStatus::needsModifier, "K"},
      {"Cmd alone waits", 0x700E3, true, "Meta", {"primary"}, std::nullopt, std::nullopt, RecordingStatus::waiting, "Cmd"},
      {"Shift alone is no refused key", 0x700E1, true, "Shift", {"shift"}, std::nullopt, std::nullopt,
       RecordingStatus::waiting, "Shift"},
      {"minus has no name", 0x7002D, false, "-", {"ctrl"}, std::nullopt, "-", RecordingStatus::refused, "Control"},
      {"a key without label", 0x70068, false, "", {"alt"}, std::nullopt, "this key", RecordingStatus::refused, "Option"},
      {"keypad Enter is enter", 0x70058, false, "Enter", {"alt"}, "enter", std::nullopt, RecordingStatus::valid,
       "Option+Enter"},
      {"Caps Lock waits", 0x70039, true, "CapsLock", {}, std::nullopt, std::nullopt, RecordingStatus::waiting, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RecordingState s = recordKeyDown(row.usage, row.modifierOrLock, row.label, row.held);
    EXPECT_EQ(s.key, row.key);
    EXPECT_EQ(s.refused, row.refused);
    EXPECT_EQ(s.held, row.held);
    // No conflicting action is passed, so the status follows from the recorded state alone.
    EXPECT_EQ(recordingStatus(s, std::nullopt), row.status);
    EXPECT_EQ(model::formatShortcutCombo(s.held, s.key), row.combo);
  }
}

// Combinations match by which modifiers they hold, not by how they are written: "first" names
// shift twice and in another order and still equals Cmd+Shift+K.
TEST(RecordingState, TheFirstOtherActionWithTheSameCombinationConflicts) {
  const QList<ShortcutBinding> stored{{"edit", {"primary", "shift"}, "k"},
                                      {"first", {"shift", "primary", "shift"}, "k"},
                                      {"second", {"primary", "shift"}, "k"},
                                      {"near", {"primary"}, "k"}};
  RecordingState cmdShiftK = recordKeyDown(0x7000E, false, "K", {"primary", "shift"});
  // Three entries hold Cmd+Shift+K. "edit" is the action being edited and is passed over, and
  // "first" stands before "second" in the list, so it is the one reported.
  EXPECT_EQ(conflictActionId(stored, "edit", cmdShiftK), QStringLiteral("first"));
  EXPECT_EQ(recordingStatus(cmdShiftK, QStringLiteral("first")), RecordingStatus::conflict);
  // Its own combination is no conflict.
  EXPECT_EQ(conflictActionId({stored[0]}, "edit", cmdShiftK), std::nullopt);
  // K without modifiers matches none of the entries, although all four use the key k.
  EXPECT_EQ(conflictActionId(stored, "edit", recordKeyDown(0x7000E, false, "K", {})), std::nullopt);
  // The modifiers must match exactly: Cmd+K finds "near" and not the Cmd+Shift+K entries that come
  // before it.
  EXPECT_EQ(conflictActionId(stored, "edit", recordKeyDown(0x7000E, false, "K", {"primary"})), QStringLiteral("near"));
}

// Gives each test an empty shortcut option before and after it runs, so bindings from one test
// don't reach the next. The helpers talk to the core directly, which lets a test compare what the
// page shows with what is stored.
class ShortcutsPage : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    store(QString());
  }
  void TearDown() override {
    // Goes before the base class TearDown, because store() still reaches the core through
    // instance_.
    store(QString());
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // ASSERT_TRUE leaves store() and not the calling test, so a failed write is reported while the
  // test itself runs on.
  void store(const QString& text) { ASSERT_TRUE(await(core().mainSetLocalOption(kOption, text)).done); }
  // Text that is not a JSON object, the empty text included, parses to an empty object, so a
  // missing option and an unreadable one look the same here.
  QJsonObject stored() { return QJsonDocument::fromJson(core().mainGetLocalOption(kOption).toUtf8()).object(); }
  // One compact JSON text per binding. QJsonObject sorts its members by name, so these read
  // action, key, mods whatever the order in the option; a check of the written order has to
  // compare the raw text.
  QStringList storedBindings() {
    QStringList out;
    for (const QJsonValue& v : stored().value(QStringLiteral("bindings")).toArray())
      out << QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return out;
  }
  // The text in the row's binding column. The action must have a row, because the label pointer is
  // used without a check.
  QString shown(KeyboardShortcutsPageBody& body, const char* id) {
    return body.rows().value(QString::fromLatin1(id)).binding->text();
  }
  // Gives one action a label that differs from its id, so a message with "Text chat" proves that
  // the dialog asked this function for the name.
  static QString labelOf(const QString& id) { return id == QLatin1String("toggle_chat") ? QStringLiteral("Text chat") : id; }
};

// One dialog takes a chain of key-downs, and each step starts from what the last one left, so the
// order of the blocks matters. The empty last argument passes no translation, which is why the
// expected texts are message keys. The dialog is never shown; it handles the events all the same.
TEST_F(ShortcutsPage, TheDialogRecordsTheLastKeyDownAndSavesCanonicalModifiers) {
  const QList<ShortcutBinding> stored{{"toggle_chat", {"primary", "shift"}, "k"}};
  RecordingDialog dialog(QStringLiteral("toggle_fullscreen"), QStringLiteral("Toggle fullscreen"), stored, labelOf, {});
  EXPECT_EQ(dialog.title()->text(), QStringLiteral("Set shortcut: Toggle fullscreen"));
  EXPECT_EQ(dialog.combo()->text(), QStringLiteral("shortcut-recording-press-keys-tip"));
  EXPECT_FALSE(dialog.saveButton()->isEnabled());

  // K alone: a modifier is required.
  send(&dialog, QEvent::KeyPress, Qt::Key_K, kScanK, {}, QStringLiteral("k"));
  EXPECT_EQ(dialog.combo()->text(), QStringLiteral("K"));
  EXPECT_EQ(dialog.statusText()->text(), QStringLiteral("shortcut-must-include-modifiers").replace(
                                             "{}", "Cmd / Control / Option / Shift"));
  EXPECT_FALSE(dialog.saveButton()->isEnabled());
  // Then Cmd alone drops the key and waits again.
  send(&dialog, QEvent::KeyPress, Qt::Key_Meta, kScanMetaL, Qt::MetaModifier);
  // The K from the step before must not remain: a key-down replaces the recording instead of
  // adding to it.
  EXPECT_EQ(dialog.combo()->text(), QStringLiteral("Cmd"));
  EXPECT_EQ(dialog.statusText()->text(), QStringLiteral("shortcut-recording-press-keys-tip"));
  // Minus cannot be bound and is named.
  send(&dialog, QEvent::KeyPress, Qt::Key_Minus, kScanMinus, Qt::MetaModifier, QStringLiteral("-"));
  EXPECT_EQ(dialog.statusText()->text(), QStringLiteral("shortcut-key-not-supported").replace("{}", "-"));
  EXPECT_FALSE(dialog.saveButton()->isEnabled());
  // Cmd+Shift+K belongs to the chat: a warning, and Save becomes Replace.
  send(&dialog, QEvent::KeyPress, Qt::Key_Shift, kScanShiftL, Qt::MetaModifier | Qt::ShiftModifier);
  // Shift was pressed in a step of its own and left the dialog waiting; this K completes the
  // combination.
  send(&dialog, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::MetaModifier | Qt::ShiftModifier, QStringLiteral("K"));
  EXPECT_EQ(dialog.combo()->text(), QStringLiteral("Cmd+Shift+K"));
  EXPECT_EQ(dialog.statusText()->text(), QStringLiteral("shortcut-already-bound-to \"Text chat\""));
  EXPECT_EQ(dialog.saveButton()->text(), QStringLiteral("Replace"));
  EXPECT_TRUE(dialog.saveButton()->isEnabled());
  // Releases and repeats change nothing.
  send(&dialog, QEvent::KeyRelease, Qt::Key_K, kScanK, Qt::MetaModifier | Qt::ShiftModifier);
  // The repeated K comes without modifiers on purpose. Were it recorded, the text would turn from
  // "Cmd+Shift+K" into "K", so the next check would notice.
  send(&dialog, QEvent::KeyPress, Qt::Key_K, kScanK, {}, QStringLiteral("k"), true);
  EXPECT_EQ(dialog.combo()->text(), QStringLiteral("Cmd+Shift+K"));
  // Control+Option+Enter on the keypad: valid, saved as enter in canonical order.
  send(&dialog, QEvent::KeyPress, Qt::Key_Enter, kScanKpEnter, Qt::AltModifier | Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(dialog.statusText()->text(), QStringLiteral("Valid"));
  // The label goes back from Replace to Save as soon as the recorded combination conflicts with
  // nothing.
  EXPECT_EQ(dialog.saveButton()->text(), QStringLiteral("Save"));
  QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(dialog.result().has_value());
  EXPECT_EQ(dialog.result()->binding, (ShortcutBinding{"toggle_fullscreen", {"ctrl", "alt"}, "enter"}));
  // The earlier conflict with the chat leaves no trace: the result names an action to clear just
  // when the saved combination itself is taken.
  EXPECT_EQ(dialog.result()->clearActionId, std::nullopt);
  // RecordingDialog has its own result(), which hides the QDialog one, so the exit code needs the
  // qualified name.
  EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
}

TEST_F(ShortcutsPage, ReplaceNamesTheOtherActionAndEscapeCancels) {
  const QList<ShortcutBinding> stored{{"toggle_chat", {"ctrl"}, "enter"}};
  RecordingDialog replace(QStringLiteral("toggle_fullscreen"), QStringLiteral("Toggle fullscreen"), stored, labelOf, {});
  // The main Enter key arrives as Key_Return with another scan code than the keypad's Enter, yet
  // both are bound as "enter". It therefore meets the chat's Control+Enter.
  send(&replace, QEvent::KeyPress, Qt::Key_Return, kScanEnter, Qt::ControlModifier, QStringLiteral("\r"));
  QTest::mouseClick(replace.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(replace.result().has_value());
  EXPECT_EQ(replace.result()->clearActionId, QStringLiteral("toggle_chat"));

  RecordingDialog escape(QStringLiteral("toggle_fullscreen"), QStringLiteral("Toggle fullscreen"), stored, labelOf, {});
  // The dialog has to be visible first, or the later isVisible() check would pass without Escape
  // doing anything.
  escape.open();
  send(&escape, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::ControlModifier, QStringLiteral("k"));
  // Control+K was already a valid recording. Escape is not taken as a key but closes the dialog,
  // and the recording is thrown away.
  send(&escape, QEvent::KeyPress, Qt::Key_Escape, kScanEscape);
  EXPECT_FALSE(escape.isVisible());
  EXPECT_EQ(escape.QDialog::result(), QDialog::Rejected);
  EXPECT_FALSE(escape.result().has_value());
}

TEST_F(ShortcutsPage, EditsAreStoredAtOnceAndTheListFollows) {
  // The third binding, with the modifier "hyper", is there to be ignored: it is not offered to the
  // dialog, and the next write drops it from the option.
  store(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"toggle_fullscreen","mods":["ctrl"],"key":"k"},{"action":"toggle_chat","mods":["primary","shift"],"key":"j"},{"action":"gone","mods":["hyper"],"key":"x"}]})"));
  // The translation returns its argument, so the labels below are the untranslated texts.
  KeyboardShortcutsPageBody body(instance_->ffi(), [](const QString& t) { return t; });
  // Pass-through hides nothing here.
  EXPECT_EQ(shown(body, "toggle_fullscreen"), QStringLiteral("Control+K"));
  EXPECT_EQ(shown(body, "toggle_chat"), QStringLiteral("Cmd+Shift+J"));
  // An em dash stands for an action without a binding. Such a row has an edit button but no clear
  // button.
  EXPECT_EQ(shown(body, "refresh"), QStringLiteral("\u2014"));
  EXPECT_EQ(body.rows().value("refresh").clear, nullptr);
  EXPECT_NE(body.rows().value("toggle_chat").clear, nullptr);
  EXPECT_FALSE(body.rows().contains(QStringLiteral("reset_canvas")));
  EXPECT_EQ(body.rows().size(), 54);

  // Recording Cmd+Shift+J for the full screen takes it from the chat.
  QList<ShortcutBinding> offered;
  // Stands in for the dialog, so this test covers what the page does before and after it. The
  // parameters are taken by value because they must live as long as the coroutine; the capture
  // refers to a variable of the test.
  body.recordingPrompt = [&](QString id, QString label, QList<ShortcutBinding> stored)
      -> QCoro::Task<std::optional<RecordingResult>> {
    offered = stored;
    EXPECT_EQ(id, QStringLiteral("toggle_fullscreen"));
    EXPECT_EQ(label, QStringLiteral("Toggle fullscreen"));
    co_return RecordingResult{{"toggle_fullscreen", {"primary", "shift"}, "j"}, QStringLiteral("toggle_chat")};
  };
  // Marks the end of the log so that calls made while seeding the option and building the page
  // don't count below.
  const qsizetype logStart = callLog().size();
  QTest::mouseClick(body.rows().value("toggle_fullscreen").edit, Qt::LeftButton);
  // The click starts work that ends later, so the row is polled until it shows the new binding.
  ASSERT_TRUE(processUntil([&] { return shown(body, "toggle_fullscreen") == QLatin1String("Cmd+Shift+J"); }));
  EXPECT_EQ(offered.size(), 2);  // the invalid binding is not offered
  EXPECT_EQ(shown(body, "toggle_chat"), QStringLiteral("\u2014"));
  // Members in the order the user reads them.
  EXPECT_EQ(core().mainGetLocalOption(kOption),
            QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"toggle_fullscreen","mods":["primary","shift"],"key":"j"}]})"));
  EXPECT_TRUE(stored().value(QStringLiteral("pass_through")).toBool());
  const QStringList calls = callNames(callLog(logStart));
  // The reload must follow the last write, so that it finds the new text. lastIndexOf() gives -1
  // for a call that was not made, so a missing reload fails here too.
  EXPECT_GT(calls.lastIndexOf("main_reload_keyboard_shortcuts"), calls.lastIndexOf("main_set_local_option"));

  // A cancelled dialog changes nothing.
  body.recordingPrompt = [](QString, QString, QList<ShortcutBinding>) -> QCoro::Task<std::optional<RecordingResult>> {
    co_return std::nullopt;
  };
  const QStringList before = storedBindings();
  QTest::mouseClick(body.rows().value("refresh").edit, Qt::LeftButton);
  // A cancelled prompt has no visible outcome to wait for, so pending events are worked off before
  // the comparison.
  drainEvents();
  EXPECT_EQ(storedBindings(), before);

  // Clear removes the binding and its button.
  QTest::mouseClick(body.rows().value("toggle_fullscreen").clear, Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return shown(body, "toggle_fullscreen") == QStringLiteral("\u2014"); }));
  // The row is looked up again after the change, since a button pointer taken earlier belongs to
  // the row as it was.
  EXPECT_EQ(body.rows().value("toggle_fullscreen").clear, nullptr);
  EXPECT_TRUE(storedBindings().isEmpty());
}

// The pencil opens the real recording dialog over the page's window: what it saves is stored at
// once and shown, a cancelled one stores nothing, and either way the dialog goes.
TEST_F(ShortcutsPage, ThePencilsDialogStoresWhatItSavesAndGoes) {
  // One way to answer the dialog, with what must be stored and shown after it. An empty bindings
  // list also tells the loop below that no write is expected.
  struct Case {
    const char* what;
    std::function<void(RecordingDialog&)> answer;
    QStringList bindings;  // stored afterwards
    QString shown;         // the row afterwards
  };
  const Case cases[] = {
      {"Save",
       [](RecordingDialog& d) {
         send(&d, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("K"));
         ASSERT_EQ(d.statusText()->text(), QStringLiteral("Valid"));
         QTest::mouseClick(d.saveButton(), Qt::LeftButton);
       },
       {R"({"action":"toggle_fullscreen","key":"k","mods":["ctrl","shift"]})"},
       QStringLiteral("Control+Shift+K")},
      {"Cancel",
       [](RecordingDialog& d) {
         send(&d, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::ControlModifier, QStringLiteral("k"));
         QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
       },
       {}, QStringLiteral("\u2014")},
      {"Escape",
       [](RecordingDialog& d) {
         send(&d, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::ControlModifier, QStringLiteral("k"));
         send(&d, QEvent::KeyPress, Qt::Key_Escape, kScanEscape);
       },
       {}, QStringLiteral("\u2014")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty list, so the binding saved by the first one cannot show up in
    // the cancelled ones.
    store(QStringLiteral(R"({"enabled":true,"bindings":[]})"));
    QWidget window;
    // The window owns the body and deletes it at the end of each round.
    auto* body = new KeyboardShortcutsPageBody(instance_->ffi(), [](const QString& t) { return t; }, &window);
    window.show();
    // Taken after store(), whose own write would otherwise be found by the search for
    // main_set_local_option below.
    const qsizetype logStart = callLog().size();
    QTest::mouseClick(body->rows().value("toggle_fullscreen").edit, Qt::LeftButton);
    // QPointer becomes null when the dialog is destroyed, which is how the test sees that it is
    // gone and not just hidden.
    QPointer<RecordingDialog> dialog;
    ASSERT_TRUE(processUntil([&] {
      dialog = window.findChild<RecordingDialog*>();
      return dialog && dialog->isVisible();
    }));
    c.answer(*dialog);
    ASSERT_TRUE(processUntil([&] {
      // Deletions asked for with deleteLater() may wait for a return to an outer event loop, which
      // does not happen inside a test, so they are delivered by hand.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return dialog.isNull();
    })) << "the closed dialog goes";
    // A save can be awaited through the row's new text. A cancel leaves nothing to wait for, so
    // events are drained and the call log must show no write.
    if (!c.bindings.isEmpty()) {
      ASSERT_TRUE(processUntil([&] { return shown(*body, "toggle_fullscreen") == c.shown; }));
      EXPECT_GT(callNames(callLog(logStart)).lastIndexOf("main_reload_keyboard_shortcuts"), -1);
    } else {
      drainEvents();
      EXPECT_EQ(shown(*body, "toggle_fullscreen"), c.shown);
      EXPECT_EQ(callNames(callLog(logStart)).indexOf("main_set_local_option"), -1);
    }
    EXPECT_EQ(storedBindings(), c.bindings);
  }
}

TEST_F(ShortcutsPage, ResetAsksFirstAndReplacesOnlyTheBindings) {
  store(QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})"));
  DesktopKeyboardShortcutsPage page(instance_->ffi(), [](const QString& t) { return t; });
  KeyboardShortcutsPageBody& body = *page.body();
  // The prompt below reads this by reference, so one prompt can decline first and agree later.
  bool answer = false;
  int asked = 0;
  body.confirmReset = [&]() -> QCoro::Task<bool> {
    ++asked;
    co_return answer;
  };
  QTest::mouseClick(page.resetButton(), Qt::LeftButton);
  drainEvents();
  // The click did ask, so the unchanged row comes from the refusal and not from a click that went
  // nowhere.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shown(body, "refresh"), QStringLiteral("Option+R"));

  answer = true;
  QTest::mouseClick(page.resetButton(), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] { return shown(body, "refresh") == QStringLiteral("\u2014"); }));
  // The stand-in's defaults without Control+Alt+Del and reset canvas.
  EXPECT_EQ(storedBindings().size(), 7);
  EXPECT_EQ(shown(body, "switch_display_next"), QStringLiteral("Cmd+Option+Right"));
  EXPECT_EQ(shown(body, "send_ctrl_alt_del"), QStringLiteral("\u2014"));
  // The old "refresh" binding is gone, but the other members of the option outlive the reset.
  EXPECT_TRUE(stored().value(QStringLiteral("enabled")).toBool());
  EXPECT_TRUE(stored().value(QStringLiteral("pass_through")).toBool());

  // Defaults that are no list stop the reset; nothing is stored.
  ASSERT_TRUE(script(R"({"main_get_default_keyboard_shortcuts": {"answer": "{}"}})"));
  const QStringList before = storedBindings();
  // Called directly instead of through the button, so that the failure can be read: done says the
  // task ended, error that it ended by failing. The scripted answer "{}" is valid JSON but an
  // object, not a list.
  auto failed = await(body.resetToDefaults());
  ASSERT_TRUE(failed.done);
  EXPECT_TRUE(failed.error);
  EXPECT_EQ(storedBindings(), before);
}

TEST_F(ShortcutsPage, DisabledShortcutsShowOnlyTheDescription) {
  store(QStringLiteral(R"({"enabled":false,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})"));
  KeyboardShortcutsPageBody body(instance_->ffi(), [](const QString& t) { return t; });
  // One binding is stored, yet no rows are built while the option says enabled is false.
  EXPECT_TRUE(body.rows().isEmpty());
  EXPECT_EQ(body.description()->text(), QStringLiteral("shortcut-page-description"));
  // An edit made while the option is unreadable writes a new object with the one binding.
  store(QStringLiteral("not json"));
  // The edit goes through setBinding() because there is no row with a button to click.
  ASSERT_TRUE(await(body.setBinding(QStringLiteral("refresh"), ShortcutBinding{"refresh", {"alt"}, "r"})).done);
  // Compared as objects, so the order of the members in the text plays no part.
  EXPECT_EQ(stored(), QJsonDocument::fromJson(R"({"enabled":false,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})").object());
}

// The relative luminance contrast of two colours (1 to 21).
double shortcutsPageContrast(const QColor& a, const QColor& b) {
  // Undoes the sRGB curve for each channel, then weights the three by how bright they look to the
  // eye, green the most. Black gives 0 and white 1.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. White on black
  // gives 1.05 / 0.05 = 21, two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The recording dialog's "press a key" hints stand out from its background in both themes;
// pictures go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(ShortcutsPage, TheWaitingHintsAreReadableInBothThemes) {
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  DesktopKeyboardShortcutsPage page(instance_->ffi());
  instance_->theme().attach(&page);
  page.resize(720, 760);
  page.show();
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    // A new dialog for each theme, built after the switch has finished and with no key sent, so it
    // shows its waiting texts.
    RecordingDialog dialog(QStringLiteral("toggle_fullscreen"), QStringLiteral("Toggle fullscreen"), {}, labelOf,
                           [this](const QString& t) { return translate(instance_->ffi(), t); }, &page);
    dialog.show();
    QTest::qWait(50);
    ASSERT_EQ(recordingStatus(dialog.state(), dialog.conflict()), RecordingStatus::waiting);
    const QImage shot = dialog.grab().toImage();
    // A pixel near the corner, away from the labels, stands for the background.
    const QColor background = shot.pixelColor(2, 2);
    for (QLabel* hint : {dialog.combo(), dialog.statusText()}) {
      SCOPED_TRACE(hint->text().toStdString());
      // The label's place within the dialog, used as pixel positions in the picture; the two agree
      // at a device pixel ratio of 1.
      const QRect area(hint->mapTo(&dialog, QPoint(0, 0)), hint->size());
      // Starts at the contrast of two equal colours, so a label that draws nothing stays at 1 and
      // fails. The strongest pixel counts, since the smoothed edges of letters are paler than
      // their strokes.
      double best = 1;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          best = std::max(best, shortcutsPageContrast(shot.pixelColor(x, y), background));
      // On a white background this asks for a text luminance of at most 0.3, as 1.05 / (0.3 +
      // 0.05) = 3.
      EXPECT_GE(best, 3.0) << "the hint is lost in the background";
    }
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/shortcut_dialog_waiting_%1_xvfb.png").arg(themeModeName(mode))));
    dialog.reject();
  }
  // The theme outlives the page and TearDown() resets just the shortcut option, so the mode and
  // its option are put back here.
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  ASSERT_TRUE(await(core().mainSetLocalOption(QStringLiteral("theme"), QString())).done);
}

// The page and the dialog in each status, as the screen shows them.
TEST_F(ShortcutsPage, PicturesOfThePageAndTheDialog) {
  // Other platform plugins, such as offscreen, skip the test before anything is stored or drawn.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "pictures are taken under Xvfb";
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  // The chat's Cmd+Shift+K is needed further down: the conflict picture records the same
  // combination for the full screen.
  store(QStringLiteral(R"({"enabled":true,"bindings":[{"action":"switch_display_next","mods":["primary","alt"],"key":"arrow_right"},{"action":"toggle_chat","mods":["primary","shift"],"key":"k"},{"action":"toggle_fullscreen","mods":["ctrl","shift"],"key":"f"}]})"));
  DesktopKeyboardShortcutsPage page(instance_->ffi());
  instance_->theme().attach(&page);
  page.resize(720, 760);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTest::qWait(100);
  const QImage shot = page.grab().toImage();
  ASSERT_TRUE(shot.save(dir + QStringLiteral("/shortcuts_page.png")));
  // Something is drawn besides the background.
  QSet<QRgb> colours;
  // Every fourth pixel in both directions is enough to tell a drawn page from a blank one, which
  // would yield a single colour.
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4) colours << shot.pixel(x, y);
  EXPECT_GT(colours.size(), 3);

  // A picture's file name without its ending, the keys that lead to it, and the status the dialog
  // must then have.
  struct State {
    const char* file;
    std::function<void(QWidget*)> keys;
    RecordingStatus status;
  };
  const State states[] = {
      {"dialog_waiting", [](QWidget*) {}, RecordingStatus::waiting},
      {"dialog_refused",
       [](QWidget* d) { send(d, QEvent::KeyPress, Qt::Key_Minus, kScanMinus, Qt::ControlModifier, QStringLiteral("-")); },
       RecordingStatus::refused},
      {"dialog_needs_modifier",
       [](QWidget* d) { send(d, QEvent::KeyPress, Qt::Key_K, kScanK, {}, QStringLiteral("k")); },
       RecordingStatus::needsModifier},
      {"dialog_conflict",
       [](QWidget* d) {
         send(d, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::MetaModifier | Qt::ShiftModifier, QStringLiteral("K"));
       },
       RecordingStatus::conflict},
      {"dialog_valid",
       [](QWidget* d) {
         // None of the three stored bindings uses Control+Option+K, so this one is valid.
         send(d, QEvent::KeyPress, Qt::Key_K, kScanK, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("k"));
       },
       RecordingStatus::valid},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.file);
    // Uses the stored bindings and the page's own labels, so the conflict picture shows the name
    // the page gives the chat.
    RecordingDialog dialog(QStringLiteral("toggle_fullscreen"), QStringLiteral("Toggle fullscreen"),
                           model::shortcut_json::bindingsForEdit(core().mainGetLocalOption(kOption)),
                           [&page](const QString& id) { return page.body()->labelFor(id); },
                           [this](const QString& t) { return translate(instance_->ffi(), t); }, &page);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    s.keys(&dialog);
    // Checked before the picture is saved, so a mismatch between file name and pictured status is
    // reported.
    EXPECT_EQ(recordingStatus(dialog.state(), dialog.conflict()), s.status);
    // Lets the dialog settle after the key before it is grabbed.
    QTest::qWait(50);
    ASSERT_TRUE(dialog.grab().save(dir + QLatin1Char('/') + QLatin1String(s.file) + QStringLiteral(".png")));
    dialog.reject();
  }
}

}  // namespace
}  // namespace kestrine::ui::desktop::testing
