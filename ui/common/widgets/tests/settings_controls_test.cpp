// Over the stand-in core: the audio input chooser's devices, current device and stored choice (global
// and voice call), the shortcuts row's page, and the rename prompt.
#include <QJsonArray>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "common/widgets/audio_input/audio_input.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/rename_dialog.h"
#include "desktop/pages/desktop_setting_page/shortcuts_configure_row.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "dialog_test_support.h"
#include "generated_bridge/kestrine_impl.h"

namespace kestrine::ui::testing {
namespace {

using audio_input::AudioInput;
using audio_input::DevicesInfo;

// The calls of a name logged since `from`, with their arguments.
QList<QJsonObject> callsOf(const QString& name, qsizetype from) {
  QList<QJsonObject> out;
  // `from` is the length of the log noted earlier by the test, so calls made while setting up are
  // not counted.
  for (const QJsonObject& l : callLog(from)) {
    if (l.value(QStringLiteral("call")).toString() == name) out << l.value(QStringLiteral("args")).toObject();
  }
  return out;
}

class AudioInputTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    // An empty option means that no device was chosen. Every test starts from there, whatever an
    // earlier one stored.
    ASSERT_TRUE(await(ffi().bind().mainSetOption(audio_input::kAudioInputOption, QString())).done);
  }
  PlatformFFI& ffi() { return instance_->ffi(); }
  // Scripts the three answers a chooser depends on. `list` is pasted in as raw JSON, while
  // `voiceDevice` lands between quotes without escaping, so it must hold no quotes or backslashes.
  // devices("[]", false) gives an empty array, false and an empty device name.
  void devices(const char* list, bool loopback, const char* voiceDevice = "") {
    const std::string s = std::string(R"({"main_get_sound_inputs":{"answer":)") + list +
                          R"(},"main_audio_support_loopback":{"answer":)" + (loopback ? "true" : "false") +
                          R"(},"get_voice_call_input_device":{"answer":")" + voiceDevice + R"("}})";
    ASSERT_TRUE(script(s.c_str()));
  }
  DevicesInfo info(bool isCm = false, bool voiceCall = false) {
    // If the task brings no value the expectation fails, and the caller goes on with an empty
    // DevicesInfo instead of reading an empty optional.
    auto got = await(audio_input::getDevicesInfo(ffi(), isCm, voiceCall));
    EXPECT_TRUE(got.value);
    return got.value.value_or(DevicesInfo{});
  }
  // The chooser as the General tab shows it: a drop-down of the devices.
  AudioInput* chooser(QStringList* changed = nullptr) {
    // AudioInput hands the builder its devices, the current one and a setter. The drop-down uses
    // the device names as both keys and values, notes each reported pick in `changed` and then
    // passes it to the setter. The chooser has no parent, so the caller owns it, and `changed` has
    // to outlive it.
    auto* input = new AudioInput(ffi(), [changed](const QStringList& devices, const QString& current,
                                                  AudioInput::Setter set) -> QWidget* {
      return new dialog::ComboBox({devices, devices, current, [set, changed](const QString& key) {
                                     if (changed) *changed << key;
                                     set(key);
                                   }, true});
    });
    // The devices arrive from the core asynchronously; before that there is no content to look at.
    EXPECT_TRUE(processUntil([input] { return input->loaded(); }));
    return input;
  }
};

TEST_F(AudioInputTest, LoopbackPutsSystemSoundFirstAndStoresItAsEmpty) {
  devices(R"(["Mic A","Mic B"])", true);
  const DevicesInfo i = info();
  EXPECT_EQ(i.devices, (QStringList{"System Sound", "Mic A", "Mic B"}));
  // Nothing is stored, yet the current device is not empty: with loopback, an empty option stands
  // for the system sound.
  EXPECT_EQ(i.current, QStringLiteral("System Sound"));
  // Taken once for the whole test, so the number of logged stores below grows from 1 to 2 instead
  // of starting again.
  const qsizetype from = callLog().size();
  std::unique_ptr<AudioInput> input(chooser());
  auto* combo = dynamic_cast<dialog::ComboBox*>(input->content());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QStringLiteral("System Sound"));
  // Index 1 is "Mic A", as the system sound takes index 0.
  combo->pickIndex(1);
  ASSERT_TRUE(processUntil([&] { return callsOf(QStringLiteral("main_set_option"), from).size() == 1; }));
  // The log shows that the call was made; its reply is let through before the option is read back.
  drainReplies();
  EXPECT_EQ(ffi().bind().mainGetOptionSync(audio_input::kAudioInputOption), QStringLiteral("Mic A"));
  combo->pickIndex(0);
  ASSERT_TRUE(processUntil([&] { return callsOf(QStringLiteral("main_set_option"), from).size() == 2; }));
  drainReplies();
  const QList<QJsonObject> sets = callsOf(QStringLiteral("main_set_option"), from);
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[1].value(QStringLiteral("key")).toString(), QStringLiteral("audio-input"));
  EXPECT_EQ(sets[1].value(QStringLiteral("value")).toString(), QString());  // the default is stored empty
}

