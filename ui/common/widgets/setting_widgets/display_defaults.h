// What the Display tab, the custom image quality control and the trackpad speed control decide
// without widgets: the codec and privacy-mode lists, the other default options, the stored texts,
// the quality limits and the dialog's sends, and the trackpad speed control's state.
#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/widgets/toolbar/debouncer.h"
#include "generated_bridge/kestrine_impl.h"

namespace kestrine::ui {
class OptionHelpers;
}

namespace kestrine::ui::settings {

struct RadioChoice {
  QString label;  // a translation key
  QString value;  // the text stored
  bool operator==(const RadioChoice&) const = default;
};

// "Auto", "VP8", "VP9", "AV1", then "H264" and "H265" when the core's JSON says they decode in
// hardware. A text that is no object, or a member that is no boolean, is logged; the hardware
// radios built before it stay.
QList<RadioChoice> codecChoices(const QString& supportedHwdecodings);

// [key, name] pairs; null (logged) when the text is no JSON list of such pairs.
std::optional<QList<RadioChoice>> privacyModeImpls(const QString& supportedImpls);

// The check rows of "Other Default Options": (label, key) in the order they are shown.
QList<std::pair<QString, QString>> otherDefaultSettings();
QString getOtherDefaultSettingOption(bridge::KestrineImpl& core, const QString& key);
bool isOtherDefaultSettingReadOnly(bridge::KestrineImpl& core, OptionHelpers& options, const QString& key);
QCoro::Task<void> setOtherDefaultSettingOption(bridge::KestrineImpl& core, const QString& key, const QString& value);
// The text a box stores for its new state: "Y"; unchecked "N" for file copy and paste and on a
// custom client, else the empty text (the key's default).
QString otherDefaultStoredText(const QString& key, bool checked, bool customClient);

// Stored texts read as numbers, with the fallback when they do not parse.
double parseRealOr(const QString& text, double fallback);
int parseIntOr(const QString& text, int fallback);
// The edge thickness as stored: rounded, in decimal ("57").
QString edgeThicknessText(double value);
// A quality or frame rate as stored: real-number text ("55.0").
QString realOptionText(double value);

// ---- custom image quality -------------------------------------------------------------------

inline constexpr double kMinQuality = 10, kMaxQuality = 100, kMaxMoreQuality = 2000, kDefaultQuality = 50;
inline constexpr double kMinFps = 5, kMaxFps = 120, kDefaultFps = 30;

double clampInitialQuality(double quality, bool allowMore);
double clampInitialFps(double fps);
// Slider divisions for the quality: 18 up to 100, 199 up to 2000.
int qualityDivisions(bool more);

// The values of one quality control and its two 1 s debouncers. A value still waiting when the
// control goes is handed over then, so no change made just before a rebuild or a close is lost.
class CustomQualityState {
 public:
  using Handler = std::function<void(double)>;
  CustomQualityState(toolbar::TimerService& timers, double quality, double fps, Handler onQuality, Handler onFps,
                     bool showMore);
  ~CustomQualityState();
  CustomQualityState(const CustomQualityState&) = delete;
  CustomQualityState& operator=(const CustomQualityState&) = delete;

  double quality() const { return quality_; }
  double fps() const { return fps_; }
  bool more() const { return more_; }
  double maxQuality() const { return more_ ? kMaxMoreQuality : kMaxQuality; }
  void moveQuality(double value);
  void moveFps(double value);
  // The "More" box; no state changes nothing. Unchecking above 100 caps the quality to 100.
  void onMoreChanged(std::optional<bool> checked);

 private:
  struct Pending {
    bool waiting = false;
    Handler handler;
  };
  static void fire(Pending& p, double v);
  double quality_;
  double fps_;
  bool more_;
  Pending qualityPending_, fpsPending_;
  toolbar::Debouncer<double> qualityDebouncer_;
  toolbar::Debouncer<double> fpsDebouncer_;
};

// Which rows the in-session dialog hides. `versionCmp` compares the peer's version with a
// dotted version (negative: older).
struct QualityDialogRows {
  bool hideFps = false;
  bool hideMore = false;
};
QualityDialogRows qualityDialogRows(bool usingPublicServer, bool direct, const std::function<int64_t(const QString&)>& versionCmp);

// The dialog's sender: the first send always carries a quality and, with the frame-rate row, a
// frame rate; later ones only what changed. A value is marked sent before its send is awaited,
// so overlapping calls never send the same one twice.
class CustomValuesSender : public std::enable_shared_from_this<CustomValuesSender> {
 public:
  CustomValuesSender(bridge::KestrineImpl& core, bridge::SessionId sid, double initialQuality, double initialFps,
                     bool hideFps)
      : core_(core), sid_(std::move(sid)), initialQuality_(initialQuality), initialFps_(initialFps), hideFps_(hideFps) {}
  QCoro::Task<void> setCustomValues(std::optional<double> quality = std::nullopt, std::optional<double> fps = std::nullopt);

 private:
  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  double initialQuality_;
  double initialFps_;
  bool hideFps_;
  bool qualitySent_ = false;
  bool fpsSent_ = false;
};

// ---- trackpad speed -------------------------------------------------------------------------

inline constexpr int kMinTrackpadSpeed = 10, kMaxTrackpadSpeed = 1000, kDefaultTrackpadSpeed = 100;

// A whole number in 10..1000, else nothing.
std::optional<int> validateTrackpadSpeed(const QString& text);
// "Invalid format: 10-1000" with the translated head.
QString trackpadSpeedInvalidText(const QString& translatedInvalidFormat);

// The trackpad speed control's state: the number field's text, the value in its holder and the
// 1 s debouncer, fed only when the control has a debounced handler.
class TrackpadSpeedState {
 public:
  struct Callbacks {
    std::function<void(int)> onDebouncer = {};
    std::function<void(const QString&)> onText = {};
    std::function<void(const QString&)> onSubmit = {};
  };
  TrackpadSpeedState(toolbar::TimerService& timers, std::shared_ptr<int> holder, Callbacks callbacks);
  ~TrackpadSpeedState();

  int value() const { return *holder_; }
  const QString& text() const { return text_; }
  std::shared_ptr<int> holder() const { return holder_; }
  // A build fills an empty field with the holder's value.
  void build();
  // A build with a new holder (the Display tab reads the stored speed on every build).
  void setHolder(std::shared_ptr<int> holder);
  void updateValue(int value);
  void updateTextValue(const QString& text);
  void submitTextValue(const QString& text);

 private:
  std::shared_ptr<int> holder_;
  Callbacks callbacks_;
  QString text_;
  bool waiting_ = false;
  toolbar::Debouncer<int> debouncerSpeed_;
};

}  // namespace kestrine::ui::settings
