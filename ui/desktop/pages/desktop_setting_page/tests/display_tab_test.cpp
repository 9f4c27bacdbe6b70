// The Display tab over the stand-in core, and the session's custom image quality and trackpad
// speed dialogs, offscreen on fake timers.
#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "models/shared_state.h"
#include "common/widgets/custom_scale_base.h"
#include "utils/state_global.h"
#include "common/widgets/setting_widgets/display_setting_widgets.h"
#include "desktop/pages/desktop_setting_page/display_tab.h"
#include "desktop/widgets/remote_toolbar/tests/fake_timers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

// These controls have no meta-object of their own, so no findChild by type.
template <typename T>
T* findControl(const QObject* root) {
  if (!root) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* c = dynamic_cast<T*>(w)) return c;
  return nullptr;
}

const char* const kDefaults[] = {"view_style", "scroll_style", "image_quality", "codec-preference",
                                 "edge-scroll-edge-thickness", "custom_image_quality", "custom-fps", "trackpad-speed",
                                 "disable_audio", "enable-file-copy-paste"};

class DisplayTabTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith("{}");
    clearOptions();
    window_.resize(900, 1400);
  }
  void TearDown() override {
    delete tab_.data();
    timers_.advance(5000);
    drainReplies();
    drainEvents();
    clearOptions();
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  void clearOptions() {
    script("{}");
    for (const char* key : kDefaults) await(core().mainSetUserDefaultOption(QString::fromLatin1(key), QString()));
    await(core().mainSetOption(QStringLiteral("privacy-mode-impl-key"), QString()));
    await(core().mainSetLocalOption(QStringLiteral("allow-terminal-clipboard-write"), QString()));
  }
  void restartWith(const char* scriptText) {
    delete tab_.data();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText));
    started();
  }
  DisplayTab& open(OverlayDialogManager* dialogs = nullptr) {
    SettingPageEnv e;
    e.instance = instance_.get();
    e.dialogs = dialogs;
    e.state = &state_;
    tab_ = new DisplayTab(e, &timers_, &window_);
    tab_->resize(window_.size());
    window_.show();
    tab_->show();
    return *tab_;
  }
  bool rebuiltAfter(int builds) {
    return processUntil([&] { return tab_->builds() > builds; });
  }
  QString userDefault(const char* key) { return core().mainGetUserDefaultOption(QString::fromLatin1(key)); }
  QStringList radioValues(const QString& title) {
    QStringList out;
    for (SettingRadio* r : tab_->radios(title)) out << r->label()->text();
    return out;
  }
  // Writes since `from` as "key=value".
  QStringList writes(qsizetype from, const char* call = "main_set_user_default_option") {
    QStringList out;
    for (const QJsonObject& l : callLog(from))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String(call)) {
        const QJsonObject a = l.value(QStringLiteral("args")).toObject();
        out << a.value(QStringLiteral("key")).toString() + QLatin1Char('=') + a.value(QStringLiteral("value")).toString();
      }
    return out;
  }
  // In the tab's current build: a replaced one lingers until its deferred deletion.
  template <typename W>
  W* find(const char* name) {
    QWidget* current = tab_->scroll() ? static_cast<QWidget*>(tab_->scroll()) : tab_.data();
    return current->findChild<W*>(QString::fromLatin1(name));
  }

  FakeTimers timers_;
  StateGlobal state_;
  QWidget window_;
  QPointer<DisplayTab> tab_;
};