TEST_F(AudioInputTest, WithoutLoopbackTheFirstDeviceShowsAndPickingItStoresIt) {
  devices(R"(["Mic A","Mic B"])", false);
  const DevicesInfo i = info();
  EXPECT_EQ(i.devices, (QStringList{"Mic A", "Mic B"}));
  // Without loopback an empty option stands for no device, so nothing is current although the
  // drop-down will show its first entry.
  EXPECT_EQ(i.current, QString());
  QStringList changed;
  std::unique_ptr<AudioInput> input(chooser(&changed));
  auto* combo = dynamic_cast<dialog::ComboBox*>(input->content());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Mic A"));
  // "Mic A" is already shown, but the drop-down was given an empty current key that matches no
  // entry. Picking the shown entry therefore still counts as a change, is reported and gets
  // stored.
  combo->pickIndex(0);
  EXPECT_EQ(changed, QStringList{"Mic A"});
  EXPECT_TRUE(processUntil(
      [&] { return ffi().bind().mainGetOptionSync(audio_input::kAudioInputOption) == QStringLiteral("Mic A"); }));
  drainReplies();
}

TEST_F(AudioInputTest, AStaleDeviceIsCurrentAndNothingIsStoredUntilAPick) {
  // "Old Mic" is not in the device list scripted next, like a microphone that was unplugged after
  // it had been chosen.
  ASSERT_TRUE(await(ffi().bind().mainSetOption(audio_input::kAudioInputOption, QStringLiteral("Old Mic"))).done);
  devices(R"(["Mic A"])", true);
  // Noted after the option was stored above, so that this store does not count as one made by the
  // chooser.
  const qsizetype from = callLog().size();
  EXPECT_EQ(info().current, QStringLiteral("Old Mic"));
  std::unique_ptr<AudioInput> input(chooser());
  auto* combo = dynamic_cast<dialog::ComboBox*>(input->content());
  ASSERT_NE(combo, nullptr);
  // The stored name has no entry in the list, so the first entry is displayed while `current`
  // keeps the old name.
  EXPECT_EQ(combo->currentText(), QStringLiteral("System Sound"));
  // Gives a store made by mistake the time to reach the log; without this the empty log would
  // prove little.
  settle();
  EXPECT_TRUE(callsOf(QStringLiteral("main_set_option"), from).isEmpty());
  EXPECT_EQ(ffi().bind().mainGetOptionSync(audio_input::kAudioInputOption), QStringLiteral("Old Mic"));
}

TEST_F(AudioInputTest, NoDevicesAndNoLoopbackShowNothing) {
  devices("[]", false);
  // The builder makes a drop-down whenever it is called, so the missing content shows that it was
  // not called for an empty list.
  std::unique_ptr<AudioInput> input(chooser());
  EXPECT_EQ(input->content(), nullptr);
  EXPECT_TRUE(input->findChildren<QWidget*>().isEmpty());
}

