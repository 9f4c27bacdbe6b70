#include "models/flows/cm_flows.h"

#include <QLoggingCategory>

namespace kestrine::models {

Q_LOGGING_CATEGORY(lcCmFlows, "kestrine.models.cm")

// Qt's logging macros declare a holder whose type lives in an anonymous namespace; in a coroutine's
// frame that holder gives the frame a member of internal linkage (which GCC warns about once the
// file is compiled in a unity batch), so coroutines log through this plain function.
void cmFlowsWarning(const char* text) { qCWarning(lcCmFlows) << text; }

QCoro::Task<bool> cmClickGuard(KestrineImpl& impl, FlowClock& clock, int32_t connId) {
  const qint64 clickTime = clock.nowMs();
  auto check = tryCall(impl.cmCheckClickTime(connId));
  const auto checked = co_await std::move(check);
  if (!checked) co_return false;
  auto wait = clock.sleep(std::chrono::milliseconds(kClickGuardMs));
  co_await std::move(wait);
  auto call = tryCall(impl.cmGetClickTime());
  const auto coreTime = co_await std::move(call);
  co_return coreTime && static_cast<double>(clickTime) - *coreTime > static_cast<double>(kClickGuardMs);
}

QCoro::Task<Decoded<std::optional<QString>>> cmCheckClients(KestrineImpl& impl, quint64 listed) {
  auto check = tryCall(impl.cmCheckClientsLength(listed));
  const auto differs = co_await std::move(check);
  if (!differs) co_return tl::make_unexpected(differs.error());
  if (!differs->has_value()) co_return std::optional<QString>();
  cmFlowsWarning("clients not match!");
  auto reload = tryCall(impl.cmGetClientsState());
  const auto clients = co_await std::move(reload);
  if (!clients) co_return tl::make_unexpected(clients.error());
  co_return std::optional<QString>(*clients);
}

QCoro::Task<Decoded<void>> installInto(KestrineImpl& impl, InstallChoices choices, QString path) {
  auto call = tryCall(impl.installInstallMe(installOptionsText(choices), path));
  co_return co_await std::move(call);
}

}  // namespace kestrine::models