TEST_F(DisplayTabTest, CardsInOrderWithThePrivacyCardOnlyForTwoImplementations) {
  const QStringList all = {"Default View Style", "Default Scroll Style", "Default Image Quality", "Default Codec",
                           "Default trackpad speed", "Privacy mode", "Other Default Options"};
  struct Case {
    const char* script;
    bool privacyCard;
  };
  const Case cases[] = {
      {"{}", false},
      {R"({"main_supported_privacy_mode_impls": {"answer": "[[\"mag\",\"Magnifier\"]]"}})", false},
      {R"({"main_supported_privacy_mode_impls": {"answer": "[[\"mag\",\"Magnifier\"],[\"virt\",\"Virtual display\"]]"},
           "main_default_privacy_mode_impl": {"answer": "virt"}})", true},
      {R"({"main_supported_privacy_mode_impls": {"answer": "{]"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    restartWith(c.script);
    LogCapture log;
    open();
    QStringList expected = all;
    if (!c.privacyCard) expected.removeAll(QStringLiteral("Privacy mode"));
    EXPECT_EQ(tab_->cardTitles(), expected);
    EXPECT_EQ(tab_->radios(QStringLiteral("Default Codec")).size(), 4) << "the stand-in has no hardware decoder";
    if (c.privacyCard) {
      const auto radios = tab_->radios(QStringLiteral("Privacy mode"));
      ASSERT_EQ(radios.size(), 2);
      EXPECT_FALSE(radios[0]->radio()->isChecked());
      EXPECT_TRUE(radios[1]->radio()->isChecked()) << "the default implementation while the option is empty";
      const int builds = tab_->builds();
      const qsizetype from = callLog().size();
      radios[0]->tap();
      ASSERT_TRUE(rebuiltAfter(builds));
      EXPECT_EQ(writes(from, "main_set_option"), QStringList{"privacy-mode-impl-key=mag"});
      EXPECT_TRUE(tab_->radios(QStringLiteral("Privacy mode"))[0]->radio()->isChecked());
    }
    delete tab_.data();
  }
}

// Defaults never chosen read back as the core's own defaults, so each radio group shows a choice.
TEST_F(DisplayTabTest, EachRadioGroupShowsTheStoredOrDefaultChoice) {
  await(core().mainSetUserDefaultOption(QStringLiteral("image_quality"), QStringLiteral("low")));
  open();
  const std::pair<const char*, int> shown[] = {
      {"Default View Style", 0}, {"Default Scroll Style", 0}, {"Default Image Quality", 2}, {"Default Codec", 0}};
  for (const auto& [title, index] : shown) {
    const QList<SettingRadio*> radios = tab_->radios(QString::fromLatin1(title));
    ASSERT_GT(radios.size(), index) << title;
    QStringList checked;
    for (SettingRadio* r : radios)
      if (r->radio()->isChecked()) checked << r->label()->text();
    EXPECT_EQ(checked, QStringList{radios[index]->label()->text()}) << title;
  }
}

// Defaults whose stores the core refuses show the stored choice again, and the window says why
// once for the burst.
TEST_F(DisplayTabTest, ARefusedDefaultShowsTheStoredChoiceAndSaysWhyOncePerBurst) {
  const QString reason = QStringLiteral("The settings could not be saved: the settings file cannot be written");
  restartWith(QStringLiteral(R"({"main_set_user_default_option": {"error": {"code": "STORE_REFUSED", "message": "%1"}}})")
                  .arg(reason)
                  .toUtf8()
                  .constData());
  OverlayDialogManager dialogs;
  dialogs.setOverlayState(&window_);
  open(&dialogs);
  auto checked = [&](const char* title) {
    QStringList out;
    for (SettingRadio* r : tab_->radios(QString::fromLatin1(title)))
      if (r->radio()->isChecked()) out << r->label()->text();
    return out;
  };
  auto toasts = [&] {
    QStringList texts;
    for (const QLabel* l : window_.findChildren<QLabel*>(QStringLiteral("toast"))) texts << l->text();
    return texts;
  };
  const char* const groups[] = {"Default View Style", "Default Scroll Style", "Default Image Quality"};
  for (const char* title : groups) {
    SCOPED_TRACE(title);
    const QStringList before = checked(title);
    const QList<SettingRadio*> radios = tab_->radios(QString::fromLatin1(title));
    ASSERT_GT(radios.size(), 1);
    SettingRadio* other = nullptr;
    for (SettingRadio* r : radios)
      if (!r->radio()->isChecked()) other = other ? other : r;
    ASSERT_NE(other, nullptr);
    const int builds = tab_->builds();
    const qsizetype from = callLog().size();
    other->tap();
    ASSERT_TRUE(processUntil([&] { return !writes(from).isEmpty() && tab_->builds() > builds; }));
    if (title == groups[0]) {
      ASSERT_TRUE(processUntil([&] { return !toasts().isEmpty(); }));
      EXPECT_EQ(toasts(), QStringList{reason});
    }
    EXPECT_EQ(checked(title), before);
    // A toast may have timed out on a slow machine, but no second one came.
    EXPECT_LE(toasts().size(), 1) << "one burst, one message";
  }
}

TEST_F(DisplayTabTest, ScrollEdgeShowsTheThicknessControlWhichStoresWholeNumbers) {
  open();
  EXPECT_EQ(find<QWidget>("edgeThickness"), nullptr);
  const qsizetype from = callLog().size();
  int builds = tab_->builds();
  tab_->radios(QStringLiteral("Default Scroll Style"))[2]->tap();
  ASSERT_TRUE(rebuiltAfter(builds));
  EXPECT_EQ(userDefault("scroll_style"), QStringLiteral("scrolledge"));
  auto* thickness = find<EdgeThicknessControl>("edgeThickness");
  ASSERT_NE(thickness, nullptr);
  EXPECT_TRUE(thickness->isEnabled());
  builds = tab_->builds();
  EXPECT_EQ(writes(from), QStringList{"scroll_style=scrolledge"}) << "nothing else is written before a change";
  // A thumb at 57.4 px is stored as "57" once it settles.
  emit thickness->moved((57.4 - 20) / 130);
  emit thickness->settled();
  ASSERT_TRUE(rebuiltAfter(builds));
  EXPECT_EQ(userDefault("edge-scroll-edge-thickness"), QStringLiteral("57"));
  EXPECT_EQ(writes(from).last(), QStringLiteral("edge-scroll-edge-thickness=57"));
}

// Where the pointer stands over the thumb showing `px` on a 20..150 px slider.
QPoint displayTabThumbAt(const QWidget* slider, int px) {
  const double usable = slider->width() - 52;  // the thumb's width
  return {static_cast<int>(std::lround(26 + (px - 20) / 130.0 * usable)), slider->height() / 2};
}

TEST_F(DisplayTabTest, EdgeThicknessStoresOnlyASettledChangeAndKeepsItsDragAndFocusAcrossTheRebuild) {
  await(core().mainSetUserDefaultOption(QStringLiteral("scroll_style"), QStringLiteral("scrolledge")));
  await(core().mainSetUserDefaultOption(QStringLiteral("edge-scroll-edge-thickness"), QStringLiteral("100")));
  open();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  QPointer<EdgeThicknessControl> slider = find<EdgeThicknessControl>("edgeThickness");
  ASSERT_NE(slider, nullptr);
  const qsizetype from = callLog().size();
  int builds = tab_->builds();

  // A press and release on the thumb changes nothing: nothing stored, nothing rebuilt, but the
  // slider has the focus.
  QTest::mousePress(slider, Qt::LeftButton, {}, displayTabThumbAt(slider, 100));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, displayTabThumbAt(slider, 100));
  drainReplies();
  drainEvents();
  EXPECT_EQ(writes(from), QStringList());
  EXPECT_EQ(tab_->builds(), builds);
  EXPECT_EQ(QApplication::focusWidget(), slider.data());

  // A drag runs through every value on the same slider and stores only where it is let go.
  QTest::mousePress(slider, Qt::LeftButton, {}, displayTabThumbAt(slider, 100));
  for (int px : {95, 88, 80, 71}) {
    QTest::mouseMove(slider, displayTabThumbAt(slider, px));
    drainReplies();
    drainEvents();
    ASSERT_TRUE(slider) << "the drag lost its slider at " << px;
    EXPECT_EQ(slider->valueText(), QString::number(px) + QStringLiteral("px"));
  }
  EXPECT_EQ(writes(from), QStringList());
  QTest::mouseRelease(slider, Qt::LeftButton, {}, displayTabThumbAt(slider, 71));
  ASSERT_TRUE(rebuiltAfter(builds));
  EXPECT_EQ(writes(from), QStringList{"edge-scroll-edge-thickness=71"});
  slider = find<EdgeThicknessControl>("edgeThickness");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->valueText(), QStringLiteral("71px"));

  // Arrow keys go to whatever has the focus: the rebuilt slider keeps it, so each press counts.
  QStringList expected{"edge-scroll-edge-thickness=71"};
  for (const auto& [key, px] : {std::pair{Qt::Key_Right, 72}, {Qt::Key_Right, 73}, {Qt::Key_Left, 72}}) {
    builds = tab_->builds();
    QTest::keyClick(static_cast<QWidget*>(nullptr), key);
    ASSERT_TRUE(rebuiltAfter(builds)) << px;
    expected << QStringLiteral("edge-scroll-edge-thickness=") + QString::number(px);
    EXPECT_EQ(writes(from), expected);
    slider = find<EdgeThicknessControl>("edgeThickness");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->valueText(), QString::number(px) + QStringLiteral("px"));
    EXPECT_EQ(QApplication::focusWidget(), slider.data()) << "the focus went with the old slider";
  }
  EXPECT_EQ(userDefault("edge-scroll-edge-thickness"), QStringLiteral("72"));
}

