// The wheel over the settings tabs: over a drop-down or a slider it scrolls the page and changes
// nothing the core stores, whether the control has focus or not (a drop-down keeps its focus after
// its list was closed with Escape). Values change only when the user picks them: an entry of the
// list, a key of a focused slider.
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <functional>

#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "common/widgets/setting_widgets/display_setting_widgets.h"
#include "desktop/pages/desktop_setting_page/display_tab.h"
#include "desktop/pages/desktop_setting_page/general_tab.h"
#include "desktop/pages/desktop_setting_page/security_tab.h"
#include "desktop/widgets/remote_toolbar/tests/fake_timers.h"
#include "generated_bridge/kestrine_impl.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

const char* const kWrites[] = {"main_set_option", "main_set_local_option", "main_set_user_default_option",
                               "set_local_ovrin_option"};

// One notch, delivered as the window system delivers it: to the widget under the pointer first,
// then up its parents until one takes it (only a spontaneous wheel event travels up).
void wheelOver(QWidget* target, int notches) {
  const QPointF local = QRectF(target->rect()).center();
  QWheelEvent e(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(target, &e);
}

QScrollArea* scrollAreaOf(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
  return nullptr;
}

// The direction (of a notch, or of a key) that changes `control`'s value.
int notchThatChanges(QWidget* control) {
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex() > 0 ? 1 : -1;
  if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value() < slider->maximum() ? 1 : -1;
  return 1;
}

int valueOf(QWidget* control) {
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
  if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value();
  return -1;
}

template <typename T>
T* findControl(const QObject* root) {
  if (!root) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* c = dynamic_cast<T*>(w)) return c;
  return nullptr;
}

class SettingsWheelTest : public UiInstanceTest {
 public:  // the cases' openers reach the fixture
  void SetUp() override {
    UiInstanceTest::SetUp();
    // Two languages besides the default, so the language drop-down has somewhere to go.
    // Two-factor on, so the Security tab shows the trust duration of trusted devices.
    script(R"({"main_get_langs": {"answer": "[[\"en\",\"English\"],[\"fr\",\"Fran\u00e7ais\"]]"},
               "main_has_valid_2fa_sync": {"answer": true}})");
    started();
    clearOptions();
    // Short enough that every tab scrolls.
    window_.resize(760, 360);
    dialogs_.setOverlayState(&window_);
    window_.show();
    QApplication::setActiveWindow(&window_);
  }
  void TearDown() override {
    delete tab_.data();
    dialogs_.dismissAll();
    timers_.advance(5000);
    drainReplies();
    drainEvents();
    clearOptions();
    UiInstanceTest::TearDown();
  }
  void clearOptions() {
    auto& core = instance_->ffi().bind();
    for (const char* key : {"access-mode", "approve-mode", "verification-method", "trusted-device-expiration-days"})
      await(core.mainSetOption(QString::fromLatin1(key), QString()));
    await(core.mainSetLocalOption(QStringLiteral("lang"), QString()));
    for (const char* key : {"image_quality", "custom_image_quality", "trackpad-speed"})
      await(core.mainSetUserDefaultOption(QString::fromLatin1(key), QString()));
  }
  UiInstance& ui() { return *instance_; }
  SettingPageEnv env() {
    SettingPageEnv e;
    e.instance = instance_.get();
    e.state = &state_;
    e.dialogs = &dialogs_;
    return e;
  }
  QStringList writesSince(qsizetype from) {
    QStringList out;
    for (const QJsonObject& line : callLog(from)) {
      const QString call = line.value(QStringLiteral("call")).toString();
      for (const char* w : kWrites)
        if (call == QLatin1String(w)) out << call + QLatin1Char(' ') + line.value(QStringLiteral("args")).toObject().value(QStringLiteral("key")).toString();
    }
    return out;
  }
  void settle() {
    drainReplies();
    drainEvents();
    timers_.advance(5000);  // the sliders' debounced writes
    drainReplies();
    drainEvents();
  }

  FakeTimers timers_;
  StateGlobal state_;
  QWidget window_;
  OverlayDialogManager dialogs_;
  QPointer<QWidget> tab_;
};

