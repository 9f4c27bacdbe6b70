// The multi-step sequences of the global calls about identity, security and updates. Each is a
// coroutine on the caller's event loop; the caller keeps `impl` and `clock` alive until it ends.
// Nothing here logs a password, PIN, token or two-factor secret.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"
#include "models/global/global_values.h"

namespace kestrine::models {

using bridge::KestrineImpl;

// ---- id change ----------------------------------------------------------------------------

struct IdChangeOutcome {
  enum class End { changed, failed, abandoned } end = End::failed;
  QString message;  // the core's answer (to translate) when failed
};

// A core still answering " " this long after the change began is stuck: the change fails with
// `kIdChangeTimedOut` rather than keep its dialog waiting for ever.
inline constexpr std::chrono::milliseconds kIdChangeLimit{30'000};
inline constexpr const char* kIdChangeTimedOut = "Timeout";

// Starts the change without waiting for it, then polls the status every 100 ms while it is " ".
// It ends with an answer, when `stillWanted` turns false, or after `kIdChangeLimit`.
QCoro::Task<IdChangeOutcome> changeId(KestrineImpl& impl, FlowClock& clock, QString newId,
                                      StillWanted stillWanted = {});

// ---- two-factor and bot -------------------------------------------------------------------

struct SwitchOutcome {
  bool switchedOff = false;
  QString error;                      // a failed switch-off, for a toast
  bool refused = false;               // that failure is a refused store: `error` is its reason
  std::optional<QString> enrolment;   // two-factor: the text to show as a QR code
  QString secret;                     // two-factor: the secret shown beside it
};

// On: switches two-factor off. Off: makes a new enrolment for the user to confirm.
QCoro::Task<SwitchOutcome> switchTwoFactor(KestrineImpl& impl);
// The trimmed code; true turns two-factor on. A failed call reads false, but a refused store
// (two-factor not kept) is thrown for the caller to tell.
QCoro::Task<bool> verifyTwoFactorCode(KestrineImpl& impl, QString code);
// On: switches the bot off. Off: nothing to call; the dialog asks for a token.
QCoro::Task<SwitchOutcome> switchBot(KestrineImpl& impl);
// The trimmed token: the empty answer sets the bot, else the message to show. An empty token
// is not sent (nullopt).
QCoro::Task<std::optional<QString>> verifyBotToken(KestrineImpl& impl, QString token);

// ---- settings lock ------------------------------------------------------------------------

// Whether the typed text is the PIN. Takes the same time whatever the texts hold: both sides are
// hashed, and the digests compared without an early exit, so neither the content nor the length
// of the PIN shows in the timing. An empty PIN never matches.
bool unlockPinMatches(const QString& typed, const QString& pin);

// ---- update through the common keys -------------------------------------------------------

// The verified download address, or the update error (the text after "error:").
QCoro::Task<Decoded<QString>> verifyDownloadUrl(KestrineImpl& impl, QString address);
// Starts the download; the core answers with the global event "download-new-version".
void startDownload(KestrineImpl& impl, const QString& verifiedUrl);
// Accepts the update; answers the error of the call itself (the outcome comes as "update-me").
QCoro::Task<std::optional<QString>> installUpdate(KestrineImpl& impl, QString verifiedUrl);

}  // namespace kestrine::models
