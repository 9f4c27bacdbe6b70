// Session controls whose calls wait on the user or on time: the custom-quality dialog, the
// screenshot entry, recording, the custom scale and the elevation request.
#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "generated_bridge/kestrine_impl.h"
#include "session_clock.h"

namespace kestrine::session {

// The custom-quality dialog: the values read back (corrected to 50 and 30), and each slider's value
// sent one second after the slider stops; closing sends what was not sent yet.
class CustomQualityDialog {
 public:
  // `maxQuality` is 100, or 2000 where the dialog allows more; `offersFps` whether it shows the
  // frame rate.
  CustomQualityDialog(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock, int maxQuality = 100,
                      bool offersFps = true);
  ~CustomQualityDialog();
  CustomQualityDialog(const CustomQualityDialog&) = delete;
  CustomQualityDialog& operator=(const CustomQualityDialog&) = delete;

  QCoro::Task<> load();
  int quality() const { return quality_.value; }
  int fps() const { return fps_.value; }
  // A slider moved; the value is kept within the slider's range.
  void moveQuality(int value);
  void moveFps(int value);
  void close();

 private:
  struct Slider {
    int value = 0;
    std::optional<int> sent;
    uint64_t timer = 0;
  };
  void moved(Slider& slider, int value, int lo, int hi, void (CustomQualityDialog::*send)());
  void sendQuality();
  void sendFps();

  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  SessionClock& clock_;
  int maxQuality_;
  bool offersFps_;
  bool closed_ = false;
  Slider quality_;
  Slider fps_;
};

// The toolbar's screenshot entry: disabled from the request until the "screenshot" event or 30 s.
class ScreenshotEntry {
 public:
  ScreenshotEntry(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock)
      : core_(core), sid_(std::move(sid)), clock_(clock) {}
  ~ScreenshotEntry();
  ScreenshotEntry(const ScreenshotEntry&) = delete;
  ScreenshotEntry& operator=(const ScreenshotEntry&) = delete;

  // Takes a screenshot of the current display (not awaited). Sends nothing while all displays are
  // shown (currentDisplay -1) or one is still pending.
  bool take(int currentDisplay);
  bool pending() const { return timer_ != 0; }
  // The "screenshot" event: re-enables the entry; the error of a non-empty "msg", else nullopt and
  // the user is offered to save, copy or cancel.
  std::optional<QString> onScreenshot(const QJsonObject& event);

  // The user's choice: "0:" and the path (the core's error text, empty on success), "1" or "2".
  QCoro::Task<QString> save(QString path);
  void copy();
  void discard();

 private:
  void settle();

  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  SessionClock& clock_;
  uint64_t timer_ = 0;
};

// Starts or stops recording. A start first awaits a refresh of the video (every display while all
// are shown) so the recording begins with a full frame.
QCoro::Task<> recordScreen(bridge::KestrineImpl& core, bridge::SessionId sid, bool start, int currentDisplay,
                           int displayCount);

// Stores the custom scale (clamped to 5..1000 percent), then switches the view style to "custom"
// unless it already is.
QCoro::Task<> setCustomScale(bridge::KestrineImpl& core, bridge::SessionId sid, int percent, QString viewStyle);

// The Request Elevation dialog with an administrator account: "Empty Username" or "Empty Password"
// and nothing sent, else session_elevate_with_logon with the fields as typed and nullopt.
QCoro::Task<std::optional<QString>> elevateWithLogon(bridge::KestrineImpl& core, bridge::SessionId sid,
                                                     QString username, QString password);

}  // namespace kestrine::session
