#include "desktop/pages/desktop_setting_page/general_tab.h"

#include <QDir>
#include <QEasingCurve>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QVariantAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

#include "utils/connect.h"
#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "models/shared_state.h"
#include "common/theme.h"
#include "common/widgets/audio_input/audio_input.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/info_tooltip_icon.h"
#include "desktop/pages/desktop_setting_page/shortcuts_configure_row.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/shortcut_model.h"
#include "models/model/store_refusal.h"
#include "utils/native_model.h"
#include "ui_instance.h"
#include "models/user_model.h"

Q_LOGGING_CATEGORY(lcGeneralTab, "kestrine.settings.general")

namespace kestrine::ui::settings {

namespace {

// Runs a control's coroutine without waiting; its errors are logged, and a refused store is told
// on the window of `dialogs` (once per burst) when there is one.
void generalTabDetach(QCoro::Task<void> task, const char* what, QPointer<OverlayDialogManager> dialogs = {},
                      utils::UiClock* clock = nullptr) {
  [](QCoro::Task<void> t, const char* w, QPointer<OverlayDialogManager> d, utils::UiClock* c) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      if (!reportStoreRefusal(d.data(), e, c ? *c : utils::UiClock::system()))
        qCWarning(lcGeneralTab) << w << "failed:" << e.what();
    }
  }(std::move(task), what, std::move(dialogs), clock);
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
}

// An empty box that a late answer fills; it stays empty when the answer never comes or fails.
QWidget* holder() {
  auto* w = new QWidget;
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  return w;
}

// A label that opens its link target on a click.
class PathLabel : public QLabel {
 public:
  PathLabel(const QString& text, std::function<void()> onClick) : QLabel(text), onClick_(std::move(onClick)) {
    setTextFormat(Qt::PlainText);
    if (onClick_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onClick_ && e->button() == Qt::LeftButton) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

// Copies only: the tab may be rebuilt, and the window with it, while these run.
QCoro::Task<void> chooseLanguage(PlatformFFI& ffi, QString code, std::function<void()> reloadAll) {
  auto store = ffi.bind().mainSetLocalOption(QStringLiteral("lang"), code);
  co_await std::move(store);
  if (reloadAll) reloadAll();
  auto tell = ffi.bind().mainChangeLanguage(code);
  co_await std::move(tell);
}

QCoro::Task<void> storeNoteAtConnEnd(OptionHelpers& helpers, QPointer<UserModel> user,
                                     std::function<QCoro::Task<bool>()> login, QString key, bool value) {
  const bool loggedIn = user && !user->userName().isEmpty();
  if (value && !loggedIn) {
    if (!login) co_return;
    auto asked = login();
    if (!co_await std::move(asked)) co_return;  // cancelled: nothing stored, the box stays off
  }
  auto write = helpers.mainSetLocalBoolOption(key, value);
  co_await std::move(write);
}

QCoro::Task<void> storeTextureRender(PlatformFFI& ffi, bool value) {
  auto write = ffi.bind().mainSetLocalOption(QStringLiteral("use-texture-render"),
                                             value ? QStringLiteral("Y") : QStringLiteral("N"));
  co_await std::move(write);
}

QCoro::Task<void> storeShortcutsEnabled(PlatformFFI& ffi, bool value) {
  auto write = model::ShortcutModel::setEnabled(ffi.bind(), value);
  co_await std::move(write);
}

QCoro::Task<void> storeShortcutsPassThrough(PlatformFFI& ffi, bool value) {
  auto write = model::ShortcutModel::setPassThrough(ffi.bind(), value);
  co_await std::move(write);
}

}  // namespace

GeneralTab::GeneralTab(const SettingPageEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("generalTab"));
  auto& core = env_.instance->ffi().bind();
  build_.outgoingOnly = core.isOutgoingOnly();
  build_.incomingOnly = core.isIncomingOnly();
  build_.customClient = env_.instance->options().isCustomClient();
  build_.disableAccount = core.isDisableAccount();
  build_.hideStopService = core.mainGetBuildinOption(QStringLiteral("hide-stop-service")) == QLatin1String("Y");

