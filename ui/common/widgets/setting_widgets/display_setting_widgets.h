// The custom image quality control with its settings use and its session dialog, and the
// trackpad speed control with its session dialog.
#pragma once

#include <QCheckBox>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/setting_widgets/display_defaults.h"

namespace kestrine::ui {
class OptionHelpers;
class OverlayDialogManager;
namespace model {
class FFI;
}
}  // namespace kestrine::ui

namespace kestrine::ui::settings {

// A slider of `divisions` equal steps from `min` to `max`, reporting the step's value.
class StepSlider : public QSlider {
 public:
  StepSlider(double min, double max, int divisions, double value, QWidget* parent = nullptr);
  void setRange(double min, double max, int divisions, double value);
  void showValue(double value);
  double valueAtStep(int step) const { return min_ + step * (max_ - min_) / divisions_; }

 private:
  double min_ = 0, max_ = 1;
  int divisions_ = 1;
};

class CustomImageQualityWidget : public QWidget {
 public:
  using Handler = CustomQualityState::Handler;
  CustomImageQualityWidget(double quality, double fps, Handler onQuality, Handler onFps, bool showFps, bool showMore,
                           toolbar::TimerService& timers, const std::function<QString(const QString&)>& tr = {},
                           QWidget* parent = nullptr);
  CustomQualityState& state() { return *state_; }
  StepSlider* qualitySlider() const { return quality_; }
  StepSlider* fpsSlider() const { return fps_; }  // null without the frame-rate row
  QCheckBox* moreBox() const { return more_; }     // null without "More"
  QLabel* qualityText() const { return qualityText_; }
  QLabel* fpsText() const { return fpsText_; }

 private:
  void showQuality();
  std::unique_ptr<CustomQualityState> state_;
  StepSlider* quality_ = nullptr;
  StepSlider* fps_ = nullptr;
  QCheckBox* more_ = nullptr;
  QLabel* qualityText_ = nullptr;
  QLabel* fpsText_ = nullptr;
};

using TranslateFn = std::function<QString(const QString&)>;

CustomImageQualityWidget* customImageQualityWidget(double quality, double fps, CustomImageQualityWidget::Handler onQuality,
                                                   CustomImageQualityWidget::Handler onFps, bool showFps, bool showMore,
                                                   const TranslateFn& tr = {},
                                                   toolbar::TimerService* timers = nullptr);
// Wired to the user defaults "custom_image_quality" and "custom-fps".
CustomImageQualityWidget* customImageQualitySetting(bridge::KestrineImpl& core, OptionHelpers& options,
                                                    const TranslateFn& tr = {}, toolbar::TimerService* timers = nullptr);
// The session's "Custom Image Quality" dialog; done once it is shown.
QCoro::Task<void> customImageQualityDialog(bridge::SessionId sessionId, QString peerId, model::FFI& ffi,
                                           toolbar::TimerService* timers = nullptr);

// The trackpad speed control; its state may outlive it (the Display tab keeps one across builds).
class TrackpadSpeedWidget : public QWidget {
 public:
  TrackpadSpeedWidget(std::shared_ptr<TrackpadSpeedState> state, QWidget* parent = nullptr);
  TrackpadSpeedState& state() { return *state_; }
  StepSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }
  // Shows the state's value and text again.
  void refresh();

 private:
  std::shared_ptr<TrackpadSpeedState> state_;
  StepSlider* slider_;
  QLineEdit* field_;
};

// The session's "Trackpad speed" dialog: OK validates and saves, a failure stays open.
class TrackpadSpeedDialog : public std::enable_shared_from_this<TrackpadSpeedDialog> {
 public:
  TrackpadSpeedDialog(bridge::SessionId sid, model::FFI& ffi, toolbar::TimerService& timers);
  QCoro::Task<void> open();
  void submit(std::optional<QString> text = std::nullopt);
  bool inProgress() const { return inProgress_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  TrackpadSpeedWidget* control() const { return control_; }
  static QString tag(const bridge::SessionId& sid);

 private:
  QCoro::Task<void> save(int speed);
  void setInProgress(bool on);
  void showRedToast(const QString& text);
  void close();

  bridge::SessionId sid_;
  QPointer<model::FFI> ffi_;
  toolbar::TimerService& timers_;
  int initialSpeed_;
  std::shared_ptr<int> holder_;
  QString lastText_;
  bool inProgress_ = false;
  bool closed_ = false;
  QPointer<QPushButton> ok_, cancel_;
  QPointer<TrackpadSpeedWidget> control_;
};

// Opens the dialog for the session; the dialog keeps itself while it is shown.
void trackpadSpeedDialog(bridge::SessionId sessionId, model::FFI& ffi, toolbar::TimerService* timers = nullptr);

// The save: nothing when the speed is the one the dialog opened with; else the core's call and
// the session's reload of its speed.
QCoro::Task<void> saveTrackpadSpeed(model::FFI& ffi, int initialSpeed, bridge::SessionId sid, int speed);

}  // namespace kestrine::ui::settings
