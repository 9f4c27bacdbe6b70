#include "common/widgets/setting_widgets/display_defaults.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include "utils/option_helpers.h"

namespace kestrine::ui::settings {

namespace {
const QString kTerminalClipboard = QStringLiteral("allow-terminal-clipboard-write");
const QString kFileCopyPaste = QStringLiteral("enable-file-copy-paste");
}  // namespace

QList<RadioChoice> codecChoices(const QString& supported) {
  QList<RadioChoice> out = {{QStringLiteral("Auto"), QStringLiteral("auto")},
                            {QStringLiteral("VP8"), QStringLiteral("vp8")},
                            {QStringLiteral("VP9"), QStringLiteral("vp9")},
                            {QStringLiteral("AV1"), QStringLiteral("av1")}};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(supported.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    qWarning().noquote() << QStringLiteral("failed to parse supported hwdecodings, err=") + why;
    return out;
  }
  const QJsonObject o = doc.object();
  for (const auto& [member, label] : {std::pair{"h264", "H264"}, std::pair{"h265", "H265"}}) {
    const QJsonValue v = o.value(QLatin1String(member));
    if (v.isUndefined()) continue;
    if (!v.isBool()) {
      qWarning().noquote() << QStringLiteral("failed to parse supported hwdecodings, err=") +
                                  QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(member));
      return out;
    }
    if (v.toBool()) out.append({QString::fromLatin1(label), QString::fromLatin1(member)});
  }
  return out;
}

std::optional<QList<RadioChoice>> privacyModeImpls(const QString& supported) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(supported.toUtf8(), &error);
  QString why;
  QList<RadioChoice> out;
  if (error.error != QJsonParseError::NoError) {
    why = error.errorString();
  } else if (!doc.isArray()) {
    why = QStringLiteral("not a list");
  } else {
    for (const QJsonValue& entry : doc.array()) {
      const QJsonArray pair = entry.toArray();
      if (!entry.isArray() || pair.size() < 2 || !pair[0].isString() || !pair[1].isString()) {
        why = QStringLiteral("an entry is not a [key, name] pair");
        break;
      }
      out.append({pair[1].toString(), pair[0].toString()});
    }
  }
  if (!why.isEmpty()) {
    qWarning().noquote() << QStringLiteral("failed to parse supported privacy mode impls, err=") + why;
    return std::nullopt;
  }
  return out;
}