TEST_F(SettingsWheelTest, TheWheelOverADropDownOrSliderScrollsThePageFocusedOrNot) {
  struct Case {
    const char* what;
    std::function<QWidget*(SettingsWheelTest&)> open;
    std::function<QWidget*(QWidget* tab)> control;
  };
  const auto security = [](SettingsWheelTest& t) -> QWidget* { return new SecurityTab(t.env(), &t.window_); };
  const auto named = [](const char* name) {
    return [name](QWidget* tab) -> QWidget* { return tab->findChild<QWidget*>(QString::fromLatin1(name)); };
  };
  const Case cases[] = {
      {"access mode drop-down (Security)", security, named("accessModeCombo")},
      {"approve mode drop-down (Security)", security, named("approveModeCombo")},
      {"trust duration drop-down (Security)", security, named("trustedDeviceExpirationCombo")},
      {"language drop-down (General)",
       [](SettingsWheelTest& t) -> QWidget* { return new GeneralTab(t.env(), &t.window_); }, named("languageCombo")},
      {"image quality slider (Display)",
       [](SettingsWheelTest& t) -> QWidget* {
         await(t.ui().ffi().bind().mainSetUserDefaultOption(QStringLiteral("image_quality"),
                                                                   QStringLiteral("custom")));
         return new DisplayTab(t.env(), &t.timers_, &t.window_);
       },
       named("qualitySlider")},
      {"trackpad speed slider (Display)",
       [](SettingsWheelTest& t) -> QWidget* { return new DisplayTab(t.env(), &t.timers_, &t.window_); },
       [](QWidget* tab) -> QWidget* {
         auto* w = findControl<TrackpadSpeedWidget>(tab);
         return w ? w->slider() : nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete tab_.data();
    settle();
    tab_ = c.open(*this);
    tab_->resize(window_.size());
    tab_->show();
    QPointer<QWidget> control;
    ASSERT_TRUE(processUntil([&] {
      control = c.control(tab_);
      return control && control->isVisible();
    }));
    QScrollArea* area = scrollAreaOf(control);
    ASSERT_NE(area, nullptr);
    area->ensureWidgetVisible(control, 0, 60);
    QPointer<QScrollBar> bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must scroll for this test";
    settle();
    const qsizetype from = callLog().size();
    const int shown = valueOf(control);
    auto* combo = qobject_cast<QComboBox*>(control.data());

    // Unfocused, then focused as the user focuses it: a drop-down opened by a click and closed
    // again with Escape, a slider clicked.
    for (const bool focused : {false, true}) {
      SCOPED_TRACE(focused ? "focused" : "not focused");
      if (focused) {
        QApplication::setActiveWindow(&window_);
        ASSERT_TRUE(control->isEnabled());
        control->setFocus(Qt::MouseFocusReason);
        if (combo) {
          combo->showPopup();
          ASSERT_TRUE(processUntil([&] { return combo->view()->isVisible(); }));
          QTest::keyClick(combo->view(), Qt::Key_Escape);
          ASSERT_TRUE(processUntil([&] { return !combo->view()->isVisible(); }));
        }
        ASSERT_TRUE(control->hasFocus()) << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
      } else {
        EXPECT_FALSE(control->hasFocus());
      }
      const int scrolled = bar->value();
      // Towards the end the page can still scroll to.
      const int notch = scrolled < bar->maximum() ? -1 : 1;
      wheelOver(control, notch);
      wheelOver(control, notch);
      settle();
      EXPECT_EQ(writesSince(from), QStringList());
      if (!control || !bar) {
        ADD_FAILURE() << "the tab was rebuilt: the wheel changed a value";
        break;
      }
      EXPECT_EQ(valueOf(control), shown);
      EXPECT_NE(bar->value(), scrolled) << "the page scrolls";
    }
    if (!control) continue;

    // What the user picks is stored: an entry chosen in the list, a key on the slider.
    const bool down = notchThatChanges(control) < 0;
    if (combo) {
      combo->showPopup();
      ASSERT_TRUE(processUntil([&] { return combo->view()->isVisible(); }));
      QTest::keyClick(combo->view(), down ? Qt::Key_Down : Qt::Key_Up);
      QTest::keyClick(combo->view(), Qt::Key_Return);
    } else {
      QTest::keyClick(control, down ? Qt::Key_Left : Qt::Key_Right);
    }
    settle();
    EXPECT_FALSE(writesSince(from).isEmpty()) << "the user's pick is stored";
  }
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