  serviceStopped_ = env_.instance->states().find<utils::ObservableFlag>(kServiceStoppedTag);
  if (!serviceStopped_) {
    ownsServiceStopped_ = true;
    ownServiceStopped_.set(option2bool(QStringLiteral("stop-service"), core.mainGetOptionSync(QStringLiteral("stop-service"))));
    serviceStopped_ = &ownServiceStopped_;
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

OptionCheckBox* GeneralTab::box(GeneralRow r) const {
  QWidget* w = row(r);
  if (!w) return nullptr;
  if (auto* b = dynamic_cast<OptionCheckBox*>(w)) return b;
  // The controls have no meta-object of their own, so no findChild by type.
  for (QWidget* child : w->findChildren<QWidget*>())
    if (auto* b = dynamic_cast<OptionCheckBox*>(child)) return b;
  return nullptr;
}

bool GeneralTab::readOn(const char* key, bool server) {
  auto& core = env_.instance->ffi().bind();
  const QString k = QString::fromLatin1(key);
  return option2bool(k, server ? core.mainGetOptionSync(k) : core.mainGetLocalOption(k));
}

void GeneralTab::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    rebuildPending_ = false;
    rebuild();
  }, Qt::QueuedConnection);
}

namespace {

// What a General tab hands on to the one that follows it when every window is rebuilt (as the
// monitor-switch rows ask), kept under this tag: where its list stood ("scrolled") and whether to
// scroll to the minimized-toolbar row ("scrollToMin").
const QString kGeneralTabCarryTag = QStringLiteral("general-tab-carry");

}  // namespace

void GeneralTab::carryScroll(bool scrollToMin) {
  auto carry = std::make_unique<QObject>();
  carry->setProperty("scrolled", scroll_ ? scroll_->verticalScrollBar()->value() : 0);
  carry->setProperty("scrollToMin", scrollToMin);
  env_.instance->states().put<QObject>(kGeneralTabCarryTag, std::move(carry));
}

void GeneralTab::rebuild() {
  ++builds_;
  int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  SharedStateRegistry& states = env_.instance->states();
  if (const QObject* carry = states.find<QObject>(kGeneralTabCarryTag)) {
    scrolled = carry->property("scrolled").toInt();
    scrollToMinPending_ = scrollToMinPending_ || carry->property("scrollToMin").toBool();
    states.remove<QObject>(kGeneralTabCarryTag);
  }
  rows_.clear();
  serviceButton_ = nullptr;
  relayField_ = nullptr;
  relayApply_ = nullptr;
  testWallpaper_ = nullptr;
  if (scrollAnimation_) scrollAnimation_->stop();

  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 15);
  auto add = [&](GeneralRow r, QWidget* card) {
    if (!card) return;
    rows_[r] = card;
    column->addWidget(card, 0, Qt::AlignLeft);
  };
  if (!build_.outgoingOnly) add(GeneralRow::serviceCard, serviceCard());
  add(GeneralRow::themeCard, themeCard());
  add(GeneralRow::languageCard, languageCard());
  add(GeneralRow::hwcodecCard, hwcodecCard());
  if (!build_.outgoingOnly) add(GeneralRow::audioInputCard, audioInputCard());
  add(GeneralRow::recordingCard, recordingCard());
  add(GeneralRow::waylandCard, new WaylandCard(env_));
  add(GeneralRow::otherCard, otherCard());
  if (!build_.incomingOnly) add(GeneralRow::shortcutsCard, shortcutsCard());
  column->addStretch(1);

  scroll_ = swapTabScroll(*this, scroll_, inner, QStringLiteral("generalScroll"));
  inner->adjustSize();
  scroll_->verticalScrollBar()->setValue(scrolled);
  if (std::exchange(scrollToMinPending_, false)) {
    // After the next frame, once the new rows have their places.
    QTimer::singleShot(0, this, [this] { scrollToMinToolbarRow(); });
  }
}

