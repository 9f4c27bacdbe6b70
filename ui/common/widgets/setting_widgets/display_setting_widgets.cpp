#include "common/widgets/setting_widgets/display_setting_widgets.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "common/msg_box.h"
#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "common/widgets/wheel_guard.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::settings {

namespace {

toolbar::TimerService& timersOr(toolbar::TimerService* timers) { return timers ? *timers : toolbar::TimerService::qt(); }

QString tx(const TranslateFn& tr, const char* text) {
  const QString t = QString::fromUtf8(text);
  return tr ? tr(t) : t;
}

QLabel* label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setMinimumWidth(40);
  return l;
}

// A slider, its value text, its label and what trails it, as one row of a grid: the rows share
// their columns, so the sliders are as long as each other and the values and labels line up.
void sliderRow(QGridLayout* grid, int row, QWidget* slider, QLabel* value, const QString& name, QWidget* trailing,
               QWidget* parent) {
  grid->addWidget(slider, row, 0);
  value->setMinimumWidth(48);
  grid->addWidget(value, row, 1);
  grid->addWidget(label(name, parent), row, 2);
  if (trailing) grid->addWidget(trailing, row, 3);
}

}  // namespace

// ---- StepSlider -----------------------------------------------------------------------------

StepSlider::StepSlider(double min, double max, int divisions, double value, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
  setRange(min, max, divisions, value);
  // A click on the groove moves by one step, as the arrow keys do: a page of ten steps would
  // jump half the range or more.
  setPageStep(1);
  guardWheel(this);
}

void StepSlider::setRange(double min, double max, int divisions, double value) {
  min_ = min;
  max_ = max;
  divisions_ = divisions;
  const QSignalBlocker quiet(this);
  QSlider::setRange(0, divisions);
  showValue(value);
}

void StepSlider::showValue(double value) {
  // A value off the range shows at the nearer end; the value itself is left as it is.
  const double clamped = std::clamp(value, min_, max_);
  const QSignalBlocker quiet(this);
  setValue(static_cast<int>(std::lround((clamped - min_) * divisions_ / (max_ - min_))));
}

// ---- custom image quality -------------------------------------------------------------------

CustomImageQualityWidget::CustomImageQualityWidget(double quality, double fps, Handler onQuality, Handler onFps,
                                                   bool showFps, bool showMore, toolbar::TimerService& timers,
                                                   const TranslateFn& tr, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("customImageQuality"));
  const bool qualityEnabled = bool(onQuality), fpsEnabled = bool(onFps);
  state_ = std::make_unique<CustomQualityState>(timers, quality, fps, std::move(onQuality), std::move(onFps), showMore);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);

  quality_ = new StepSlider(kMinQuality, state_->maxQuality(), qualityDivisions(state_->more()), state_->quality(), this);
  quality_->setObjectName(QStringLiteral("qualitySlider"));
  quality_->setEnabled(qualityEnabled);
  qualityText_ = new QLabel(this);
  qualityText_->setTextFormat(Qt::PlainText);
  qualityText_->setObjectName(QStringLiteral("qualityText"));
  if (showMore) {
    more_ = new QCheckBox(tx(tr, "More"), this);
    more_->setObjectName(QStringLiteral("moreBox"));
    more_->setChecked(state_->more());
    // The box stays usable even when the slider is not.
    connect(more_, &QCheckBox::toggled, this, [this](bool on) {
      state_->onMoreChanged(on);
      showQuality();
    });
  }
  connect(quality_, &QSlider::valueChanged, this, [this](int step) {
    state_->moveQuality(quality_->valueAtStep(step));
    showQuality();
  });
  sliderRow(grid, 0, quality_, qualityText_, tx(tr, "Bitrate"), more_, this);
  showQuality();

  if (showFps) {
    fps_ = new StepSlider(kMinFps, kMaxFps, 23, state_->fps(), this);
    fps_->setObjectName(QStringLiteral("fpsSlider"));
    fps_->setEnabled(fpsEnabled);
    fpsText_ = new QLabel(QString::number(std::lround(state_->fps())), this);
    fpsText_->setTextFormat(Qt::PlainText);
    fpsText_->setObjectName(QStringLiteral("fpsText"));
    connect(fps_, &QSlider::valueChanged, this, [this](int step) {
      state_->moveFps(fps_->valueAtStep(step));
      fpsText_->setText(QString::number(std::lround(state_->fps())));
    });
    sliderRow(grid, 1, fps_, fpsText_, tx(tr, "FPS"), nullptr, this);
  }
}