TEST_F(DisplayTabTest, ARebuildWaitsWhileTheTrackpadSliderIsHeld) {
  open();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  QPointer<QSlider> slider = find<QSlider>("trackpadSlider");
  ASSERT_NE(slider, nullptr);
  const qsizetype from = callLog().size();
  const int builds = tab_->builds();
  // Hold the handle, drag it, then stand still long enough for the debounced write.
  QStyleOptionSlider opt;
  opt.initFrom(slider);
  opt.orientation = slider->orientation();
  opt.minimum = slider->minimum();
  opt.maximum = slider->maximum();
  opt.sliderPosition = opt.sliderValue = slider->value();
  const QPoint handle =
      slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider).center();
  QTest::mousePress(slider, Qt::LeftButton, {}, handle);
  ASSERT_TRUE(slider->isSliderDown());
  QTest::mouseMove(slider, handle + QPoint(30, 0));
  const int held = slider->value();
  EXPECT_GT(held, 0);
  timers_.advance(1500);
  drainReplies();
  drainEvents();
  EXPECT_EQ(writes(from).size(), 1) << "the speed is stored while it stands";
  ASSERT_TRUE(slider) << "the rebuild took the slider from under the pointer";
  EXPECT_EQ(tab_->builds(), builds);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(30, 0));
  ASSERT_TRUE(rebuiltAfter(builds));
  auto* again = find<QSlider>("trackpadSlider");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->value(), held);
}