TEST_F(AudioInputTest, VoiceCallsUseTheCoresDeviceAndNotTheOption) {
  devices(R"(["Mic A","Mic B"])", true, "Mic B");
  const qsizetype from = callLog().size();
  // The option is empty and would mean the system sound here, so "Mic B" can have come from the
  // voice-call device alone.
  EXPECT_EQ(info(true, true).current, QStringLiteral("Mic B"));
  ASSERT_TRUE(await(audio_input::setDevice(ffi(), QStringLiteral("Mic A"), true, true)).done);
  // The system sound goes to the core as an empty device name, the same rule as for the stored
  // option. The flag differs from the call before, so that both of its values are seen to be
  // passed on.
  ASSERT_TRUE(await(audio_input::setDevice(ffi(), QStringLiteral("System Sound"), false, true)).done);
  const QList<QJsonObject> gets = callsOf(QStringLiteral("get_voice_call_input_device"), from);
  ASSERT_EQ(gets.size(), 1);
  EXPECT_TRUE(gets[0].value(QStringLiteral("isCm")).toBool());
  const QList<QJsonObject> sets = callsOf(QStringLiteral("set_voice_call_input_device"), from);
  ASSERT_EQ(sets.size(), 2);
  EXPECT_TRUE(sets[0].value(QStringLiteral("isCm")).toBool());
  EXPECT_EQ(sets[0].value(QStringLiteral("device")).toString(), QStringLiteral("Mic A"));
  EXPECT_FALSE(sets[1].value(QStringLiteral("isCm")).toBool());
  EXPECT_EQ(sets[1].value(QStringLiteral("device")).toString(), QString());
  // A voice call must leave the general choice alone, so the option is neither written nor read.
  EXPECT_TRUE(callsOf(QStringLiteral("main_set_option"), from).isEmpty());
  EXPECT_TRUE(callsOf(QStringLiteral("main_get_option"), from).isEmpty());

  // The session's voice-call chooser stores through the core as well.
  std::unique_ptr<AudioInput> input(new AudioInput(
      ffi(), [](const QStringList& d, const QString& c, AudioInput::Setter set) -> QWidget* {
        return new dialog::ComboBox({d, d, c, [set](const QString& k) { set(k); }, true});
      },
      true));
  // The chooser was built with the voice-call argument set, so its device comes from the core's
  // voice-call answer.
  ASSERT_TRUE(processUntil([&] { return input->loaded(); }));
  auto* combo = dynamic_cast<dialog::ComboBox*>(input->content());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Mic B"));
  // The list is "System Sound", "Mic A", "Mic B" and the last is shown, so index 1 is a real
  // change to "Mic A".
  combo->pickIndex(1);
  // Two stores were made directly above, so the chooser's own is the third.
  ASSERT_TRUE(processUntil([&] { return callsOf(QStringLiteral("set_voice_call_input_device"), from).size() == 3; }));
  drainReplies();
  const QList<QJsonObject> later = callsOf(QStringLiteral("set_voice_call_input_device"), from);
  ASSERT_EQ(later.size(), 3);
  EXPECT_FALSE(later[2].value(QStringLiteral("isCm")).toBool());
  EXPECT_EQ(later[2].value(QStringLiteral("device")).toString(), QStringLiteral("Mic A"));
}

TEST_F(AudioInputTest, ShortcutsRowPushesTheKeyboardShortcutPage) {
  QList<QWidget*> pushed;
  // The translator puts a tilde before each key, which tells a text that went through translation
  // from a raw one.
  dialog::ShortcutsConfigureRow row(ffi(), [](const QString& k) { return QStringLiteral("~") + k; },
                                    [&](QWidget* page) { pushed << page; });
  row.resize(400, 40);
  row.show();
  EXPECT_EQ(row.text(), QStringLiteral("~Configure shortcuts..."));
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(380, 20));  // the arrow's end reacts too
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_NE(qobject_cast<desktop::DesktopKeyboardShortcutsPage*>(pushed[0]), nullptr);
  // The push callback just collects the page without giving it a parent, so the test deletes it.
  qDeleteAll(pushed);
}

// The rename prompt in a window of its own.
class RenameDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(800, 600);
    window_.show();
    // The manager needs its overlay before a prompt can be opened in the window.
    dialogs_.setOverlayState(&window_);
  }
  void TearDown() override {
    // Dialogs are closed and their events handled while the window they sit in still exists.
    dialogs_.dismissAll();
    settle();
  }
  // Looked up anew at each call, because every prompt brings its own field; null when none is
  // found.
  QLineEdit* input() {
    auto* field = window_.findChild<dialog::DialogTextField*>(QStringLiteral("renameField"));
    return field ? field->input() : nullptr;
  }
  QLabel* error() {
    auto* field = window_.findChild<dialog::DialogTextField*>(QStringLiteral("renameField"));
    return field ? field->errorLabel() : nullptr;
  }
  // A button of the dialog by its label.
  void press(const char* label) {
    // Clicks the first button with this label and leaves. If no button has it, the failure below
    // names the label and ends this helper, not the test.
    for (auto* b : window_.findChildren<QPushButton*>()) {
      if (b->text() == QLatin1String(label)) return QTest::mouseClick(b, Qt::LeftButton);
    }
    FAIL() << label;
  }
  // The manager's list of tags is empty once every dialog is closed.
  bool open() const { return !dialogs_.tags().isEmpty(); }

  QWidget window_;
  OverlayDialogManager dialogs_;
};