// ---- 1. Service ---------------------------------------------------------------------------

QWidget* GeneralTab::serviceCard() {
  serviceButton_ = settingButton(env_, QString(), [this] { pressService(); });
  serviceButton_->setObjectName(QStringLiteral("serviceButton"));
  auto* card = new SettingCard(env_.tr(QStringLiteral("Service")), {serviceButton_});
  QPointer<QPushButton> button = serviceButton_;
  auto follow = [this, card, button] {
    const bool stopped = serviceStopped_ && serviceStopped_->value();
    card->setVisible(generalRowShown(GeneralRow::serviceCard, build_, stopped));
    if (!button) return;
    button->setText(env_.tr(stopped ? QStringLiteral("Start") : QStringLiteral("Stop")));
    button->setEnabled(serviceEnabled_.value());
  };
  if (serviceStopped_) connect(serviceStopped_, &utils::ObservableFlag::changed, card, follow);
  connect(&serviceEnabled_, &utils::ObservableFlag::changed, card, follow);
  follow();
  return card;
}

void GeneralTab::pressService() {
  if (!serviceEnabled_.value() || !serviceStopped_) return;
  serviceEnabled_.set(false);
  generalTabDetach([](QPointer<GeneralTab> self, PlatformFFI& ffi, OptionHelpers& helpers, bool isStart,
            std::function<void()> showWindow, utils::UiClock& clock) -> QCoro::Task<void> {
    try {
      auto call = start_service(ffi, helpers, isStart, std::move(showWindow));
      co_await std::move(call);
    } catch (const std::exception& e) {
      qCWarning(lcGeneralTab) << "changing the service failed:" << e.what();
    }
    if (self && self->ownsServiceStopped_) {
      self->ownServiceStopped_.set(
          option2bool(QStringLiteral("stop-service"), ffi.bind().mainGetOptionSync(QStringLiteral("stop-service"))));
    }
    auto pause = clock.sleep(std::chrono::seconds(1));
    co_await std::move(pause);
    if (self) self->serviceEnabled_.set(true);
  }(this, env_.instance->ffi(), env_.instance->options(), serviceStopped_->value(), env_.showWindow,
    env_.clock ? *env_.clock : utils::UiClock::system()),
         "the service button");
}

// ---- 2. Theme -----------------------------------------------------------------------------

QWidget* GeneralTab::themeCard() {
  MyTheme& theme = env_.instance->theme();
  const QString current = themeModeName(theme.getThemeModePreference());
  const bool fixed = env_.instance->options().isOptionFixed(QStringLiteral("theme"));
  QList<QWidget*> radios;
  const std::pair<const char*, ThemeMode> choices[] = {
      {"Light", ThemeMode::light}, {"Dark", ThemeMode::dark}, {"Follow System", ThemeMode::system}};
  for (const auto& [label, mode] : choices) {
    std::function<void(const QString&)> onChanged;
    if (!fixed) {
      onChanged = [this, &theme, m = mode](const QString&) {
        QPointer<GeneralTab> self(this);
        generalTabDetach([](MyTheme& t, ThemeMode mode, QPointer<GeneralTab> tab) -> QCoro::Task<void> {
          // Shown again either way: a refused store leaves the stored mode, which the rebuild reads.
          std::exception_ptr failed;
          try {
            auto change = t.changeDarkMode(mode);
            co_await std::move(change);
          } catch (...) {
            failed = std::current_exception();
          }
          if (tab) tab->scheduleRebuild();
          if (failed) std::rethrow_exception(failed);
        }(theme, m, self),
               "changing the theme", env_.dialogs, env_.clock);
      };
    }
    radios << new SettingRadio(env_, themeModeName(mode), current, QString::fromLatin1(label), onChanged);
  }
  return new SettingCard(env_.tr(QStringLiteral("Theme")), radios);
}