// The custom quality's two sliders are as long as each other and their values and labels line up,
// in both themes; pictures go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(DisplayTabTest, TheCustomQualitySlidersLineUp) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  await(core().mainSetUserDefaultOption(QStringLiteral("image_quality"), QStringLiteral("custom")));
  window_.resize(760, 900);
  instance_->theme().attach(&window_);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    open();
    drainEvents();
    QTest::qWait(50);
    auto* custom = findControl<CustomImageQualityWidget>(tab_);
    ASSERT_NE(custom, nullptr);
    ASSERT_NE(custom->fpsSlider(), nullptr);
    const auto box = [&](QWidget* w) { return QRect(w->mapTo(custom, QPoint(0, 0)), w->size()); };
    EXPECT_EQ(box(custom->qualitySlider()).left(), box(custom->fpsSlider()).left());
    EXPECT_EQ(box(custom->qualitySlider()).width(), box(custom->fpsSlider()).width());
    EXPECT_EQ(box(custom->qualityText()).left(), box(custom->fpsText()).left());
    const QImage shot = tab_->card(QStringLiteral("Default Image Quality"))->grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings_display_custom_quality_%1_xvfb.png").arg(themeModeName(mode))));
    delete tab_.data();
  }
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

TEST_F(DisplayTabTest, HardwareCodecsFollowTheCoreAndAFixedPreferenceDisablesEveryRadio) {
  struct Case {
    const char* script;
    QStringList labels;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"main_supported_hwdecodings": {"answer": "{\"h264\":true}"}})", {"Auto", "VP8", "VP9", "AV1", "H264"}, true},
      {R"({"main_supported_hwdecodings": {"answer": "{\"h265\":true}"}})", {"Auto", "VP8", "VP9", "AV1", "H265"}, true},
      {R"({"main_supported_hwdecodings": {"answer": "{\"h264\":true,\"h265\":true}"},
           "custom_client": {"fixed": {"codec-preference": "vp9"}}})",
       {"Auto", "VP8", "VP9", "AV1", "H264", "H265"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    restartWith(c.script);
    open();
    EXPECT_EQ(radioValues(QStringLiteral("Default Codec")), c.labels);
    for (SettingRadio* r : tab_->radios(QStringLiteral("Default Codec"))) EXPECT_EQ(r->radio()->isEnabled(), c.enabled);
    delete tab_.data();
  }
}