TEST_F(RenameDialogTest, SubmitHandsOverTheTrimmedTextAndTheValidatorSeesItUntrimmed) {
  // `typed` holds the keystrokes after the caret was put behind the initial "old"; a \b in it
  // stands for the Backspace key. `submitted` and `validated` list what each callback must have
  // received, in order.
  struct Row {
    const char* what;
    bool withValidator;
    QString typed;
    bool useEnter;
    QStringList submitted;
    QStringList validated;
  };
  // Third row: three Backspaces empty "old" and the rest leaves "  New  ". The validator gets it
  // with its blanks, the submit callback gets "New". Without a validator an empty name is handed
  // over as it is.
  const Row rows[] = {
      {"unchanged name, no validator", false, "", false, {"old"}, {}},
      {"empty name, no validator", false, "\b\b\b", false, {""}, {}},
      {"blanks trimmed, validator sees them", true, "\b\b\b  New  ", false, {"New"}, {"  New  "}},
      {"Enter submits", true, " x", true, {"old x"}, {"old x"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QStringList submitted, validated;
    dialog::RenameOptions options;
    if (r.withValidator) {
      // The comma notes the text first and then returns nullopt, which means accepted.
      options.validator = [&](const QString& t) -> std::optional<QString> { return validated << t, std::nullopt; };
    }
    dialog::renameDialog(dialogs_, QStringLiteral("old"), [&](const QString& n) { submitted << n; }, options);
    ASSERT_TRUE(open());
    ASSERT_NE(input(), nullptr);
    EXPECT_EQ(input()->text(), QStringLiteral("old"));
    settle();
    input()->setFocus();
    // Moves the caret behind the text and drops any selection, so " x" gives "old x" instead of
    // replacing the name.
    QTest::keyClick(input(), Qt::Key_End);
    for (const QChar c : r.typed) {
      if (c == u'\b') QTest::keyClick(input(), Qt::Key_Backspace);
      else QTest::keyClicks(input(), QString(c));
    }
    if (r.useEnter) QTest::keyClick(input(), Qt::Key_Return);
    else press("OK");
    // Checked without waiting for events: the callbacks have run and the prompt is closed by the
    // time the click or the key press returns.
    EXPECT_EQ(submitted, r.submitted);
    EXPECT_EQ(validated, r.validated);
    EXPECT_FALSE(open());
    // Lets the closed prompt go before the next row looks up a field of the same name.
    settle();
  }
}

TEST_F(RenameDialogTest, AValidatorErrorKeepsTheDialogOpen) {
  QStringList submitted;
  const QStringList tags{"work", "home"};
  dialog::RenameOptions options;
  // A returned text refuses the name and becomes the error shown; nullopt accepts it. `tags` and
  // `submitted` are captured by reference and are declared before the prompt that uses them.
  options.validator = [&](const QString& t) -> std::optional<QString> {
    if (t.trimmed().isEmpty()) return QStringLiteral("Can not be empty");
    if (tags.contains(t)) return QStringLiteral("Already exists");
    return std::nullopt;
  };
  dialog::renameDialog(dialogs_, QStringLiteral("work"), [&](const QString& n) { submitted << n; }, options);
  input()->selectAll();
  QTest::keyClick(input(), Qt::Key_Delete);
  press("OK");
  EXPECT_TRUE(open());
  // Asks whether the label itself is shown within its parent, whatever the state of the window
  // around them.
  EXPECT_TRUE(error()->isVisibleTo(input()->parentWidget()));
  EXPECT_EQ(error()->text(), QStringLiteral("Can not be empty"));
  QTest::keyClicks(input(), QStringLiteral("home"));
  EXPECT_EQ(error()->text(), QStringLiteral("Can not be empty"));  // not checked while typing
  press("OK");
  EXPECT_EQ(error()->text(), QStringLiteral("Already exists"));
  // Typing goes on behind the refused "home" and gives "home2", which is not among the tags.
  QTest::keyClicks(input(), QStringLiteral("2"));
  press("OK");
  // One entry in the list also shows that neither of the two refused tries was submitted.
  EXPECT_EQ(submitted, QStringList{"home2"});
  EXPECT_FALSE(open());
}

TEST_F(RenameDialogTest, EscapeRunsOnCancelOnceAndCloses) {
  int cancelled = 0, submitted = 0;
  dialog::RenameOptions options;
  options.onCancel = [&] { ++cancelled; };
  dialog::renameDialog(dialogs_, QStringLiteral("old"), [&](const QString&) { ++submitted; }, options);
  QTest::keyClick(input(), Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(open());
  settle();
  // The prompt is gone, so this key goes to the window itself and must not run the cancel callback
  // again.
  QTest::keyClick(&window_, Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);

  // The same options are used again, so the Cancel button adds to the count that Escape began: 1
  // becomes 2.
  dialog::renameDialog(dialogs_, QStringLiteral("old"), [&](const QString&) { ++submitted; }, options);
  press("Cancel");
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(submitted, 0);
  EXPECT_FALSE(open());
}

}  // namespace
}  // namespace kestrine::ui::testing