// ---- 3. Language --------------------------------------------------------------------------

QWidget* GeneralTab::languageCard() {
  QWidget* box = holder();
  QPointer<QWidget> target(box);
  QPointer<GeneralTab> self(this);
  [](QPointer<GeneralTab> tab, QPointer<QWidget> target, PlatformFFI& ffi, int build) -> QCoro::Task<void> {
    QString answer;
    try {
      auto langs = ffi.bind().mainGetLangs();
      answer = co_await std::move(langs);
    } catch (const std::exception& e) {
      qCWarning(lcGeneralTab) << "reading the languages failed:" << e.what();
      co_return;
    }
    if (!tab || !target || tab->builds_ != build) co_return;
    const SettingPageEnv& env = tab->env_;
    OptionHelpers& helpers = env.instance->options();
    const LanguageChoice choice = languageChoice(answer, helpers.isCustomClient(), env.tr(QStringLiteral("Default")),
                                                 ffi.bind().mainGetLocalOption(QStringLiteral("lang")));
    dialog::ComboBox::Options o;
    o.keys = choice.codes;
    o.values = choice.names;
    o.initialKey = choice.codes.value(choice.current);
    o.enabled = !helpers.isOptionFixed(QStringLiteral("lang"));
    o.onChanged = [&ffi, reload = env.reloadAllWindows, tab](const QString& code) {
      // The rebuilt windows' General tab stands where this one stood.
      if (tab && reload) tab->carryScroll(false);
      generalTabDetach(chooseLanguage(ffi, code, reload), "changing the language");
    };
    auto* combo = new dialog::ComboBox(std::move(o), &env.instance->theme());
    combo->setObjectName(QStringLiteral("languageCombo"));
    target->layout()->addWidget(new SettingCard(env.tr(QStringLiteral("Language")), {combo}));
  }(self, target, env_.instance->ffi(), builds_);
  return box;
}

// ---- 4. Hardware codec --------------------------------------------------------------------