void CustomImageQualityWidget::showQuality() {
  quality_->setRange(kMinQuality, state_->maxQuality(), qualityDivisions(state_->more()), state_->quality());
  qualityText_->setText(QString::number(std::lround(state_->quality())) + QLatin1Char('%'));
}

CustomImageQualityWidget* customImageQualityWidget(double quality, double fps, CustomImageQualityWidget::Handler onQuality,
                                                   CustomImageQualityWidget::Handler onFps, bool showFps, bool showMore,
                                                   const TranslateFn& tr, toolbar::TimerService* timers) {
  return new CustomImageQualityWidget(quality, fps, std::move(onQuality), std::move(onFps), showFps, showMore,
                                      timersOr(timers), tr);
}

CustomImageQualityWidget* customImageQualitySetting(bridge::KestrineImpl& core, OptionHelpers& options,
                                                    const TranslateFn& tr, toolbar::TimerService* timers) {
  const QString qualityKey = QStringLiteral("custom_image_quality"), fpsKey = QStringLiteral("custom-fps");
  const double quality = parseRealOr(core.mainGetUserDefaultOption(qualityKey), kDefaultQuality);
  const double fps = parseRealOr(core.mainGetUserDefaultOption(fpsKey), kDefaultFps);
  // The core outlives every page that shows this control, so the writes do not depend on it.
  auto writer = [&core](QString key) {
    return [&core, key](double v) { core.mainSetUserDefaultOption(key, realOptionText(v)); };
  };
  CustomImageQualityWidget::Handler onQuality, onFps;
  if (!options.isOptionFixed(qualityKey)) onQuality = writer(qualityKey);
  if (!options.isOptionFixed(fpsKey)) onFps = writer(fpsKey);
  return customImageQualityWidget(quality, fps, std::move(onQuality), std::move(onFps), true, true, tr, timers);
}

QCoro::Task<void> customImageQualityDialog(bridge::SessionId sessionId, QString peerId, model::FFI& ffi,
                                           toolbar::TimerService* timers) {
  QPointer<model::FFI> b(&ffi);
  auto& core = ffi.platform().bind();
  const model::ConnectionType* type = ConnectionTypeState::find(ffi.states(), peerId);
  const bool direct = type && type->direct.value().isEmpty();
  bool usingPublicServer = false;
  try {
    auto publicServerCheck = core.mainIsUsingPublicServer();
    usingPublicServer = co_await std::move(publicServerCheck);
  } catch (const std::exception& e) {
    qWarning() << "custom image quality: cannot tell the server:" << e.what();
  }
  if (!b) co_return;
  const QString version = b->ffiModel().pi().version;
  const QualityDialogRows rows = qualityDialogRows(usingPublicServer, direct, [b, version](const QString& other) {
    return versionCmp(b->platform(), version, other);
  });

  std::optional<bridge::TypedList> stored;
  try {
    auto qualityRead = core.sessionGetCustomImageQuality(sessionId);
    stored = co_await std::move(qualityRead);
  } catch (const std::exception& e) {
    qWarning() << "custom image quality: cannot read the session's:" << e.what();
  }
  std::optional<QString> fpsText;
  try {
    auto fpsRead = core.sessionGetOption(sessionId, QStringLiteral("custom-fps"));
    fpsText = co_await std::move(fpsRead);
  } catch (const std::exception& e) {
    qWarning() << "custom image quality: cannot read the session's frame rate:" << e.what();
  }
  if (!b) co_return;
  double quality = kDefaultQuality;
  if (stored && stored->size() > 0 && bridge::TypedList::elementSize(stored->elementType()) == 4)
    quality = stored->at<int32_t>(0);
  quality = clampInitialQuality(quality, !rows.hideMore);
  const double fps = clampInitialFps(fpsText ? parseRealOr(*fpsText, kDefaultFps) : kDefaultFps);

  auto sender = std::make_shared<CustomValuesSender>(core, sessionId, quality, fps, rows.hideFps);
  OverlayDialogManager& dialogs = b->dialogManager();
  auto* content = customImageQualityWidget(
      quality, fps, [sender](double v) { sender->setCustomValues(v); },
      [sender](double v) { sender->setCustomValues(std::nullopt, v); }, !rows.hideFps, !rows.hideMore,
      [&dialogs](const QString& t) { return dialogs.translate(t); }, timers);
  content->setMinimumWidth(420);
  QPointer<OverlayDialogManager> manager(&dialogs);
  auto* close = dialogButton(dialogs, QStringLiteral("Close"), [sender, manager] {
    [](std::shared_ptr<CustomValuesSender> s, QPointer<OverlayDialogManager> m) -> QCoro::Task<void> {
      try {
        auto send = s->setCustomValues();
        co_await std::move(send);
      } catch (const std::exception& e) {
        qWarning() << "custom image quality: send failed:" << e.what();
      }
      if (m) m->dismissAll();
    }(sender, manager);
  });
  auto shown = msgBoxCommon(dialogs, QStringLiteral("Custom Image Quality"), content, {close});
  co_await std::move(shown);
}