QList<std::pair<QString, QString>> otherDefaultSettings() {
  static const char* const rows[][2] = {
      {"View Mode", "view_only"},
      {"show_monitors_tip", "show_monitors_toolbar"},
      {"Collapse toolbar", "collapse_toolbar"},
      {"Show remote cursor", "show_remote_cursor"},
      {"Follow remote cursor", "follow_remote_cursor"},
      {"Follow remote window focus", "follow_remote_window"},
      {"Zoom cursor", "zoom-cursor"},
      {"Show quality monitor", "show_quality_monitor"},
      {"Mute", "disable_audio"},
      {"Enable file copy and paste", "enable-file-copy-paste"},
      {"Disable clipboard", "disable_clipboard"},
      {"Lock after session end", "lock_after_session_end"},
      {"Privacy mode", "privacy_mode"},
      {"True color (4:4:4)", "i444"},
      {"Reverse mouse wheel", "reverse_mouse_wheel"},
      {"swap-left-right-mouse", "swap-left-right-mouse"},
      {"Show displays as individual windows", "displays_as_individual_windows"},
      {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
      {"Keep terminal sessions on disconnect", "terminal-persistent"},
      {"Allow terminal apps to copy to clipboard", "allow-terminal-clipboard-write"},
  };
  QList<std::pair<QString, QString>> out;
  for (const auto& r : rows) out.append({QString::fromLatin1(r[0]), QString::fromLatin1(r[1])});
  return out;
}

QString getOtherDefaultSettingOption(bridge::KestrineImpl& core, const QString& key) {
  return key == kTerminalClipboard ? core.mainGetLocalOption(key) : core.mainGetUserDefaultOption(key);
}

bool isOtherDefaultSettingReadOnly(bridge::KestrineImpl& core, OptionHelpers& options, const QString& key) {
  if (options.isOptionFixed(key)) return true;
  return key == kTerminalClipboard && core.isDisableSettings();
}

QCoro::Task<void> setOtherDefaultSettingOption(bridge::KestrineImpl& core, const QString& key, const QString& value) {
  if (key == kTerminalClipboard) {
    auto localWrite =
        core.mainSetLocalOption(key, value == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N"));
    co_await std::move(localWrite);
  } else {
    auto defaultWrite = core.mainSetUserDefaultOption(key, value);
    co_await std::move(defaultWrite);
  }
}

QString otherDefaultStoredText(const QString& key, bool checked, bool customClient) {
  if (checked) return QStringLiteral("Y");
  if (key == kFileCopyPaste || customClient) return QStringLiteral("N");
  return QString();
}

double parseRealOr(const QString& text, double fallback) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

int parseIntOr(const QString& text, int fallback) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

QString edgeThicknessText(double value) { return QString::number(std::llround(value)); }

QString realOptionText(double value) {
  // Whole numbers keep one decimal, as a real number's text does.
  if (value == std::floor(value)) return QString::number(value, 'f', 1);
  return QString::number(value);
}

// ---- custom image quality -------------------------------------------------------------------

double clampInitialQuality(double quality, bool allowMore) {
  const double max = allowMore ? kMaxMoreQuality : kMaxQuality;
  return quality < kMinQuality || quality > max ? kDefaultQuality : quality;
}

double clampInitialFps(double fps) { return fps < kMinFps || fps > kMaxFps ? kDefaultFps : fps; }

int qualityDivisions(bool more) { return more ? 199 : 18; }

CustomQualityState::CustomQualityState(toolbar::TimerService& timers, double quality, double fps, Handler onQuality,
                                       Handler onFps, bool showMore)
    : quality_(clampInitialQuality(quality, showMore)),
      fps_(clampInitialFps(fps)),
      more_(quality_ > kMaxQuality),
      qualityPending_{false, std::move(onQuality)},
      fpsPending_{false, std::move(onFps)},
      qualityDebouncer_(timers, std::chrono::seconds(1), quality_, [this](const double& v) { fire(qualityPending_, v); }),
      fpsDebouncer_(timers, std::chrono::seconds(1), fps_, [this](const double& v) { fire(fpsPending_, v); }) {}

CustomQualityState::~CustomQualityState() {
  // A value still waiting goes now: its timer goes with this state.
  qualityDebouncer_.cancel();
  fpsDebouncer_.cancel();
  if (qualityPending_.waiting) fire(qualityPending_, qualityDebouncer_.value());
  if (fpsPending_.waiting) fire(fpsPending_, fpsDebouncer_.value());
}

void CustomQualityState::fire(Pending& p, double v) {
  p.waiting = false;
  if (p.handler) p.handler(v);
}

void CustomQualityState::moveQuality(double value) {
  quality_ = std::clamp(value, kMinQuality, maxQuality());
  if (quality_ != qualityDebouncer_.value()) qualityPending_.waiting = true;
  qualityDebouncer_.setValue(quality_);
}

void CustomQualityState::moveFps(double value) {
  fps_ = std::clamp(value, kMinFps, kMaxFps);
  if (fps_ != fpsDebouncer_.value()) fpsPending_.waiting = true;
  fpsDebouncer_.setValue(fps_);
}

void CustomQualityState::onMoreChanged(std::optional<bool> checked) {
  if (!checked) return;
  more_ = *checked;
  if (!more_ && quality_ > kMaxQuality) quality_ = kMaxQuality;
  if (quality_ != qualityDebouncer_.value()) qualityPending_.waiting = true;
  qualityDebouncer_.setValue(quality_);
}

QualityDialogRows qualityDialogRows(bool usingPublicServer, bool direct,
                                    const std::function<int64_t(const QString&)>& versionCmp) {
  const bool relayed = usingPublicServer && !direct;
  return {relayed || versionCmp(QStringLiteral("1.2.0")) < 0, relayed || versionCmp(QStringLiteral("1.2.2")) < 0};
}

QCoro::Task<void> CustomValuesSender::setCustomValues(std::optional<double> quality, std::optional<double> fps) {
  // The sender stays while one of its sends is awaited, even after the dialog closed.
  auto self = shared_from_this();
  auto text = [](const std::optional<double>& v) { return v ? QString::number(*v) : QStringLiteral("null"); };
  qInfo().noquote() << QStringLiteral("setCustomValues quality:") + text(quality) + QStringLiteral(", fps:") + text(fps);
  if (quality) {
    qualitySent_ = true;
    auto qualityWrite = core_.sessionSetCustomImageQuality(sid_, static_cast<int32_t>(*quality));
    co_await std::move(qualityWrite);
  }
  if (fps) {
    fpsSent_ = true;
    auto fpsWrite = core_.sessionSetCustomFps(sid_, static_cast<int32_t>(*fps));
    co_await std::move(fpsWrite);
  }
  if (!qualitySent_) {
    qualitySent_ = true;
    auto qualityWrite = core_.sessionSetCustomImageQuality(sid_, static_cast<int32_t>(initialQuality_));
    co_await std::move(qualityWrite);
  }
  if (!hideFps_ && !fpsSent_) {
    fpsSent_ = true;
    auto fpsWrite = core_.sessionSetCustomFps(sid_, static_cast<int32_t>(initialFps_));
    co_await std::move(fpsWrite);
  }
}

// ---- trackpad speed -------------------------------------------------------------------------

std::optional<int> validateTrackpadSpeed(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < kMinTrackpadSpeed || v > kMaxTrackpadSpeed) return std::nullopt;
  return v;
}

QString trackpadSpeedInvalidText(const QString& translatedInvalidFormat) {
  return translatedInvalidFormat + QStringLiteral(": %1-%2").arg(kMinTrackpadSpeed).arg(kMaxTrackpadSpeed);
}

TrackpadSpeedState::TrackpadSpeedState(toolbar::TimerService& timers, std::shared_ptr<int> holder, Callbacks callbacks)
    : holder_(std::move(holder)),
      callbacks_(std::move(callbacks)),
      debouncerSpeed_(timers, std::chrono::seconds(1), *holder_, [this](const int& v) {
        waiting_ = false;
        if (callbacks_.onDebouncer) callbacks_.onDebouncer(v);
      }) {
  build();
}

TrackpadSpeedState::~TrackpadSpeedState() {
  debouncerSpeed_.cancel();
  if (waiting_ && callbacks_.onDebouncer) callbacks_.onDebouncer(debouncerSpeed_.value());
}

void TrackpadSpeedState::build() {
  if (text_.isEmpty()) text_ = QString::number(*holder_);
}

void TrackpadSpeedState::setHolder(std::shared_ptr<int> holder) {
  holder_ = std::move(holder);
  // The field shows what the latest build read, unless a value is still on its way.
  if (!waiting_) text_ = QString::number(*holder_);
  build();
}

void TrackpadSpeedState::updateValue(int value) {
  *holder_ = std::clamp(value, kMinTrackpadSpeed, kMaxTrackpadSpeed);
  text_ = QString::number(*holder_);
  if (callbacks_.onDebouncer) {
    if (*holder_ != debouncerSpeed_.value()) waiting_ = true;
    debouncerSpeed_.setValue(*holder_);
  }
  if (callbacks_.onText) callbacks_.onText(text_);
}

void TrackpadSpeedState::updateTextValue(const QString& text) {
  text_ = text;
  if (callbacks_.onText) callbacks_.onText(text);
  if (const auto v = validateTrackpadSpeed(text)) *holder_ = *v;
}

void TrackpadSpeedState::submitTextValue(const QString& text) {
  if (callbacks_.onSubmit) {
    callbacks_.onSubmit(text);
    return;
  }
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!callbacks_.onText && ok) updateValue(v);
}

}  // namespace kestrine::ui::settings
