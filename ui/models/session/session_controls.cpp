#include "session_controls.h"

#include <algorithm>
#include <chrono>

#include "session_log.h"
#include "session_values.h"

namespace kestrine::session {

using namespace std::chrono_literals;

namespace {
constexpr int kMinQuality = 10;
constexpr int kMinFps = 5;
constexpr int kMaxFps = 120;
}  // namespace

CustomQualityDialog::CustomQualityDialog(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock,
                                         int maxQuality, bool offersFps)
    : core_(core), sid_(std::move(sid)), clock_(clock), maxQuality_(maxQuality), offersFps_(offersFps) {
  quality_.value = kDefaultCustomQuality;
  fps_.value = kDefaultFps;
}

CustomQualityDialog::~CustomQualityDialog() {
  clock_.cancel(quality_.timer);
  clock_.cancel(fps_.timer);
}

QCoro::Task<> CustomQualityDialog::load() {
  auto quality = core_.sessionGetCustomImageQuality(sid_);
  const auto answer = co_await quality;
  auto fps = core_.sessionGetOption(sid_, QStringLiteral("custom-fps"));
  const auto fpsOption = co_await fps;
  // A slider the user moved meanwhile keeps the user's value.
  if (quality_.timer == 0 && !quality_.sent) quality_.value = customImageQuality(answer, maxQuality_);
  if (fps_.timer == 0 && !fps_.sent) fps_.value = customFps(fpsOption);
}

void CustomQualityDialog::moved(Slider& slider, int value, int lo, int hi, void (CustomQualityDialog::*send)()) {
  if (closed_) return;
  slider.value = std::clamp(value, lo, hi);
  clock_.cancel(slider.timer);
  slider.timer = clock_.after(1s, [this, send] { (this->*send)(); });
}

void CustomQualityDialog::moveQuality(int value) {
  moved(quality_, value, kMinQuality, maxQuality_, &CustomQualityDialog::sendQuality);
}

void CustomQualityDialog::moveFps(int value) {
  if (offersFps_) moved(fps_, value, kMinFps, kMaxFps, &CustomQualityDialog::sendFps);
}

void CustomQualityDialog::sendQuality() {
  clock_.cancel(quality_.timer);
  quality_.timer = 0;
  quality_.sent = quality_.value;
  core_.sessionSetCustomImageQuality(sid_, quality_.value);
}

void CustomQualityDialog::sendFps() {
  clock_.cancel(fps_.timer);
  fps_.timer = 0;
  fps_.sent = fps_.value;
  core_.sessionSetCustomFps(sid_, fps_.value);
}

void CustomQualityDialog::close() {
  if (closed_) return;
  closed_ = true;
  if (quality_.sent != quality_.value) sendQuality();
  if (offersFps_ && fps_.sent != fps_.value) sendFps();
}

ScreenshotEntry::~ScreenshotEntry() { clock_.cancel(timer_); }

bool ScreenshotEntry::take(int currentDisplay) {
  if (currentDisplay < 0) {
    qCInfo(lcKestrineSession) << "screenshot-merged-screen-not-supported-tip";
    return false;
  }
  if (pending()) return false;
  timer_ = clock_.after(30s, [this] { timer_ = 0; });
  core_.sessionTakeScreenshot(sid_, static_cast<uint64_t>(currentDisplay));
  return true;
}

void ScreenshotEntry::settle() {
  clock_.cancel(timer_);
  timer_ = 0;
}

std::optional<QString> ScreenshotEntry::onScreenshot(const QJsonObject& event) {
  settle();
  const QString msg = event.value(QStringLiteral("msg")).toString();
  if (!msg.isEmpty()) return msg;
  return std::nullopt;
}

QCoro::Task<QString> ScreenshotEntry::save(QString path) {
  auto call = core_.sessionHandleScreenshot(sid_, screenshotSave(path));
  co_return co_await call;
}

void ScreenshotEntry::copy() { core_.sessionHandleScreenshot(sid_, screenshotCopy()); }
void ScreenshotEntry::discard() { core_.sessionHandleScreenshot(sid_, screenshotDiscard()); }

QCoro::Task<> recordScreen(bridge::KestrineImpl& core, bridge::SessionId sid, bool start, int currentDisplay,
                           int displayCount) {
  if (start) {
    for (int32_t d : displaysOf(currentDisplay, displayCount)) {
      auto refresh = core.sessionRefresh(sid, static_cast<uint64_t>(d));
      co_await refresh;
    }
  }
  auto record = core.sessionRecordScreen(sid, start);
  co_await record;
}

QCoro::Task<> setCustomScale(bridge::KestrineImpl& core, bridge::SessionId sid, int percent, QString viewStyle) {
  const int clamped = std::clamp(percent, kMinScalePercent, kMaxScalePercent);
  auto store = core.sessionSetOvrinOption(sid, QStringLiteral("custom_scale_percent"), QString::number(clamped));
  co_await store;
  if (viewStyle != QLatin1String("custom")) {
    auto style = core.sessionSetViewStyle(sid, QStringLiteral("custom"));
    co_await style;
  }
}

QCoro::Task<std::optional<QString>> elevateWithLogon(bridge::KestrineImpl& core, bridge::SessionId sid,
                                                     QString username, QString password) {
  if (username.isEmpty()) co_return QStringLiteral("Empty Username");
  if (password.isEmpty()) co_return QStringLiteral("Empty Password");
  auto call = core.sessionElevateWithLogon(sid, username, password);
  co_await call;
  co_return std::nullopt;
}

}  // namespace kestrine::session