// ---- trackpad speed -------------------------------------------------------------------------

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<TrackpadSpeedState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
  setObjectName(QStringLiteral("trackpadSpeed"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  slider_ = new StepSlider(kMinTrackpadSpeed, kMaxTrackpadSpeed, 99, state_->value(), this);
  slider_->setObjectName(QStringLiteral("trackpadSlider"));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("trackpadField"));
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  QFont f = field_->font();
  f.setPointSize(13);
  field_->setFont(f);
  h->addWidget(slider_, 3);
  auto* tail = new QWidget(this);
  auto* th = new QHBoxLayout(tail);
  th->setContentsMargins(0, 0, 0, 0);
  th->addWidget(field_);
  auto* percent = new QLabel(QStringLiteral("%"), tail);
  percent->setTextFormat(Qt::PlainText);
  th->addWidget(percent);
  th->addStretch(1);
  h->addWidget(tail, 1);
  connect(slider_, &QSlider::valueChanged, this, [this](int step) {
    state_->updateValue(static_cast<int>(std::lround(slider_->valueAtStep(step))));
    refresh();
  });
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
    state_->updateTextValue(t);
    slider_->showValue(state_->value());
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    QPointer<TrackpadSpeedWidget> self(this);
    state_->submitTextValue(field_->text());
    if (self) refresh();
  });
  state_->build();
  refresh();
}

void TrackpadSpeedWidget::refresh() {
  state_->build();
  slider_->showValue(state_->value());
  if (field_->text() != state_->text()) field_->setText(state_->text());
}

QString TrackpadSpeedDialog::tag(const bridge::SessionId& sid) {
  return sid.text() + QStringLiteral("-trackpad-speed");
}

TrackpadSpeedDialog::TrackpadSpeedDialog(bridge::SessionId sid, model::FFI& ffi, toolbar::TimerService& timers)
    : sid_(std::move(sid)), ffi_(&ffi), timers_(timers), initialSpeed_(ffi.inputModel().trackpadSpeed),
      holder_(std::make_shared<int>(initialSpeed_)), lastText_(QString::number(initialSpeed_)) {}