TEST_F(DisplayTabTest, OtherDefaultsStoreTheirTextsInTheirStores) {
  struct Case {
    const char* script;
    const char* key;
    const char* before;  // stored before the tap
    const char* call;
    const char* written;
  };
  const Case cases[] = {
      {"{}", "disable_audio", "Y", "main_set_user_default_option", "disable_audio="},
      {R"({"custom_client": {"switches": {"is_custom_client": true}}})", "disable_audio", "Y",
       "main_set_user_default_option", "disable_audio=N"},
      {"{}", "enable-file-copy-paste", "Y", "main_set_user_default_option", "enable-file-copy-paste=N"},
      {"{}", "disable_audio", "", "main_set_user_default_option", "disable_audio=Y"},
      {"{}", "allow-terminal-clipboard-write", "Y", "main_set_local_option", "allow-terminal-clipboard-write=N"},
      {"{}", "allow-terminal-clipboard-write", "", "main_set_local_option", "allow-terminal-clipboard-write=Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.key + " from '" + c.before + "'");
    restartWith(c.script);
    const QString key = QString::fromLatin1(c.key);
    if (key == QLatin1String("allow-terminal-clipboard-write"))
      await(core().mainSetLocalOption(key, QString::fromLatin1(c.before)));
    else
      await(core().mainSetUserDefaultOption(key, QString::fromLatin1(c.before)));
    open();
    auto* row = tab_->checkRow(key);
    ASSERT_NE(row, nullptr);
    auto* box = row->findChild<QCheckBox*>();
    EXPECT_EQ(box->isChecked(), QLatin1String(c.before) == QLatin1String("Y"));
    const int builds = tab_->builds();
    const qsizetype from = callLog().size();
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(rebuiltAfter(builds));
    EXPECT_EQ(writes(from, c.call), QStringList{QString::fromLatin1(c.written)});
    const bool nowOn = tab_->checkRow(key)->findChild<QCheckBox*>()->isChecked();
    EXPECT_EQ(nowOn, QLatin1String(c.before) != QLatin1String("Y"));
    delete tab_.data();
  }
}

TEST_F(DisplayTabTest, TerminalClipboardIsInertWhenSettingsAreDisabledAndFixedKeysAreInert) {
  restartWith(R"({"custom_client": {"switches": {"is_disable_settings": true}, "fixed": {"disable_audio": "Y"}}})");
  open();
  for (const char* key : {"allow-terminal-clipboard-write", "disable_audio"}) {
    SCOPED_TRACE(key);
    auto* row = tab_->checkRow(QString::fromLatin1(key));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->findChild<QCheckBox*>()->isEnabled());
    const qsizetype from = callLog().size();
    QTest::mouseClick(row, Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(writes(from, "main_set_local_option").isEmpty());
    EXPECT_TRUE(writes(from).isEmpty());
  }
  EXPECT_TRUE(tab_->checkRow(QStringLiteral("view_only"))->findChild<QCheckBox*>()->isEnabled());
}

TEST_F(DisplayTabTest, CustomQualityShowsTheStoredValuesAndWritesOnlyChanges) {
  struct Case {
    const char* quality;
    double shown;
    bool more;
  };
  const Case cases[] = {{"150.0", 150, true}, {"5", 50, false}, {"junk", 50, false}, {"55.0", 55, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    await(core().mainSetUserDefaultOption(QStringLiteral("image_quality"), QStringLiteral("custom")));
    await(core().mainSetUserDefaultOption(QStringLiteral("custom_image_quality"), QString::fromLatin1(c.quality)));
    const qsizetype from = callLog().size();
    open();
    auto* w = findControl<CustomImageQualityWidget>(tab_);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->state().quality(), c.shown);
    EXPECT_EQ(w->moreBox()->isChecked(), c.more);
    EXPECT_EQ(w->qualitySlider()->maximum(), c.more ? 199 : 18);
    EXPECT_EQ(w->qualityText()->text(), QString::number(c.shown) + QLatin1Char('%'));
    ASSERT_NE(w->fpsSlider(), nullptr);
    EXPECT_EQ(w->fpsText()->text(), QStringLiteral("30"));
    timers_.advance(3000);
    drainReplies();
    EXPECT_TRUE(writes(from).isEmpty()) << "nothing is written until the user changes a value";
    delete tab_.data();
  }
}

TEST_F(DisplayTabTest, UncheckingMoreStoresTheCappedQualityAndAFixedFrameRateOnlyDisablesItsSlider) {
  restartWith(R"({"custom_client": {"fixed": {"custom-fps": "60"}}})");
  await(core().mainSetUserDefaultOption(QStringLiteral("image_quality"), QStringLiteral("custom")));
  await(core().mainSetUserDefaultOption(QStringLiteral("custom_image_quality"), QStringLiteral("300")));
  open();
  auto* w = findControl<CustomImageQualityWidget>(tab_);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->qualitySlider()->isEnabled());
  EXPECT_FALSE(w->fpsSlider()->isEnabled());
  const qsizetype from = callLog().size();
  w->moreBox()->click();
  EXPECT_EQ(w->qualityText()->text(), QStringLiteral("100%"));
  EXPECT_EQ(w->qualitySlider()->value(), 18);
  timers_.advance(999);
  drainReplies();
  EXPECT_TRUE(writes(from).isEmpty());
  timers_.advance(1);
  drainReplies();
  EXPECT_EQ(writes(from), QStringList{"custom_image_quality=100.0"});
}

TEST_F(DisplayTabTest, AQualityChangeWaitingWhenTheTabRebuildsIsStillStored) {
  await(core().mainSetUserDefaultOption(QStringLiteral("image_quality"), QStringLiteral("custom")));
  open();
  auto* w = findControl<CustomImageQualityWidget>(tab_);
  ASSERT_NE(w, nullptr);
  const qsizetype from = callLog().size();
  w->qualitySlider()->setValue(9);  // 10 + 9 * 5
  timers_.advance(300);
  const int builds = tab_->builds();
  tab_->radios(QStringLiteral("Default View Style"))[1]->tap();
  ASSERT_TRUE(rebuiltAfter(builds));
  ASSERT_TRUE(processUntil([&] { return writes(from).contains(QStringLiteral("custom_image_quality=55.0")); }));
  timers_.advance(5000);
  drainReplies();
  EXPECT_EQ(writes(from).count(QStringLiteral("custom_image_quality=55.0")), 1);
}

