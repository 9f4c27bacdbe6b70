#include "models/flows/global_flows.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

#include "generated_bridge/bridge_errors.h"

namespace kestrine::models {

Q_LOGGING_CATEGORY(lcGlobalFlows, "kestrine.models.flows")

using namespace std::chrono_literals;

// ---- id change ----------------------------------------------------------------------------

QCoro::Task<IdChangeOutcome> changeId(KestrineImpl& impl, FlowClock& clock, QString newId, StillWanted stillWanted) {
  // Not awaited: the status calls report the outcome; the dropped task still takes its reply.
  impl.mainChangeId(newId.trimmed());
  const qint64 giveUpAt = clock.nowMs() + kIdChangeLimit.count();
  while (true) {
    auto call = tryCall(impl.mainGetAsyncStatus());
    const auto status = co_await std::move(call);
    if (!status) co_return IdChangeOutcome{IdChangeOutcome::End::failed, status.error()};
    if (*status == QLatin1String(" ")) {
      if (!wanted(stillWanted)) co_return IdChangeOutcome{IdChangeOutcome::End::abandoned, {}};
      if (clock.nowMs() >= giveUpAt)
        co_return IdChangeOutcome{IdChangeOutcome::End::failed, QString::fromLatin1(kIdChangeTimedOut)};
      auto wait = clock.sleep(100ms);
      co_await std::move(wait);
      if (!wanted(stillWanted)) co_return IdChangeOutcome{IdChangeOutcome::End::abandoned, {}};
      continue;
    }
    if (status->isEmpty()) co_return IdChangeOutcome{IdChangeOutcome::End::changed, {}};
    co_return IdChangeOutcome{IdChangeOutcome::End::failed, *status};
  }
}

// ---- two-factor and bot -------------------------------------------------------------------

namespace {

// A store the core's settings file did not take (the UI's store-refusal helper tells it).
bool flowsRefusedStore(const std::exception& e) {
  const auto* failed = dynamic_cast<const bridge::CoreCallError*>(&e);
  return failed != nullptr && failed->code() == QLatin1String("STORE_REFUSED");
}

QCoro::Task<SwitchOutcome> switchOff(KestrineImpl& impl, QString option) {
  SwitchOutcome out;
  try {
    auto call = impl.mainSetOption(option, QString());
    co_await std::move(call);
    out.switchedOff = true;
  } catch (const std::exception& e) {
    out.error = errorText(e);
    out.refused = flowsRefusedStore(e);
  }
  co_return out;
}

// A sync check that fails reads as "not on": the dialog then offers to switch on.
bool syncFlag(bool (KestrineImpl::*check)(), KestrineImpl& impl) {
  try {
    return (impl.*check)();
  } catch (const std::exception& e) {
    qCWarning(lcGlobalFlows).noquote() << errorText(e);
    return false;
  }
}

}  // namespace

QCoro::Task<SwitchOutcome> switchTwoFactor(KestrineImpl& impl) {
  if (syncFlag(&KestrineImpl::mainHasValid2FaSync, impl)) {
    auto off = switchOff(impl, QStringLiteral("2fa"));
    co_return co_await std::move(off);
  }
  auto call = tryCall(impl.mainGenerate2Fa());
  const auto text = co_await std::move(call);
  SwitchOutcome out;
  if (!text) {
    out.error = text.error();
    co_return out;
  }
  out.enrolment = *text;
  out.secret = twoFactorSecret(*text);
  co_return out;
}

QCoro::Task<bool> verifyTwoFactorCode(KestrineImpl& impl, QString code) {
  try {
    auto call = impl.mainVerify2Fa(code.trimmed());
    co_return co_await std::move(call);
  } catch (const std::exception& e) {
    if (flowsRefusedStore(e)) throw;
    qCWarning(lcGlobalFlows).noquote() << errorText(e);
  }
  co_return false;
}

QCoro::Task<SwitchOutcome> switchBot(KestrineImpl& impl) {
  if (syncFlag(&KestrineImpl::mainHasValidBotSync, impl)) {
    auto off = switchOff(impl, QStringLiteral("bot"));
    co_return co_await std::move(off);
  }
  co_return SwitchOutcome{};
}

QCoro::Task<std::optional<QString>> verifyBotToken(KestrineImpl& impl, QString token) {
  const QString trimmed = token.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  auto call = tryCall(impl.mainVerifyBot(trimmed));
  const auto answer = co_await std::move(call);
  co_return answer ? *answer : answer.error();
}

// ---- settings lock ------------------------------------------------------------------------

bool unlockPinMatches(const QString& typed, const QString& pin) {
  const QByteArray a = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256);
  const QByteArray b = QCryptographicHash::hash(pin.toUtf8(), QCryptographicHash::Sha256);
  // volatile: keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0 && !pin.isEmpty();
}

// ---- update through the common keys -------------------------------------------------------

QCoro::Task<Decoded<QString>> verifyDownloadUrl(KestrineImpl& impl, QString address) {
  auto call = tryCall(impl.mainGetCommon(QStringLiteral("verified-download-url-") + address));
  const auto answer = co_await std::move(call);
  if (!answer) co_return answer;
  if (answer->startsWith(QLatin1String("error:"))) co_return Decoded<QString>(tl::unexpect, answer->mid(6));
  co_return answer;
}

void startDownload(KestrineImpl& impl, const QString& verifiedUrl) {
  impl.mainSetCommon(QStringLiteral("download-new-version"), verifiedUrl);
}

QCoro::Task<std::optional<QString>> installUpdate(KestrineImpl& impl, QString verifiedUrl) {
  auto call = tryCall(impl.mainSetCommon(QStringLiteral("update-me"), verifiedUrl));
  const auto done = co_await std::move(call);
  if (!done) co_return done.error();
  co_return std::nullopt;
}

}  // namespace kestrine::models