QCoro::Task<void> TrackpadSpeedDialog::open() {
  auto self = shared_from_this();  // kept while the dialog is shown
  if (!ffi_) co_return;
  OverlayDialogManager& dialogs = ffi_->dialogManager();
  std::weak_ptr<TrackpadSpeedDialog> weak = self;
  auto state = std::make_shared<TrackpadSpeedState>(
      timers_, holder_,
      TrackpadSpeedState::Callbacks{
          {},
          [weak](const QString& t) {
            if (auto d = weak.lock()) d->lastText_ = t;
          },
          [weak](const QString& t) {
            if (auto d = weak.lock()) d->submit(t);
          }});
  auto* control = new TrackpadSpeedWidget(state);
  control->setMinimumWidth(360);
  control_ = control;
  cancel_ = dialogButton(dialogs, QStringLiteral("Cancel"), [weak] {
    if (auto d = weak.lock(); d && !d->inProgress_) d->close();
  }, true);
  cancel_->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
  ok_ = dialogButton(dialogs, QStringLiteral("OK"), [weak] {
    if (auto d = weak.lock()) d->submit();
  });
  ok_->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok")));
  const QString title = dialogs.translate(QStringLiteral("Trackpad speed"));
  QPointer<QPushButton> ok = ok_, cancel = cancel_;
  auto shown = dialogs.show(
      [title, control, ok, cancel, weak](DialogClose, QWidget*) -> QWidget* {
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = control;
        o.actions = {cancel.data(), ok.data()};
        o.contentMaxWidth = 500;
        o.onSubmit = [weak] {
          if (auto d = weak.lock(); d && !d->inProgress_) d->submit();
        };
        o.onCancel = [weak] {
          if (auto d = weak.lock(); d && !d->inProgress_) d->close();
        };
        return new CustomAlertDialog(std::move(o));  // its title is 21 px
      },
      tag(sid_));
  try {
    co_await std::move(shown);
  } catch (const std::exception& e) {
    qWarning() << "trackpad speed dialog:" << e.what();
  }
}

void TrackpadSpeedDialog::close() {
  closed_ = true;
  if (ffi_) ffi_->dialogManager().dismissByTag(tag(sid_));
}

void TrackpadSpeedDialog::setInProgress(bool on) {
  inProgress_ = on;
  if (ok_) ok_->setEnabled(!on);
  if (cancel_) cancel_->setEnabled(!on);
}

void TrackpadSpeedDialog::showRedToast(const QString& text) {
  if (!ffi_) return;
  OverlayDialogManager& dialogs = ffi_->dialogManager();
  if (QWidget* toast = showToast(dialogs.overlay(), text, dialogs.theme())) {
    toast->setStyleSheet(QStringLiteral("QLabel#toast { background: #F44336; color: white; border-radius: 8px;"
                                        " padding: 10px 16px; font-size: 18px; font-weight: 300; }"));
    toast->adjustSize();
    toast->move((toast->parentWidget()->width() - toast->width()) / 2, toast->y());
  }
}

void TrackpadSpeedDialog::submit(std::optional<QString> text) {
  // A closed dialog's control may still see a key before it goes.
  if (inProgress_ || closed_ || !ffi_) return;
  const QString used = text ? *text : lastText_;
  lastText_ = used;
  const std::optional<int> speed = validateTrackpadSpeed(used);
  if (!speed) {
    showRedToast(trackpadSpeedInvalidText(ffi_->dialogManager().translate(QStringLiteral("Invalid format"))));
    return;
  }
  setInProgress(true);
  save(*speed);
}

QCoro::Task<void> TrackpadSpeedDialog::save(int speed) {
  auto self = shared_from_this();
  QPointer<model::FFI> b = ffi_;
  try {
    if (!b) co_return;
    auto saving = saveTrackpadSpeed(*b, initialSpeed_, sid_, speed);
    co_await std::move(saving);
    close();
    co_return;
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to save trackpad speed: ") + QString::fromUtf8(e.what());
  }
  if (b) showRedToast(b->dialogManager().translate(QStringLiteral("Failed")));
  setInProgress(false);
}

QCoro::Task<void> saveTrackpadSpeed(model::FFI& ffi, int initialSpeed, bridge::SessionId sid, int speed) {
  if (speed == initialSpeed) co_return;
  QPointer<model::FFI> b(&ffi);
  auto speedWrite = ffi.platform().bind().sessionSetTrackpadSpeed(sid, speed);
  co_await std::move(speedWrite);
  if (!b) co_return;
  auto speedUpdate = b->inputModel().updateTrackpadSpeed();
  co_await std::move(speedUpdate);
}

void trackpadSpeedDialog(bridge::SessionId sessionId, model::FFI& ffi, toolbar::TimerService* timers) {
  auto dialog = std::make_shared<TrackpadSpeedDialog>(std::move(sessionId), ffi, timersOr(timers));
  dialog->open();
}

}  // namespace kestrine::ui::settings