TEST_F(DisplayTabTest, TrackpadSpeedStoresASliderMoveOnceAndNothingForTypingWithoutEnter) {
  await(core().mainSetUserDefaultOption(QStringLiteral("trackpad-speed"), QStringLiteral("fast")));
  open();
  auto* control = findControl<TrackpadSpeedWidget>(tab_);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->field()->text(), QStringLiteral("100")) << "an unparseable speed shows 100";
  const qsizetype from = callLog().size();
  control->field()->setFocus();
  control->field()->selectAll();
  QTest::keyClicks(control->field(), QStringLiteral("250"));
  EXPECT_EQ(control->state().value(), 250);
  timers_.advance(3000);
  drainReplies();
  EXPECT_TRUE(writes(from).isEmpty());
  for (int step : {20, 25, 29}) control->slider()->setValue(step);  // 210, 260, 300
  EXPECT_EQ(control->field()->text(), QStringLiteral("300"));
  timers_.advance(1000);
  ASSERT_TRUE(processUntil([&] { return !writes(from).isEmpty(); }));
  EXPECT_EQ(writes(from), QStringList{"trackpad-speed=300"});
  // A fixed speed stays usable, and after a change shows what the core kept.
  restartWith(R"({"custom_client": {"fixed": {"trackpad-speed": "100"}}})");
  open();
  control = findControl<TrackpadSpeedWidget>(tab_);
  EXPECT_TRUE(control->slider()->isEnabled());
  control->slider()->setValue(40);  // 410
  EXPECT_EQ(control->field()->text(), QStringLiteral("410"));
  const int builds = tab_->builds();
  timers_.advance(1000);
  ASSERT_TRUE(rebuiltAfter(builds));
  EXPECT_EQ(findControl<TrackpadSpeedWidget>(tab_)->field()->text(),
            QString::number(parseIntOr(userDefault("trackpad-speed"), 100)));
}

// ---- a restart over the same stand-in state -----------------------------------------------

QString runDisplayPhase(const QString& phase, const QString& stateFile) {
  QProcess child;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("KESTRINE_DISPLAY_RESTART_PHASE"), phase);
  e.insert(QStringLiteral("KESTRINE_DISPLAY_RESTART_STATE"), stateFile);
  child.setProcessEnvironment(e);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DisplayTabRestartPhase.DISABLED_Run"),
                                                        QStringLiteral("--gtest_also_run_disabled_tests")});
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    return QStringLiteral("timed out: ") + QString::fromUtf8(child.readAll());
  }
  const QString out = QString::fromUtf8(child.readAll());
  return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 ? QString() : out;
}

TEST(DisplayTabRestart, ChangesReadBackAfterTheProgramStartsAgain) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("standin-state.json"));
  const QString written = runDisplayPhase(QStringLiteral("write"), state);
  ASSERT_TRUE(written.isEmpty()) << written.toStdString();
  const QString read = runDisplayPhase(QStringLiteral("read"), state);
  EXPECT_TRUE(read.isEmpty()) << read.toStdString();
}

// The child's side, started only by the restart test above.
class DisplayTabRestartPhase : public DisplayTabTest {
 protected:
  static void SetUpTestSuite() {
    if (const char* path = std::getenv("KESTRINE_DISPLAY_RESTART_STATE")) setenv("KESTRINE_STANDIN_STATE", path, 1);
  }
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith("{}");
    window_.resize(900, 1400);
  }
  void TearDown() override {
    delete tab_.data();
    drainReplies();
    drainEvents();
    UiInstanceTest::TearDown();
  }
};

TEST_F(DisplayTabRestartPhase, DISABLED_Run) {
  const QByteArray phase = qgetenv("KESTRINE_DISPLAY_RESTART_PHASE");
  ASSERT_FALSE(phase.isEmpty()) << "a phase of DisplayTabRestart, started by it";
  open();
  if (phase == "write") {
    int builds = tab_->builds();
    tab_->radios(QStringLiteral("Default Image Quality"))[3]->tap();
    ASSERT_TRUE(rebuiltAfter(builds));
    builds = tab_->builds();
    QTest::mouseClick(tab_->checkRow(QStringLiteral("disable_audio")), Qt::LeftButton);
    ASSERT_TRUE(rebuiltAfter(builds));
    findControl<TrackpadSpeedWidget>(tab_.data())->slider()->setValue(24);  // 250
    timers_.advance(1000);
    ASSERT_TRUE(processUntil([&] { return userDefault("trackpad-speed") == QLatin1String("250"); }));
    drainReplies();
    return;
  }
  ASSERT_EQ(phase, QByteArray("read"));
  EXPECT_TRUE(tab_->radios(QStringLiteral("Default Image Quality"))[3]->radio()->isChecked());
  EXPECT_NE(findControl<CustomImageQualityWidget>(tab_.data()), nullptr);
  EXPECT_TRUE(tab_->checkRow(QStringLiteral("disable_audio"))->findChild<QCheckBox*>()->isChecked());
  EXPECT_EQ(findControl<TrackpadSpeedWidget>(tab_.data())->field()->text(), QStringLiteral("250"));
}

// ---- the session dialogs --------------------------------------------------------------------

class SessionDialogTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    restartWith("{}");
  }
  void TearDown() override {
    if (bundle_) bundle_->dialogManager().dismissAll();
    timers_.advance(5000);
    drainReplies();
    drainEvents();
    bundle_.reset();
    script("{}");
    UiInstanceTest::TearDown();
  }
  void restartWith(const char* scriptText) {
    bundle_.reset();
    drainReplies();
    instance_.reset();
    ASSERT_TRUE(script(scriptText));
    started(QStringLiteral("main"));
    bundle_ = std::make_unique<model::FFI>(model::instanceEnv(*instance_, DesktopType::remote));
    bundle_->dialogManager().setOverlayState(&window_);
    window_.resize(800, 600);
    window_.show();
  }
  QStringList calls(qsizetype from) { return callNames(callLog(from)); }
  // Closed dialogs go with deleteLater.
  template <typename T>
  bool waitGone() {
    return processUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return findControl<T>(&window_) == nullptr;
    });
  }
  QList<QLabel*> toasts() {
    QList<QLabel*> out;
    for (QLabel* l : window_.findChildren<QLabel*>(QStringLiteral("toast"))) out << l;
    return out;
  }
  const QString kPeer = QStringLiteral("123456789");
  FakeTimers timers_;
  QWidget window_;
  std::unique_ptr<model::FFI> bundle_;
};

// Without a rendezvous server of its own the stand-in answers that the public one is in use.
constexpr const char* kOwnServer = R"({"main_is_using_public_server": {"answer": false}})";

TEST_F(SessionDialogTest, QualityDialogRowsFollowServerConnectionAndPeerVersion) {
  struct Case {
    const char* script;
    const char* version;
    bool direct;
    bool fps, more;
  };
  const Case cases[] = {
      {kOwnServer, "1.1.9", true, false, false},
      {kOwnServer, "1.2.0", false, true, false},
      {kOwnServer, "1.2.2", false, true, true},
      {R"({"main_is_using_public_server": {"answer": true}})", "1.3.0", true, true, true},
      {R"({"main_is_using_public_server": {"answer": true}})", "1.3.0", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.version + (c.direct ? " direct" : " relayed"));
    restartWith(c.script);
    bundle_->ffiModel().pi().version = QString::fromLatin1(c.version);
    ConnectionTypeState::init(bundle_->states(), kPeer);
    ConnectionTypeState::find(bundle_->states(), kPeer)->setDirect(c.direct);
    customImageQualityDialog(bundle_->sessionId, kPeer, *bundle_, &timers_);
    ASSERT_TRUE(processUntil([&] { return findControl<CustomImageQualityWidget>(&window_) != nullptr; }));
    auto* w = findControl<CustomImageQualityWidget>(&window_);
    EXPECT_EQ(w->fpsSlider() != nullptr, c.fps);
    EXPECT_EQ(w->moreBox() != nullptr, c.more);
    bundle_->dialogManager().dismissAll();
    ASSERT_TRUE(waitGone<CustomImageQualityWidget>());
    ConnectionTypeState::remove(bundle_->states(), kPeer);
  }
}

TEST_F(SessionDialogTest, QualityDialogCloseSendsTheInitialValuesAndEscapeSendsNothing) {
  restartWith(kOwnServer);
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Close");
    bundle_->ffiModel().pi().version = QStringLiteral("1.3.0");
    const qsizetype from = callLog().size();
    customImageQualityDialog(bundle_->sessionId, kPeer, *bundle_, &timers_);
    ASSERT_TRUE(processUntil([&] { return findControl<CustomImageQualityWidget>(&window_) != nullptr; }));
    auto* w = findControl<CustomImageQualityWidget>(&window_);
    if (escape) {
      QTest::keyClick(w, Qt::Key_Escape);
    } else {
      QPushButton* close = nullptr;
      for (QPushButton* b : window_.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Close")) close = b;
      ASSERT_NE(close, nullptr);
      close->click();
    }
    ASSERT_TRUE(waitGone<CustomImageQualityWidget>());
    drainReplies();
    const QStringList sent = calls(from).filter(QRegularExpression(QStringLiteral("^session_set_custom_")));
    EXPECT_EQ(sent, escape ? QStringList{}
                           : QStringList({"session_set_custom_image_quality", "session_set_custom_fps"}));
  }
}

// A click on a slider's groove, beside its handle, moves the handle one step towards the click.
TEST_F(SessionDialogTest, QualityDialogGrooveClickMovesTheSliderOneStep) {
  restartWith(kOwnServer);
  bundle_->ffiModel().pi().version = QStringLiteral("1.3.0");
  customImageQualityDialog(bundle_->sessionId, kPeer, *bundle_, &timers_);
  ASSERT_TRUE(processUntil([&] { return findControl<CustomImageQualityWidget>(&window_) != nullptr; }));
  auto* w = findControl<CustomImageQualityWidget>(&window_);
  ASSERT_NE(w->fpsSlider(), nullptr);
  for (QSlider* slider : {static_cast<QSlider*>(w->qualitySlider()), static_cast<QSlider*>(w->fpsSlider())}) {
    SCOPED_TRACE(slider->objectName().toStdString());
    ASSERT_TRUE(processUntil([&] { return slider->isVisible() && slider->width() > 100; }));
    const int start = slider->value();
    ASSERT_GT(start, 0);
    ASSERT_LT(start, slider->maximum());
    const int middle = slider->height() / 2;
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, middle));
    EXPECT_EQ(slider->value(), start + 1) << "towards the right end";
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, middle));
    EXPECT_EQ(slider->value(), start) << "back towards the left end";
  }
  bundle_->dialogManager().dismissAll();
  ASSERT_TRUE(waitGone<CustomImageQualityWidget>());
}

