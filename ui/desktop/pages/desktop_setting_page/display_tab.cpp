/*
 * Builds the Display tab as a disposable tree of cards. A change in a radio or check row starts a
 * core write; writeThenRebuild awaits it and, stored or refused, queues a new build through
 * scheduleRebuild and rebuildUnlessHeld, which merge bursts and wait out a drag. rebuild then
 * makes the cards in table order and swaps the whole scroll area, so no card pointer may be kept
 * across builds. The trackpad state and the alive flag outlast single builds, which lets a
 * debounced speed survive a rebuild.
 */
#include "desktop/pages/desktop_setting_page/display_tab.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <exception>

#include "common/overlay_dialogs.h"
#include "models/model/store_refusal.h"
#include "utils/option_helpers.h"
#include "common/widgets/custom_scale_base.h"
#include "generated_bridge/kestrine_impl.h"
#include "ui_instance.h"

namespace kestrine::ui::settings {

namespace {

// These titles serve twice: as the text translated for a card's heading and, untranslated, as its
// key in cards_ and order_. Callers of card() and radios() must pass the untranslated string.
const QString kViewStyle = QStringLiteral("Default View Style");
const QString kScrollStyle = QStringLiteral("Default Scroll Style");
const QString kImageQuality = QStringLiteral("Default Image Quality");
const QString kCodec = QStringLiteral("Default Codec");
const QString kTrackpad = QStringLiteral("Default trackpad speed");
const QString kPrivacy = QStringLiteral("Privacy mode");
const QString kOther = QStringLiteral("Other Default Options");

// A check row of "Other Default Options": a tap on the row or the box toggles it, unless inert.
class CheckRow : public QWidget {
 public:
  // An empty handler makes the row inert: box and label are disabled and tap() does nothing.
  // Read-only settings stay visible this way instead of being left out.
  CheckRow(const QString& label, bool checked, std::function<void(bool)> onToggled, QWidget* parent = nullptr)
      : QWidget(parent), onToggled_(std::move(onToggled)) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setObjectName(QStringLiteral("box"));
    box_->setChecked(checked);
    box_->setEnabled(bool(onToggled_));
    auto* text = new QLabel(label, this);
    text->setTextFormat(Qt::PlainText);
    text->setEnabled(bool(onToggled_));
    h->addWidget(box_);
    h->addWidget(text, 1);
    connect(box_, &QCheckBox::clicked, this, [this] {
      // Qt has already flipped the box when clicked arrives, so it is flipped back before tap()
      // asks for the opposite of what is shown. An unchecked box is checked by the click,
      // unchecked here, and tap() passes true. setChecked does not emit clicked, so this does not
      // recurse.
      box_->setChecked(!box_->isChecked());  // the stored value decides, after the write
      tap();
    });
  }
  QCheckBox* box() const { return box_; }
  void tap() {
    if (onToggled_) onToggled_(!box_->isChecked());
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Serves clicks on the label, which lets mouse events through to the row. An enabled box
    // handles its own click, so one click does not toggle twice.
    if (e->button() == Qt::LeftButton) tap();
  }

 private:
  std::function<void(bool)> onToggled_;
  QCheckBox* box_;
};

}  // namespace