QWidget* GeneralTab::hwcodecCard() {
  auto& core = env_.instance->ffi().bind();
  if (!core.mainHasHwcodec() && !core.mainHasVram()) return nullptr;
  OptionCheckBoxModel::Options o;
  PlatformFFI* ffi = &env_.instance->ffi();
  o.update = [ffi](bool on) {
    if (on) generalTabDetach(ffi->bind().mainCheckHwcodec(), "checking the hardware codecs");
  };
  auto* box = new OptionCheckBox(env_, QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec"), o);
  return new SettingCard(env_.tr(QStringLiteral("Hardware Codec")), {box});
}

// ---- 5. Audio input -----------------------------------------------------------------------

QWidget* GeneralTab::audioInputCard() {
  QPointer<GeneralTab> self(this);
  auto builder = [self](const QStringList& devices, const QString& current,
                        audio_input::AudioInput::Setter set) -> QWidget* {
    if (!self) return nullptr;
    dialog::ComboBox::Options o;
    o.keys = devices;
    o.values = devices;
    o.initialKey = current;
    o.onChanged = [self, set](const QString& name) {
      set(name);
      if (self) self->scheduleRebuild();
    };
    auto* combo = new dialog::ComboBox(std::move(o), &self->env_.instance->theme());
    combo->setObjectName(QStringLiteral("audioInputCombo"));
    return new SettingCard(self->env_.tr(QStringLiteral("Audio Input Device")), {combo});
  };
  return new audio_input::AudioInput(env_.instance->ffi(), builder);
}

// ---- 6. Recording -------------------------------------------------------------------------

QWidget* GeneralTab::recordingCard() {
  QString dir;
  try {
    dir = env_.instance->ffi().bind().mainVideoSaveDirectory();
  } catch (const std::exception& e) {
    qCWarning(lcGeneralTab) << "reading the recording folder failed:" << e.what();
    return holder();
  }
  const bool exists = !dir.isEmpty() && QDir(dir).exists();
  QList<QWidget*> rows;
  if (generalRowShown(GeneralRow::recordIncoming, build_, false)) {
    auto* b = new OptionCheckBox(env_, QStringLiteral("Automatically record incoming sessions"),
                                 QStringLiteral("allow-auto-record-incoming"));
    rows_[GeneralRow::recordIncoming] = b;
    rows << b;
  }
  if (generalRowShown(GeneralRow::recordOutgoing, build_, false)) {
    OptionCheckBoxModel::Options o;
    o.isServer = false;
    auto* b = new OptionCheckBox(env_, QStringLiteral("Automatically record outgoing sessions"),
                                 QStringLiteral("allow-auto-record-outgoing"), o);
    rows_[GeneralRow::recordOutgoing] = b;
    rows << b;
  }
  auto* dirRow = new QWidget;
  dirRow->setObjectName(QStringLiteral("recordingDirectory"));
  auto* line = new QHBoxLayout(dirRow);
  line->setContentsMargins(0, 0, 0, 0);
  auto* directory = new QLabel(env_.tr(QStringLiteral("Directory")) + QStringLiteral(":"));
  directory->setTextFormat(Qt::PlainText);
  line->addWidget(directory);
  std::function<void()> open;
  if (exists) {
    open = [url = QUrl::fromLocalFile(dir), opener = env_.openUrl] {
      if (opener) opener(url);
    };
  }
  auto* path = new PathLabel(dir, open);
  path->setObjectName(QStringLiteral("recordingPath"));
  path->setWordWrap(true);
  if (exists) {
    QFont f = path->font();
    f.setUnderline(true);
    path->setFont(f);
    path->setStyleSheet(QStringLiteral("text-decoration: underline;"));
  }
  line->addWidget(path, 1);
  const bool fixed = env_.instance->options().isOptionFixed(QStringLiteral("video-save-directory"));
  auto* change = settingButton(env_, QStringLiteral("Change"), [this, dir, exists] {
    const QString start = exists ? dir : QString();
    const QString picked = env_.pickFolder
                               ? env_.pickFolder(start)
                               : QFileDialog::getExistingDirectory(window(), env_.tr(QStringLiteral("Directory")), start);
    if (picked.isEmpty()) return;
    QPointer<GeneralTab> self(this);
    generalTabDetach([](PlatformFFI& ffi, QString folder, QPointer<GeneralTab> tab) -> QCoro::Task<void> {
      auto write = ffi.bind().mainSetLocalOption(QStringLiteral("video-save-directory"), folder);
      co_await std::move(write);
      if (tab) tab->scheduleRebuild();
    }(env_.instance->ffi(), picked, self),
           "changing the recording folder");
  }, !fixed);
  change->setObjectName(QStringLiteral("recordingChange"));
  line->addWidget(change);
  rows_[GeneralRow::recordDirectory] = dirRow;
  rows << dirRow;
  return new SettingCard(env_.tr(QStringLiteral("Recording")), rows);
}

// ---- 8. Other -----------------------------------------------------------------------------

QWidget* GeneralTab::otherCard() {
  auto& core = env_.instance->ffi().bind();
  OptionHelpers& helpers = env_.instance->options();
  PlatformFFI& ffi = env_.instance->ffi();
  QList<QWidget*> rows;
  for (const OtherRow& r : otherRows()) {
    if (!generalRowShown(r.row, build_, false)) continue;
    if (r.row == GeneralRow::removeWallpaper) {
      QWidget* w = wallpaperRow();
      rows_[r.row] = w;
      rows << w;
      continue;
    }
    if (r.row == GeneralRow::autoUpdate &&
        !(core.mainIsInstalled() && core.mainIsInstalledDaemon(false))) {
      continue;
    }
    if (r.row == GeneralRow::monitorMinToolbar && !readOn("allow-monitor-switch-main-toolbar", false)) continue;

    OptionCheckBoxModel::Options o;
    o.isServer = r.server;
    QPointer<GeneralTab> self(this);
    const AfterChange after = r.after;
    if (after != AfterChange::nothing) {
      o.update = [self, after](bool readBack) {
        if (self) self->afterOtherChange(after, readBack);
      };
    }
    if (r.row == GeneralRow::textureRender) {
      o.optGetter = [&core] { return core.mainGetUseTextureRender(); };
      o.optSetter = [&ffi](QString, bool value) { return storeTextureRender(ffi, value); };
    } else if (r.row == GeneralRow::noteAtConnEnd) {
      QPointer<UserModel> user(env_.user);
      auto login = env_.account.loginDialog;
      o.optSetter = [&helpers, user, login](QString key, bool value) {
        return storeNoteAtConnEnd(helpers, user, login, std::move(key), value);
      };
    }
    QWidget* trailing = nullptr;
    if (r.tooltip) trailing = new dialog::InfoTooltipIcon(QString::fromLatin1(r.tooltip), [this](const QString& k) {
      return env_.tr(k);
    }, &env_.instance->theme());
    auto* b = new OptionCheckBox(env_, QString::fromLatin1(r.label), QString::fromLatin1(r.key), o, trailing);
    QWidget* w = b;
    if (r.row == GeneralRow::monitorMinToolbar) {
      w = new QWidget;
      auto* indent = new QHBoxLayout(w);
      indent->setContentsMargins(30, 0, 0, 0);
      indent->addWidget(b);
    }
    rows_[r.row] = w;
    rows << w;
    if (r.row == GeneralRow::webrtc) {
      const bool on = b->model().shown();
      if (on) {
        QWidget* relay = relayDelayRow(on);
        rows << relay;
      }
    }
  }
  return new SettingCard(env_.tr(QStringLiteral("Other")), rows);
}

void GeneralTab::afterOtherChange(AfterChange after, bool readBack) {
  switch (after) {
    case AfterChange::nothing:
      return;
    case AfterChange::reloadAllWindows:
      if (env_.reloadAllWindows) {
        carryScroll(false);
        env_.reloadAllWindows();
      }
      return;
    case AfterChange::rebuildTab:
      scheduleRebuild();
      return;
    case AfterChange::monitorCascade: {
      QPointer<GeneralTab> self(this);
      generalTabDetach([](QPointer<GeneralTab> tab, OptionHelpers& helpers, bool on) -> QCoro::Task<void> {
        if (!on) {
          auto off = helpers.mainSetLocalBoolOption(QStringLiteral("allow-monitor-switch-min-toolbar"), false);
          co_await std::move(off);
        }
        if (!tab) co_return;
        // Whichever build comes first takes it: this tab's own, or the tab of the rebuilt window.
        tab->carryScroll(on);
        tab->scheduleRebuild();
        if (tab->env_.reloadAllWindows) tab->env_.reloadAllWindows();
      }(self, env_.instance->options(), readBack),
             "the monitor switch rows");
      return;
    }
  }
}

void GeneralTab::scrollToMinToolbarRow() {
  if (!row(GeneralRow::monitorMinToolbar) || !scroll_) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int start = bar->value();
  // Where the row is centred, asked again on every step: cards that answer late move it.
  QPointer<QWidget> target = row(GeneralRow::monitorMinToolbar);
  QPointer<QScrollArea> scroll = scroll_;
  auto goal = [target, scroll]() -> std::optional<int> {
    if (!target || !scroll) return std::nullopt;
    QWidget* inner = scroll->widget();
    inner->layout()->activate();
    const int centre = target->mapTo(inner, QPoint(0, target->height() / 2)).y();
    QScrollBar* b = scroll->verticalScrollBar();
    return std::clamp(centre - scroll->viewport()->height() / 2, b->minimum(), b->maximum());
  };
  if (scrollAnimation_) scrollAnimation_->stop();
  scrollAnimation_ = new QVariantAnimation(this);
  scrollAnimation_->setDuration(250);
  scrollAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
  scrollAnimation_->setStartValue(0.0);
  scrollAnimation_->setEndValue(1.0);
  connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [bar, start, goal](const QVariant& v) {
    if (const std::optional<int> to = goal()) bar->setValue(start + qRound((*to - start) * v.toDouble()));
  });
  scrollAnimation_->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget* GeneralTab::relayDelayRow(bool webrtcOn) {
  auto& core = env_.instance->ffi().bind();
  const bool fixed = env_.instance->options().isOptionFixed(kRelayFallbackDelayKey);
  const bool enabled = webrtcOn && !fixed;
  auto stored = std::make_shared<QString>(core.mainGetLocalOption(kRelayFallbackDelayKey));

  auto* box = new QWidget;
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  relayField_ = new QLineEdit;
  relayField_->setObjectName(QStringLiteral("relayFallbackDelay"));
  relayField_->setFixedWidth(95);
  relayField_->setPlaceholderText(QStringLiteral("2.5"));
  relayField_->setValidator(new RelayDelayValidator(relayField_));
  relayField_->setText(*stored);  // as stored, even when it would not pass the pattern
  relayField_->setEnabled(enabled);
  relayApply_ = settingButton(env_, QStringLiteral("Apply"), {});
  relayApply_->setObjectName(QStringLiteral("relayFallbackApply"));
  line->addWidget(relayField_);
  line->addWidget(relayApply_);

  QPointer<QLineEdit> field = relayField_;
  QPointer<QPushButton> apply = relayApply_;
  auto refresh = [field, apply, stored, webrtcOn, fixed] {
    if (!field || !apply) return;
    const RelayApply state = relayApplyState(field->text(), *stored, webrtcOn, fixed);
    apply->setVisible(state.visible);
    apply->setEnabled(state.enabled);
  };
  connect(relayField_, &QLineEdit::textChanged, relayField_, refresh);
  PlatformFFI* ffi = &env_.instance->ffi();
  connect(relayApply_, &QPushButton::clicked, relayApply_, [ffi, field, stored, refresh] {
    if (!field) return;
    const QString text = field->text().trimmed();
    generalTabDetach([](PlatformFFI& f, QString value, QPointer<QLineEdit> field, std::shared_ptr<QString> stored,
              std::function<void()> refresh) -> QCoro::Task<void> {
      auto write = f.bind().mainSetLocalOption(kRelayFallbackDelayKey, value);
      co_await std::move(write);
      *stored = value;
      if (field && field->text() != value) field->setText(value);
      refresh();
    }(*ffi, text, field, stored, refresh),
           "storing the relay fallback delay");
  });
  refresh();
  QWidget* row = subLabeledWidget(env_, QStringLiteral("Relay fallback delay in seconds"), box, enabled);
  row->setToolTip(env_.tr(QStringLiteral("relay-fallback-delay-tip")));
  return row;
}

QWidget* GeneralTab::wallpaperRow() {
  QWidget* box = holder();
  box->setObjectName(QStringLiteral("wallpaperRow"));
  // Hidden until the core says it can: an empty row would still take its place and spacing.
  box->hide();
  QPointer<QWidget> target(box);
  QPointer<GeneralTab> self(this);
  [](QPointer<GeneralTab> tab, QPointer<QWidget> target, PlatformFFI& ffi, int build) -> QCoro::Task<void> {
    bool supported = false;
    try {
      auto ask = ffi.bind().mainSupportRemoveWallpaper();
      supported = co_await std::move(ask);
    } catch (const std::exception& e) {
      qCWarning(lcGeneralTab) << "asking for wallpaper removal failed:" << e.what();
      co_return;
    }
    // An answer for a build already replaced (its rows are on their way out) is dropped.
    if (!supported || !tab || !target || tab->builds_ != build) co_return;
    QWidget* trailing = nullptr;
    if (tab->readOn("allow-remove-wallpaper", true)) {
      PlatformFFI* f = &ffi;
      auto* test = new TestCountdownButton(tab->env_.tr(QStringLiteral("Test")), [f] {
        generalTabDetach(f->bind().mainTestWallpaper(), "testing wallpaper removal");
      });
      test->setObjectName(QStringLiteral("testWallpaper"));
      tab->testWallpaper_ = test;
      trailing = test;
    }
    OptionCheckBoxModel::Options o;
    o.update = [tab](bool) {
      if (tab) tab->scheduleRebuild();
    };
    target->layout()->addWidget(new OptionCheckBox(tab->env_, QStringLiteral("Remove wallpaper during incoming sessions"),
                                                   QStringLiteral("allow-remove-wallpaper"), o, trailing));
    target->show();
  }(self, target, env_.instance->ffi(), builds_);
  return box;
}

// ---- 9. Keyboard shortcuts ----------------------------------------------------------------

QWidget* GeneralTab::shortcutsCard() {
  auto* box = holder();
  box->setObjectName(QStringLiteral("shortcutsCard"));
  fillShortcuts(box);
  return box;
}

void GeneralTab::fillShortcuts(QWidget* box) {
  clearLayout(box->layout());
  PlatformFFI& ffi = env_.instance->ffi();
  auto& core = ffi.bind();
  const QString key = QStringLiteral("keyboard-shortcuts");
  QPointer<GeneralTab> self(this);
  QPointer<QWidget> target(box);
  // The card rebuilds alone after each change.
  auto again = [self, target](bool) {
    if (!self || !target) return;
    QMetaObject::invokeMethod(target, [self, target] {
      if (self && target) self->fillShortcuts(target);
    }, Qt::QueuedConnection);
  };
  OptionCheckBoxModel::Options enabled;
  enabled.optGetter = [&core] { return model::ShortcutModel::isEnabled(core); };
  enabled.optSetter = [&ffi](QString, bool v) { return storeShortcutsEnabled(ffi, v); };
  enabled.update = again;
  auto* enabledBox = new OptionCheckBox(env_, QStringLiteral("Enable keyboard shortcuts in remote session"), key, enabled);
  enabledBox->setObjectName(QStringLiteral("shortcutsEnabled"));
  QList<QWidget*> rows{enabledBox};
  if (model::ShortcutModel::isEnabled(core)) {
    OptionCheckBoxModel::Options pass;
    pass.optGetter = [&core] { return model::ShortcutModel::isPassThrough(core); };
    pass.optSetter = [&ffi](QString, bool v) { return storeShortcutsPassThrough(ffi, v); };
    pass.update = again;
    auto* tip = new dialog::InfoTooltipIcon(QStringLiteral("shortcut-passthrough-tip"),
                                            [this](const QString& k) { return env_.tr(k); }, &env_.instance->theme());
    auto* passBox = new OptionCheckBox(env_, QStringLiteral("Pass-through to remote"), key, pass, tip);
    passBox->setObjectName(QStringLiteral("shortcutsPassThrough"));
    auto push = env_.pushPage;
    if (!push) {
      push = [](QWidget* page) {
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->resize(720, 640);
        page->show();
      };
    }
    auto* configure = new dialog::ShortcutsConfigureRow(ffi, [this](const QString& k) { return env_.tr(k); }, push);
    configure->setObjectName(QStringLiteral("shortcutsConfigure"));
    rows << passBox << configure;
  }
  box->layout()->addWidget(new SettingCard(env_.tr(QStringLiteral("Keyboard shortcuts")), rows));
}

}  // namespace kestrine::ui::settings