TEST_F(SessionDialogTest, TrackpadDialogValidatesAndClosesWithoutACallForAnUnchangedSpeed) {
  trackpadSpeedDialog(bundle_->sessionId, *bundle_, &timers_);
  ASSERT_TRUE(processUntil([&] { return findControl<TrackpadSpeedWidget>(&window_) != nullptr; }));
  auto* control = findControl<TrackpadSpeedWidget>(&window_);
  EXPECT_EQ(control->field()->text(), QStringLiteral("100"));
  for (const char* bad : {"1001", "9", "abc", ""}) {
    SCOPED_TRACE(bad);
    const qsizetype from = callLog().size();
    control->field()->setText(QString::fromLatin1(bad));
    emit control->field()->textEdited(control->field()->text());
    emit control->field()->returnPressed();
    drainEvents();
    ASSERT_FALSE(toasts().isEmpty());
    EXPECT_EQ(toasts().last()->text(), QStringLiteral("Invalid format: 10-1000"));
    EXPECT_NE(findControl<TrackpadSpeedWidget>(&window_), nullptr) << "the dialog stays open";
    EXPECT_FALSE(calls(from).contains(QStringLiteral("session_set_trackpad_speed")));
  }
  control->field()->setText(QStringLiteral("100"));
  emit control->field()->textEdited(QStringLiteral("100"));
  const qsizetype from = callLog().size();
  QPushButton* ok = nullptr;
  for (QPushButton* b : window_.findChildren<QPushButton*>())
    if (b->text() == QLatin1String("OK")) ok = b;
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(waitGone<TrackpadSpeedWidget>());
  EXPECT_FALSE(calls(from).contains(QStringLiteral("session_set_trackpad_speed")));
}

TEST_F(SessionDialogTest, TrackpadDialogSavesASliderValueAndAFailedSaveStaysOpen) {
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    restartWith(fails ? R"({"session_set_trackpad_speed": {"error": {"code": 5, "message": "no session"}}})" : "{}");
    LogCapture log;
    trackpadSpeedDialog(bundle_->sessionId, *bundle_, &timers_);
    ASSERT_TRUE(processUntil([&] { return findControl<TrackpadSpeedWidget>(&window_) != nullptr; }));
    auto* control = findControl<TrackpadSpeedWidget>(&window_);
    control->slider()->setValue(24);  // 250
    EXPECT_EQ(control->field()->text(), QStringLiteral("250"));
    QPushButton *ok = nullptr, *cancel = nullptr;
    for (QPushButton* b : window_.findChildren<QPushButton*>()) {
      if (b->text() == QLatin1String("OK")) ok = b;
      if (b->text() == QLatin1String("Cancel")) cancel = b;
    }
    ASSERT_TRUE(ok && cancel);
    const qsizetype from = callLog().size();
    ok->click();
    if (!fails) {
      // The stand-in answers a scripted error at once; a real send is still on its way here.
      EXPECT_FALSE(ok->isEnabled());
      EXPECT_FALSE(cancel->isEnabled());
      // Enter, Escape and the buttons do nothing while saving.
      QTest::keyClick(control->field(), Qt::Key_Escape);
      emit control->field()->returnPressed();
      ok->click();
      EXPECT_NE(findControl<TrackpadSpeedWidget>(&window_), nullptr);
    }
    if (fails) {
      ASSERT_TRUE(processUntil([&] { return ok->isEnabled(); }));
      EXPECT_TRUE(cancel->isEnabled());
      EXPECT_TRUE(log.contains(QStringLiteral("Failed to save trackpad speed: ")));
      ASSERT_FALSE(toasts().isEmpty());
      EXPECT_EQ(toasts().last()->text(), QStringLiteral("Failed"));
      EXPECT_EQ(findControl<TrackpadSpeedWidget>(&window_), control);
      EXPECT_EQ(control->field()->text(), QStringLiteral("250"));
    } else {
      ASSERT_TRUE(waitGone<TrackpadSpeedWidget>());
    }
    drainReplies();
    EXPECT_EQ(calls(from).count(QStringLiteral("session_set_trackpad_speed")), 1);
    const QStringList after = calls(from);
    EXPECT_EQ(after.contains(QStringLiteral("session_get_trackpad_speed")), !fails);
    bundle_->dialogManager().dismissAll();
    ASSERT_TRUE(waitGone<TrackpadSpeedWidget>());
  }
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