DisplayTab::DisplayTab(const SettingPageEnv& env, toolbar::TimerService* timers, QWidget* parent)
    : QWidget(parent), env_(env), timers_(timers) {
  setObjectName(QStringLiteral("displayTab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The first build runs at once, so the cards and the scroll area exist as soon as the tab does.
  rebuild();
}

// Members are destroyed after this body, when a QPointer to the tab may still be non-null. The
// trackpad handler therefore checks this flag as well, through its own shared copy, which stays
// valid after the member is gone.
DisplayTab::~DisplayTab() { *alive_ = false; }

// SettingRadio declares no Q_OBJECT, so findChildren cannot select it by type; plain widgets are
// collected and filtered with dynamic_cast. A card that is not shown gives an empty list.
QList<SettingRadio*> DisplayTab::radios(const QString& title) const {
  QList<SettingRadio*> out;
  if (QWidget* c = card(title))
    for (QWidget* w : c->findChildren<QWidget*>())
      if (auto* r = dynamic_cast<SettingRadio*>(w)) out << r;
  return out;
}

void DisplayTab::scheduleRebuild() {
  // The flag stays set from the first request until a build really starts, including the wait for
  // a held slider. Three writes that finish during one drag thus give one rebuild.
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // Never inside the handler of a control the build replaces.
  QMetaObject::invokeMethod(this, [this] { rebuildUnlessHeld(); }, Qt::QueuedConnection);
}

void DisplayTab::rebuildUnlessHeld() {
  // A slider held under the pointer keeps its drag: the build waits for its release.
  for (QAbstractSlider* s : findChildren<QAbstractSlider*>())
    if (s->isSliderDown()) {
      // The release runs the whole check again, since another control may be held by then.
      // Single-shot keeps a later drag of the same slider from causing an extra build. The tab's
      // own scroll bar is a QAbstractSlider too, so dragging it also postpones the build.
      connect(s, &QAbstractSlider::sliderReleased, this, &DisplayTab::rebuildUnlessHeld, Qt::SingleShotConnection);
      return;
    }
  for (RectValueSlider* s : findChildren<RectValueSlider*>())
    if (s->isHeld()) {
      connect(s, &RectValueSlider::settled, this, &DisplayTab::rebuildUnlessHeld, Qt::SingleShotConnection);
      return;
    }
  rebuildPending_ = false;
  rebuild();
}

// The control handlers drop the returned task, so failures have to be dealt with in here. The
// write is taken by value and lives in the coroutine frame until it completes.
QCoro::Task<void> DisplayTab::writeThenRebuild(QCoro::Task<void> write) {
  QPointer<DisplayTab> self(this);
  try {
    // A failed write rethrows here. The tab may be destroyed while this is suspended, so
    // everything after it goes through self and never through this.
    co_await std::move(write);
  } catch (const std::exception& e) {
    // A refused store is said once per burst; the rebuild below shows the stored value again.
    if (!self || !reportStoreRefusal(self->env_.dialogs, e, self->env_.clock ? *self->env_.clock : utils::UiClock::system()))
      qWarning() << "display settings: the change was not stored:" << e.what();
  }
  if (self) self->scheduleRebuild();
}

void DisplayTab::rebuild() {
  ++builds_;
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  // The control with the keyboard focus gets it back in the new build, so arrow keys go on.
  QWidget* focused = QApplication::focusWidget();
  // Remembered by object name because the widget itself is about to be replaced. Focus outside
  // this tab, or on an unnamed control, leaves the name empty and the focus is not touched.
  const QString focusName = scroll_ && focused && scroll_->isAncestorOf(focused) ? focused->objectName() : QString();
  // These hold plain pointers into the tree being replaced, so they are emptied before the new
  // cards are entered.
  cards_.clear();
  order_.clear();
  checks_.clear();
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 15);
  const std::pair<QString, QWidget* (DisplayTab::*)()> builders[] = {
      {kViewStyle, &DisplayTab::viewStyle}, {kScrollStyle, &DisplayTab::scrollStyle},
      {kImageQuality, &DisplayTab::imageQuality}, {kCodec, &DisplayTab::codec},
      {kTrackpad, &DisplayTab::trackpadSpeed}, {kPrivacy, &DisplayTab::privacyModeImpl},
      {kOther, &DisplayTab::other}};
  // The table fixes the order on screen. A builder may return null to leave its card out, as the
  // privacy card does. order_ is kept beside cards_ because a QMap sorts by key and would lose
  // that order.
  for (const auto& [title, build] : builders) {
    QWidget* c = (this->*build)();
    if (!c) continue;
    cards_[title] = c;
    order_ << title;
    column->addWidget(c, 0, Qt::AlignLeft);
  }
  column->addStretch(1);
  // The old area is deleted later, not at once: a build can run inside the release signal of a
  // slider in the old tree, which must outlive that signal.
  scroll_ = swapTabScroll(*this, scroll_, inner, QStringLiteral("displayScroll"));
  scroll_->verticalScrollBar()->setValue(scrolled);
  if (!focusName.isEmpty())
    if (auto* again = inner->findChild<QWidget*>(focusName); again && again->isEnabled())
      again->setFocus(Qt::OtherFocusReason);
}

QWidget* DisplayTab::radioCard(const QString& title, const QString& key, const QList<RadioChoice>& choices, QWidget* below) {
  auto& core = env_.instance->ffi().bind();
  const QString stored = core.mainGetUserDefaultOption(key);
  // A fixed option leaves onChanged empty, which makes each radio of the card inert while still
  // showing the stored value.
  const bool fixed = env_.instance->options().isOptionFixed(key);
  QList<QWidget*> children;
  for (const RadioChoice& c : choices) {
    std::function<void(const QString&)> onChanged;
    if (!fixed)
      onChanged = [this, key](const QString& v) {
        // The handler owns a copy of key, since the parameter refers to a string that may be gone
        // once the card is built.
        writeThenRebuild(env_.instance->ffi().bind().mainSetUserDefaultOption(key, v));
      };
    children << new SettingRadio(env_, c.value, stored, c.label, std::move(onChanged));
  }
  if (below) children << below;
  return new SettingCard(env_.tr(title), children);
}

QWidget* DisplayTab::viewStyle() {
  return radioCard(kViewStyle, QStringLiteral("view_style"),
                   {{QStringLiteral("Scale original"), QStringLiteral("original")},
                    {QStringLiteral("Scale adaptive"), QStringLiteral("adaptive")}},
                   nullptr);
}

QWidget* DisplayTab::scrollStyle() {
  auto& core = env_.instance->ffi().bind();
  QWidget* thickness = nullptr;
  // The thickness control exists only while the stored style is scrolledge. Picking ScrollEdge
  // stores it, and the rebuild that follows adds the control below the radios.
  if (core.mainGetUserDefaultOption(QStringLiteral("scroll_style")) == QLatin1String("scrolledge")) {
    const QString key = QStringLiteral("edge-scroll-edge-thickness");
    const double value = parseRealOr(core.mainGetUserDefaultOption(key), 100);
    const bool fixed = env_.instance->options().isOptionFixed(key);
    std::function<void(double)> onChanged;
    if (!fixed)
      onChanged = [this, key](double v) {
        writeThenRebuild(env_.instance->ffi().bind().mainSetUserDefaultOption(key, edgeThicknessText(v)));
      };
    auto* control = new EdgeThicknessControl(value, std::move(onChanged));
    control->setObjectName(QStringLiteral("edgeThickness"));
    control->setEnabled(!fixed);
    thickness = control;
  }
  return radioCard(kScrollStyle, QStringLiteral("scroll_style"),
                   {{QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")},
                    {QStringLiteral("Scrollbar"), QStringLiteral("scrollbar")},
                    {QStringLiteral("ScrollEdge"), QStringLiteral("scrolledge")}},
                   thickness);
}

QWidget* DisplayTab::imageQuality() {
  auto& core = env_.instance->ffi().bind();
  QWidget* custom = nullptr;
  if (core.mainGetUserDefaultOption(QStringLiteral("image_quality")) == QLatin1String("custom")) {
    // The translator gets its own copy of the environment, so it does not reach through the tab
    // when called.
    const SettingPageEnv env = env_;
    custom = customImageQualitySetting(core, env_.instance->options(), [env](const QString& t) { return env.tr(t); },
                                       timers_);
  }
  return radioCard(kImageQuality, QStringLiteral("image_quality"),
                   {{QStringLiteral("Good image quality"), QStringLiteral("best")},
                    {QStringLiteral("Balanced"), QStringLiteral("balanced")},
                    {QStringLiteral("Optimize reaction time"), QStringLiteral("low")},
                    {QStringLiteral("Custom"), QStringLiteral("custom")}},
                   custom);
}

QWidget* DisplayTab::codec() {
  return radioCard(kCodec, QStringLiteral("codec-preference"),
                   codecChoices(env_.instance->ffi().bind().mainSupportedHwdecodings()), nullptr);
}

QWidget* DisplayTab::trackpadSpeed() {
  auto& core = env_.instance->ffi().bind();
  // Each build reads the speed into a fresh holder. The first build creates the state around it;
  // later ones hand the new holder to the existing state, keeping its debouncer.
  auto holder = std::make_shared<int>(parseIntOr(core.mainGetUserDefaultOption(QStringLiteral("trackpad-speed")), 100));
  if (!trackpad_) {
    // The handler does not wait for the write; once it is done the tab shows what the core kept
    // (a fixed speed visibly stays). The state, with its debouncer, outlives builds.
    bridge::KestrineImpl* c = &core;
    auto onDebouncer = [c, self = QPointer<DisplayTab>(this), alive = alive_](int v) {
      // The write starts before the tab is checked, so a speed that comes due during teardown is
      // still sent to the core. The core is captured directly for the same reason, not reached
      // through env_.
      auto write = c->mainSetUserDefaultOption(QStringLiteral("trackpad-speed"), QString::number(v));
      if (*alive && self) self->writeThenRebuild(std::move(write));
    };
    trackpad_ = std::make_shared<TrackpadSpeedState>(timers_ ? *timers_ : toolbar::TimerService::qt(), holder,
                                                     TrackpadSpeedState::Callbacks{onDebouncer, {}, {}});
  } else {
    trackpad_->setHolder(holder);
  }
  // Never disabled, whatever the configuration fixes.
  return new SettingCard(env_.tr(kTrackpad), {new TrackpadSpeedWidget(trackpad_)});
}

QWidget* DisplayTab::privacyModeImpl() {
  auto& core = env_.instance->ffi().bind();
  const auto impls = privacyModeImpls(core.mainSupportedPrivacyModeImpls());
  // With fewer than two implementations there is nothing to choose, so the card is left out.
  if (!impls || impls->size() < 2) return nullptr;
  const QString key = QStringLiteral("privacy-mode-impl-key");
  QString current = core.mainGetOptionSync(key);
  // With nothing stored, the core's default is shown as selected but not written.
  if (current.isEmpty()) current = core.mainDefaultPrivacyModeImpl();
  QList<QWidget*> children;
  for (const RadioChoice& c : *impls)
    children << new SettingRadio(env_, c.value, current, c.label, [this, key](const QString& v) {
      writeThenRebuild(env_.instance->ffi().bind().mainSetOption(key, v));
    });
  return new SettingCard(env_.tr(kPrivacy), children);
}

QWidget* DisplayTab::other() {
  auto& core = env_.instance->ffi().bind();
  OptionHelpers& options = env_.instance->options();
  const bool customClient = options.isCustomClient();
  QList<QWidget*> children;
  for (const auto& [label, key] : otherDefaultSettings()) {
    const bool checked = getOtherDefaultSettingOption(core, key) == QLatin1String("Y");
    std::function<void(bool)> onToggled;
    if (!isOtherDefaultSettingReadOnly(core, options, key))
      // An init-capture: clang 14 cannot capture a structured binding by name.
      onToggled = [this, key = key, customClient](bool on) {
        // The text to store depends on the key and on whether this is a custom client, not just on
        // the new state, so the conversion is left to otherDefaultStoredText.
        writeThenRebuild(setOtherDefaultSettingOption(env_.instance->ffi().bind(), key,
                                                      otherDefaultStoredText(key, on, customClient)));
      };
    auto* row = new CheckRow(env_.tr(label), checked, std::move(onToggled));
    row->setObjectName(key);
    checks_[key] = row;
    children << row;
  }
  return new SettingCard(env_.tr(kOther), children);
}

}  // namespace kestrine::ui::settings
